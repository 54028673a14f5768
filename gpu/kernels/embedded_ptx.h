// The PTX module of the kernel set, built by nvcc and embedded in the library.
// Empty in a build made without nvcc: the CUDA road is then declined.
#pragma once

#include <string_view>

// The module's text; data() is followed by a terminating zero, as the
// driver's module loader wants it.
std::string_view EmbeddedPtx();
