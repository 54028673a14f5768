// "vorel gpus": which GPU back ends bind on this machine, and why not.
#pragma once

#include <string>

#include "host/host.h"

namespace vhost {

// Sets up one device of each framework as the application does and prints
// one line per framework. cuda_driver, when not empty, is the library that
// stands for the CUDA driver. Returns 0.
int RunGpus(Host& host, const std::string& cuda_driver);

}  // namespace vhost
