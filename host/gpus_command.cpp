#include "host/gpus_command.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/file_io.h"

namespace vhost {

namespace {

std::string ReadLog(const Host& host) {
    std::ifstream in(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The plug-in's own account of a refusal: the first new log line that
// carries one of the markers, from the marker on.
std::string ReasonInLog(const std::string& lines, const char* const* markers) {
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        for (const char* const* m = markers; *m != nullptr; ++m) {
            const size_t at = line.find(*m);
            if (at != std::string::npos) return line.substr(at);
        }
    return "";
}

std::string CudaReason(const std::string& lines, const std::string& driver) {
    static const char* const kMarkers[] = {"CUDA road declined: ", nullptr};
    std::string reason = ReasonInLog(lines, kMarkers);
    if (!reason.empty()) return reason.substr(std::char_traits<char>::length(kMarkers[0]));
    const std::string library = driver.empty() ? "libcuda.so.1" : driver;
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return "the driver library " + ShortName(library) + " " + WhyNotLoaded(library);
    dlclose(lib);
    return "the driver library " + ShortName(library) + " lacks a required entry";
}

}  // namespace

int RunGpus(Host& host, const std::string& cuda_driver, const std::string& chosen) {
    if (!cuda_driver.empty()) host.MapCudaDriver(cuda_driver.c_str());
    const int effect = host.FindEffect("ADBE Vorel");
    struct Framework {
        PF_GPU_Framework id;
        const char* name;
    };
    const Framework frameworks[] = {{PF_GPU_Framework_CUDA, "CUDA"},
                                    {PF_GPU_Framework_DIRECTX, "DirectX"},
                                    {PF_GPU_Framework_OPENCL, "OpenCL"},
                                    {PF_GPU_Framework_METAL, "Metal"}};
    // As the application does: the effect is set up before its devices, and
    // set down (by the host, at the end) before the library is unloaded.
    host.Send(effect, PF_Cmd_GLOBAL_SETUP);
    for (const Framework& f : frameworks) {
        PF_GPUDeviceSetupInput input{};
        PF_GPUDeviceSetupOutput output{};
        PF_GPUDeviceSetupExtra extra{&input, &output};
        input.what_gpu = f.id;
        input.device_index = host.AddGpuDevice(f.id, nullptr, nullptr);
        const size_t seen = ReadLog(host).size();
        const CommandResult r = host.Send(effect, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &extra);
        const std::string lines = ReadLog(host).substr(seen);
        // The driver tried is the one a render takes: say which it is.
        const std::string driver = f.id == PF_GPU_Framework_CUDA && !chosen.empty()
                                       ? "\n         " + chosen + ", as vorel render --gpu cuda takes it"
                                       : "";
        if (r.err == 0 && output.gpu_data != nullptr) {
            std::printf("%-8s binds%s\n", f.name, driver.c_str());
            PF_GPUDeviceSetdownInput down{output.gpu_data, f.id, input.device_index};
            PF_GPUDeviceSetdownExtra setdown{&down};
            host.Send(effect, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &setdown);
            continue;
        }
        std::string reason;
        if (r.err != 0) {
            reason = "device setup failed with error " + std::to_string(r.err);
        } else if (f.id == PF_GPU_Framework_CUDA) {
            reason = CudaReason(lines, cuda_driver);
        } else if (f.id == PF_GPU_Framework_DIRECTX) {
            static const char* const kMarkers[] = {"DX setup failed stage=", nullptr};
            reason = ReasonInLog(lines, kMarkers);
            if (reason.empty()) reason = "no Direct3D 12 device";
        } else {
            reason = "the plug-in has no back end for it";
        }
        std::printf("%-8s declined: %s%s\n", f.name, reason.c_str(), driver.c_str());
    }
    return 0;
}

bool ChooseCudaDriver(const std::string& asked, const std::string& standin_dir, std::string* driver,
                      std::string* says) {
    const std::string standin = standin_dir + "/libvorel_cuda_standin.so";
    if (asked == "stand-in") {
        *says = "CUDA driver: the processor stand-in " + standin + " (as asked)";
        *driver = standin;
        return true;
    }
    if (!asked.empty()) {
        // A bare name of a file in the working folder means that file, as any
        // file name the user gives; the loader would search its own folders
        // for it instead. A bare name of no file there is the loader's to find.
        struct stat info {};
        const bool path = asked.find('/') != std::string::npos || ::lstat(asked.c_str(), &info) == 0;
        *driver = path && asked.find('/') == std::string::npos ? "./" + asked : asked;
        std::string why;
        if (path && !NotASpecialFile(*driver, &why)) {
            *says = "--cuda-driver " + why;
            return false;
        }
        *says = "CUDA driver: " + ShortName(*driver) + " (as asked)";
        return true;
    }
    if (void* lib = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL)) {
        dlclose(lib);
        *says = "CUDA driver: the system's libcuda.so.1";
        *driver = "libcuda.so.1";
        return true;
    }
    *says = "CUDA driver: the processor stand-in " + standin + " (no libcuda.so.1 here)";
    *driver = standin;
    return true;
}

}  // namespace vhost
