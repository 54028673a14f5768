// A device state on either column of the driver table, for the distance-field
// stages: the CUDA driver stand-in, or the Direct3D 12 emulation on the
// processor device. Planes go up and down through the table; at the end every
// buffer of the state goes back and nothing is left allocated.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/device_registry.h"
#include "gpu/dx12/dx_device.h"
#include "gpu/processor/kernel_context.h"  // float4
#include "standin_fixture.h"

enum class Backend { kCuda, kDirectX };

inline const char* BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::kCuda ? "Cuda" : "DirectX";
}

class EdtDeviceTest : public StandInTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped()) return;
        prepared_ = true;
        folder_ = (std::filesystem::temp_directory_path() / "vorel_edt_XXXXXX").string();
        ASSERT_NE(mkdtemp(folder_.data()), nullptr);
        setenv("LOCALAPPDATA", folder_.c_str(), 1);
        setenv("TEMP", folder_.c_str(), 1);
        if (GetParam() == Backend::kDirectX) {
            ASSERT_EQ(BindDxBackend(nullptr, nullptr), 1);
        }
        ASSERT_EQ(EnsureModule(&state), 1);
        ASSERT_EQ(ResolveEdtKernels(&state), 1);
        ASSERT_EQ(ResolveEdtPipelineKernels(&state), 1);
    }
    // Also after a test that skipped itself: its state is listed all the same.
    void TearDown() override {
        if (!prepared_) return;
        for (uint64_t p : buffers_) T().cuMemFree(p);
        UnregisterGpuDeviceState(&state);
        FreeGpuDeviceBuffers(&state);
        UnloadCudaModule();
        if (GetParam() == Backend::kDirectX) {
            ASSERT_EQ(BindCudaDriver(), 1);
            DxShutdown();
        }
        EXPECT_EQ(CudaStandInLiveAllocations(), 0u) << "device memory left allocated";
        unsetenv("TEMP");
        std::filesystem::remove_all(folder_);
    }

    bool Dx() const { return GetParam() == Backend::kDirectX; }

    template <typename V>
    uint64_t Upload(const std::vector<V>& values) {
        CUdeviceptr p = 0;
        const size_t bytes = values.size() * sizeof(V);
        EXPECT_EQ(T().cuMemAlloc(&p, bytes), CUDA_SUCCESS);
        EXPECT_EQ(T().cuMemcpyHtoD(p, values.data(), bytes), CUDA_SUCCESS);
        buffers_.push_back(p);
        return p;
    }
    uint64_t Alloc(size_t bytes) {
        CUdeviceptr p = 0;
        EXPECT_EQ(T().cuMemAlloc(&p, bytes), CUDA_SUCCESS);
        buffers_.push_back(p);
        return p;
    }
    void Put(uint64_t p, const std::vector<float>& values) {
        ASSERT_EQ(T().cuMemcpyHtoD(p, values.data(), values.size() * 4), CUDA_SUCCESS);
    }
    std::vector<float> Download(uint64_t p, size_t count) {
        std::vector<float> out(count);
        EXPECT_EQ(T().cuMemcpyDtoH(out.data(), p, count * 4), CUDA_SUCCESS);
        return out;
    }

    // The names of the kernels launched since the last call (CUDA stand-in
    // only: the emulation's dispatches are not in its log).
    std::vector<std::string> TakeLaunches() {
        std::vector<std::string> names;
        const size_t count = CudaStandInLaunchCount();
        for (size_t i = seenLaunches_; i < count; ++i) {
            CudaStandInLaunch launch{};
            CudaStandInLaunchAt(i, &launch);
            names.emplace_back(launch.kernel);
        }
        seenLaunches_ = count;
        return names;
    }
    static bool Ran(const std::vector<std::string>& names, const char* kernel) {
        for (const std::string& n : names)
            if (n == kernel) return true;
        return false;
    }

    GpuDeviceState state{};
    std::string folder_;
    std::vector<uint64_t> buffers_;
    size_t seenLaunches_ = 0;
    bool prepared_ = false;
};
