// A test run once on each back end of the driver table: the CUDA driver
// stand-in and the Direct3D 12 emulation on the processor device, with one
// device state. Its buffers must all be gone once the state is set down.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/device_registry.h"
#include "gpu/dx12/dx_device.h"
#include "gpu/kernels/embedded_ptx.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "platform/platform_control.h"

// The parameter of each test. It decides in SetUp whether the Direct3D 12 table is bound over the
// CUDA one, and in TearDown whether the emulation is shut down.
enum class Backend { kCuda, kDirectX };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::kCuda ? "Cuda" : "DirectX";
}

class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    // The driver library has to be mapped before BindCudaDriver looks for it by name. The DirectX
    // case binds CUDA first and its own back end on top. Free memory is read last, after
    // EnsureModule, so whatever the module takes is not counted as a leak.
    void SetUp() override {
        if (EmbeddedPtx().empty()) GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
        std::string pattern = (std::filesystem::temp_directory_path() / "vorel_backend_XXXXXX").string();
        // mkdtemp replaces the six X's inside pattern itself, so pattern holds the real folder
        // name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        PlatformReset();
        PlatformMapLibrary("nvcuda.dll", VOREL_CUDA_DRIVER_FILE);
        CudaStandInReset();
        ASSERT_EQ(BindCudaDriver(), 1);
        if (GetParam() == Backend::kDirectX) {
            ASSERT_EQ(BindDxBackend(nullptr, nullptr), 1);
        }
        ASSERT_EQ(EnsureModule(&state), 1);
        freeBefore_ = FreeBytes();
    }

    void TearDown() override {
        // TearDown runs after a skip too, but SetUp then returned before it made the folder or
        // bound a driver, so there is nothing to undo.
        if (IsSkipped()) return;
        FreeGpuDeviceBuffers(&state);
        for (uint64_t p : buffers_) T().cuMemFree(p);
        // Compared while the table the test ran on is still in place, before BindCudaDriver is
        // called again below.
        EXPECT_EQ(FreeBytes(), freeBefore_) << "device memory left allocated";
        UnregisterGpuDeviceState(&state);
        ReleasePinnedStaging();
        ASSERT_EQ(BindCudaDriver(), 1);
        // The emulation's device and the pipelines it compiled go too.
        if (GetParam() == Backend::kDirectX) DxShutdown();
        UnloadCudaModule();
        EXPECT_EQ(CudaStandInLiveAllocations(), 0u) << "device or host memory left with the driver";
        unsetenv("LOCALAPPDATA");
        std::filesystem::remove_all(dir_);
    }

    static const CudaDriverTable& T() { return g_cudaTable; }

    static uint64_t FreeBytes() {
        size_t free_bytes = 0, total = 0;
        EXPECT_EQ(T().cuMemGetInfo(&free_bytes, &total), CUDA_SUCCESS);
        return free_bytes;
    }

    // A device copy of values, freed at the end of the test.
    template <typename V>
    uint64_t Upload(const std::vector<V>& values) {
        // The pointer goes into buffers_ and TearDown frees it, so a test must not free it as
        // well.
        CUdeviceptr p = 0;
        const size_t bytes = values.size() * sizeof(V);
        EXPECT_EQ(T().cuMemAlloc(&p, bytes), CUDA_SUCCESS);
        EXPECT_EQ(T().cuMemcpyHtoD(p, values.data(), bytes), CUDA_SUCCESS);
        buffers_.push_back(p);
        return p;
    }

    template <typename V>
    static std::vector<V> Download(uint64_t pointer, size_t count) {
        // Launches are queued, so the results are complete only after this wait.
        EXPECT_EQ(T().cuStreamSynchronize(nullptr), CUDA_SUCCESS);
        std::vector<V> out(count);
        EXPECT_EQ(T().cuMemcpyDtoH(out.data(), pointer, count * sizeof(V)), CUDA_SUCCESS);
        return out;
    }

    std::string Log() const {
        std::ifstream in(dir_ + "/Vorel/Vorel_DX.txt");
        // A log that was never written reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    GpuDeviceState state{};

private:
    std::string dir_;
    uint64_t freeBefore_ = 0;
    std::vector<uint64_t> buffers_;
};

// Put once after a suite derived from BackendTest; its TEST_P cases then run as .../Cuda and
// .../DirectX.
#define VOREL_ON_BOTH_BACKENDS(suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values(Backend::kCuda, Backend::kDirectX), BackendName)
