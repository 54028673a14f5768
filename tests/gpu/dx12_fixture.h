// A Direct3D 12 emulation on the processor device for one test: its log in a
// scratch folder, a small kernel table of its own (the memory helpers and a
// probe that reports what it was handed), and at the end the device shut
// down with no debug-layer message and no object left alive.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <array>
#include <vector>

#include "gpu/dx12/dx_device.h"
#include "gpu/dx12/dx_heap.h"
#include "gpu/dx12/dx_kernel_tables.h"
#include "gpu/dx12/dx_kernels.h"
#include "gpu/dx12/dx_shader.h"
#include "gpu/dx12/dx_state.h"
#include "platform/d3d12_control.h"

// The probe's parameters: one buffer of every kind, then one value of every
// kind. Its one thread writes a marker at element 0 of each buffer and the
// three values (as words) at elements 1 to 3 of the last float buffer.
inline constexpr char kProbeSignature[] = "42BFUIiufF";

inline bool RunTestKernel(const char* name, const uint32_t grid[3], const uint32_t block[3], void* const* params,
                          char* text, uint32_t textSize) {
    const uint64_t threads = uint64_t{grid[0]} * grid[1] * grid[2] * block[0] * block[1] * block[2];
    auto pointer = [&](int j) { return *static_cast<uint8_t* const*>(params[j]); };
    auto word = [&](int j) {
        uint32_t w;
        std::memcpy(&w, params[j], 4);
        return w;
    };
    if (std::strcmp(name, "VorelFillU32CUDA") == 0 || std::strcmp(name, "VorelCopyU32CUDA") == 0) {
        const bool fill = name[5] == 'F';
        auto* dst = reinterpret_cast<uint32_t*>(pointer(0));
        const uint32_t n = word(2);
        for (uint64_t i = 0; i < threads && i < n; ++i) {
            uint32_t value = word(1);
            if (!fill) std::memcpy(&value, pointer(1) + 4 * i, 4);
            dst[i] = value;
        }
        return true;
    }
    if (std::strcmp(name, "VorelProbeCUDA") == 0) {
        const float f4[4] = {1, 2, 3, 4};
        const float f2[2] = {5, 6};
        const float f = 8;
        const uint32_t u = 9;
        const int32_t i = 10;
        const uint8_t byte = 7;
        // A null buffer (offset 0) reaches the kernel as null: nothing to mark.
        auto mark = [&](int j, const void* value, size_t bytes) {
            if (pointer(j) != nullptr) std::memcpy(pointer(j), value, bytes);
        };
        mark(0, f4, sizeof f4);
        mark(1, f2, sizeof f2);
        mark(2, &byte, 1);
        mark(3, &f, 4);
        mark(4, &u, 4);
        mark(5, &i, 4);
        for (int k = 0; k < 3; ++k) {
            const uint32_t w = word(6 + k);
            std::memcpy(pointer(9) + 4 * (k + 1), &w, 4);
        }
        // The launch shape as the shader saw it.
        const uint32_t shape[3] = {grid[0], grid[1], grid[2]};
        std::memcpy(pointer(9) + 16, shape, sizeof shape);
        return true;
    }
    if (std::strncmp(name, "VorelWide", 9) == 0) return true;
    std::snprintf(text, textSize, "%s has no test form", name);
    return false;
}

// Kernels with 1,024 and 1,025 integer parameters.
inline const std::string& WideSignature(int n) {
    static const std::string k1024(1024, 'i');
    static const std::string k1025(1025, 'i');
    return n == 1024 ? k1024 : k1025;
}

inline const DxKernelSource* TestKernelSources(int* count) {
    static const DxKernelSource sources[] = {
        {"VorelFillU32CUDA", "Uui", {{256, 1, 1}}},
        {"VorelCopyU32CUDA", "UUi", {{256, 1, 1}}},
        {"VorelProbeCUDA", kProbeSignature, {{64, 1, 1}, {16, 16, 1}}},
        {"VorelWide1024CUDA", WideSignature(1024).c_str(), {{1, 1, 1}}},
        {"VorelWide1025CUDA", WideSignature(1025).c_str(), {{1, 1, 1}}},
        {"VorelPtxOnlyCUDA", "Fii", {}},
    };
    *count = static_cast<int>(sizeof sources / sizeof sources[0]);
    return sources;
}

class DxTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorel_dx12_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        unsetenv("VOREL_DX_HEAP_MB");
        unsetenv("VOREL_DX_ADAPTER");
        unsetenv("VOREL_DX_LOG");
        D3D12Reset();
        int count = 0;
        const DxKernelSource* sources = TestKernelSources(&count);
        BuildDxKernelTables(sources, count, &tables_);
        tableView_ = tables_.tables();
        DxUseKernelTables(&tableView_);
        DxUseProcessorRunner(RunTestKernel);
    }

    void TearDown() override {
        DxShutdown();
        D3D12HoldQueues(false);
        EXPECT_EQ(D3D12TakeMessages(), std::vector<std::string>{}) << "debug-layer messages";
        EXPECT_EQ(D3D12LiveObjects(), 0) << "device objects left alive";
        DxUseKernelTables(nullptr);
        DxUseProcessorRunner(nullptr);
        D3D12Reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void Acquire() { ASSERT_TRUE(DxAcquireDevice(nullptr, nullptr)); }

    std::string Log() const {
        std::ifstream in(dir_ + "/Vorel/Vorel_DX.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    struct Error {
        int32_t stage = 0;
        int32_t hr = 0;
        std::string text;
    };
    static Error LastError() {
        Error e;
        char text[128] = "";
        DxGetError(&e.stage, &e.hr, text, sizeof text);
        e.text = text;
        return e;
    }

    // The last failure is this one, and the log has its error line.
    void ExpectError(int stage, uint32_t hr, const std::string& text, const std::string& what = "") const {
        const Error e = LastError();
        EXPECT_EQ(e.stage, stage) << what;
        EXPECT_EQ(static_cast<uint32_t>(e.hr), hr) << what;
        EXPECT_EQ(e.text, text) << what;
        char line[200];
        std::snprintf(line, sizeof line, "ERR stage=%d hr=0x%08X %s\n", stage, hr, text.c_str());
        EXPECT_NE(Log().find(line), std::string::npos) << what << ": " << line;
    }

    static uint64_t Alloc(size_t bytes) {
        uint64_t p = 0;
        EXPECT_EQ(DxMemAlloc(&p, bytes), 0);
        return p;
    }

    static std::vector<uint8_t> Read(uint64_t pointer, size_t bytes) {
        std::vector<uint8_t> out(bytes);
        EXPECT_EQ(DxMemcpyDtoH(out.data(), pointer, bytes), 0);
        return out;
    }

    std::string dir_;
    DxBuiltTables tables_;
    DxKernelTables tableView_{};
};
