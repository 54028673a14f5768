// "vorel gpus": which GPU back ends bind on this machine, and why not.
#pragma once

#include <string>

#include "host/host.h"

namespace vhost {

// Sets up one device of each framework as the application does and prints
// one line per framework. cuda_driver, when not empty, is the library that
// stands for the CUDA driver; chosen, when not empty, is ChooseCudaDriver's
// line for a driver chosen as `vorel render --gpu cuda` chooses it, said
// under the CUDA line. Returns 0.
int RunGpus(Host& host, const std::string& cuda_driver, const std::string& chosen = "");

// The library that stands for the CUDA driver: `asked` when it names one,
// the processor stand-in beside the program (standin_dir) for "stand-in",
// else the system's libcuda.so.1 when it loads, else the stand-in. *says is
// the one line that tells which. False, with the line that says why, when
// `asked` is a path to something there that is not a regular file (the
// loader would wait on a pipe for good). A bare name is a file in the working
// folder when one is there (*driver is then "./NAME"), else left to the
// loader's search.
bool ChooseCudaDriver(const std::string& asked, const std::string& standin_dir, std::string* driver,
                      std::string* says);

}  // namespace vhost
