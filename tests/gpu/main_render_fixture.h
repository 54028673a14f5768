// A GPU frame for the main render launch on either column of the driver
// table: the CUDA driver stand-in or the Direct3D 12 emulation on the
// processor device. Every kernel launch of the frame is recorded (kernel,
// grid, block, and the main kernel's parameters) by a shim in the table, so
// the same checks read both columns.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/device_registry.h"
#include "gpu/device_state.h"
#include "gpu/dx12/dx_device.h"
#include "gpu/gpu_render_args.h"
#include "gpu/kernels/embedded_ptx.h"
#include "gpu/kernels/kernel_table.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "platform/platform_control.h"

enum class Column { kCuda, kDirectX };

inline std::string ColumnName(const testing::TestParamInfo<Column>& info) {
    return info.param == Column::kCuda ? "Cuda" : "DirectX";
}

struct RecordedLaunch {
    CUfunction kernel;
    unsigned int grid[3], block[3];
    std::vector<uint64_t> params;  // the main kernel's, each widened to 64 bits
};

inline std::vector<RecordedLaunch> g_launches;
inline PFN_cuLaunchKernel g_driverLaunch = nullptr;
inline const GpuDeviceState* g_watchedState = nullptr;

inline CUresult RecordingLaunch(CUfunction f, unsigned int gx, unsigned int gy, unsigned int gz, unsigned int bx,
                                unsigned int by, unsigned int bz, unsigned int shared, CUstream stream,
                                void** params, void** extra) {
    RecordedLaunch r{f, {gx, gy, gz}, {bx, by, bz}, {}};
    if (g_watchedState != nullptr && reinterpret_cast<uint64_t>(f) == g_watchedState->mainKernel) {
        const char* letters = kKernelTable[FindKernel("VorelKernelCUDA")].signature;
        for (int j = 0; letters[j] != '\0'; ++j) {
            uint64_t v = 0;
            const bool value = letters[j] == 'i' || letters[j] == 'f' || letters[j] == 'u';
            std::memcpy(&v, params[j], value ? 4 : 8);
            r.params.push_back(v);
        }
    }
    g_launches.push_back(std::move(r));
    return g_driverLaunch(f, gx, gy, gz, bx, by, bz, shared, stream, params, extra);
}

class MainRenderTest : public testing::TestWithParam<Column> {
protected:
    void SetUp() override {
        if (EmbeddedPtx().empty()) {
            GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
        }
        dir_ = (std::filesystem::temp_directory_path() / "vorel_launch_XXXXXX").string();
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        PlatformReset();
        PlatformMapLibrary("nvcuda.dll", VOREL_CUDA_DRIVER_FILE);
        CudaStandInReset();
        ASSERT_EQ(BindCudaDriver(), 1);
        if (GetParam() == Column::kDirectX) {
            ASSERT_EQ(BindDxBackend(nullptr, nullptr), 1);
        }
        g_driverLaunch = g_cudaTable.cuLaunchKernel;
        g_cudaTable.cuLaunchKernel = RecordingLaunch;
        g_watchedState = &state;
    }
    void TearDown() override {
        if (g_driverLaunch != nullptr) g_cudaTable.cuLaunchKernel = g_driverLaunch;
        g_watchedState = nullptr;
        FreeGpuDeviceBuffers(&state);
        for (CUdeviceptr p : buffers_) g_cudaTable.cuMemFree(p);
        // The emulation's device objects (pipelines made on first dispatch
        // among them) go with it.
        if (GetParam() == Column::kDirectX) DxShutdown();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    template <typename T>
    CUdeviceptr Upload(const std::vector<T>& values) {
        CUdeviceptr p = 0;
        const size_t bytes = values.size() * sizeof(T);
        EXPECT_EQ(g_cudaTable.cuMemAlloc(&p, bytes), CUDA_SUCCESS);
        EXPECT_EQ(g_cudaTable.cuMemcpyHtoD(p, values.data(), bytes), CUDA_SUCCESS);
        buffers_.push_back(p);
        return p;
    }
    template <typename T>
    static std::vector<T> Download(CUdeviceptr p, size_t count) {
        std::vector<T> out(count);
        EXPECT_EQ(g_cudaTable.cuMemcpyDtoH(out.data(), p, count * sizeof(T)), CUDA_SUCCESS);
        return out;
    }

    // The launches of one kernel among those recorded since the last clear.
    std::vector<RecordedLaunch> LaunchesOf(uint64_t kernel) const {
        std::vector<RecordedLaunch> found;
        for (const RecordedLaunch& r : g_launches)
            if (kernel != 0 && reinterpret_cast<uint64_t>(r.kernel) == kernel) found.push_back(r);
        return found;
    }
    // The handle of a kernel of the state's module, by name.
    uint64_t Kernel(const char* name) const {
        CUfunction f = nullptr;
        EXPECT_EQ(g_cudaTable.cuModuleGetFunction(&f, reinterpret_cast<CUmodule>(state.module), name), CUDA_SUCCESS);
        return reinterpret_cast<uint64_t>(f);
    }
    // The main kernel's parameters in the last frame.
    std::vector<uint64_t> MainParams() const {
        const std::vector<RecordedLaunch> main = LaunchesOf(state.mainKernel);
        return main.empty() ? std::vector<uint64_t>{} : main.back().params;
    }

    GpuDeviceState state{};
    std::vector<CUdeviceptr> buffers_;
    std::string dir_;
};
