// Marks the library's exported entry points; everything else stays hidden.
#pragma once

#define VOREL_EXPORT extern "C" __attribute__((visibility("default")))
