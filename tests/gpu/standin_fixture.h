// The driver table bound to the CUDA driver stand-in through the library
// loader. A bound table stays bound: each test runs in its own process.
#pragma once

#include <gtest/gtest.h>

#include "gpu/cuda/driver_table.h"
#include "gpu/kernels/embedded_ptx.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "platform/platform_control.h"

inline const CudaDriverTable& T() { return g_cudaTable; }

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (EmbeddedPtx().empty()) GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
        PlatformReset();
        PlatformMapLibrary("nvcuda.dll", VOREL_CUDA_DRIVER_FILE);
        CudaStandInReset();
        ASSERT_EQ(BindCudaDriver(), 1);
    }
};
