// Kernel launches on DirectX: the look-up by name, the packing of every
// signature letter into the constant block and its limits, the choice of the
// compiled variant by exact block shape, and the memory helpers.
#include "dx12_fixture.h"

namespace {

using DxLaunch = DxTest;

CUfunction Kernel(const char* name) {
    CUfunction kernel = nullptr;
    EXPECT_EQ(DxModuleGetFunction(&kernel, reinterpret_cast<CUmodule>(1), name), 0) << name;
    return kernel;
}

// The probe's arguments: one buffer pointer per buffer letter, then values.
struct ProbeArgs {
    uint64_t buffers[6];
    int32_t i = -7;
    uint32_t u = 0xDEADBEEF;
    float f = 2.5f;
    uint64_t out;
    void* params[10];
    ProbeArgs(uint64_t base, uint64_t outBuffer) : out(outBuffer) {
        for (int k = 0; k < 6; ++k) buffers[k] = base + 256 * static_cast<uint64_t>(k);
        for (int k = 0; k < 6; ++k) params[k] = &buffers[k];
        params[6] = &i;
        params[7] = &u;
        params[8] = &f;
        params[9] = &out;
    }
};

template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The probe writes through every buffer parameter: its marker lands at the
// device pointer only when the word was packed at the letter's element size
// and the shader unpacked it the same way.
TEST_F(DxLaunch, EverySignatureLetterPacksAndUnpacksToItsDevicePointer) {
    Acquire();
    const uint64_t base = Alloc(6 * 256);
    const uint64_t out = Alloc(256);
    ProbeArgs args(base, out);
    ASSERT_EQ(DxMemsetD8(base, 0, 6 * 256), 0);
    ASSERT_EQ(DxLaunchKernel(Kernel("VorelProbeCUDA"), 3, 2, 0, 64, 1, 1, 0, nullptr, args.params, nullptr), 0);
    const std::vector<uint8_t> buffers = Read(base, 6 * 256);
    EXPECT_EQ(At<float>(buffers, 0), 1.0f);
    EXPECT_EQ(At<float>(buffers, 12), 4.0f);
    EXPECT_EQ(At<float>(buffers, 256), 5.0f);
    EXPECT_EQ(At<float>(buffers, 260), 6.0f);
    EXPECT_EQ(buffers[512], 7);
    EXPECT_EQ(At<float>(buffers, 768), 8.0f);
    EXPECT_EQ(At<uint32_t>(buffers, 1024), 9u);
    EXPECT_EQ(At<int32_t>(buffers, 1280), 10);
    const std::vector<uint8_t> seen = Read(out, 32);
    EXPECT_EQ(At<int32_t>(seen, 4), -7);
    EXPECT_EQ(At<uint32_t>(seen, 8), 0xDEADBEEFu);
    EXPECT_EQ(At<float>(seen, 12), 2.5f);
    // A grid of 0 in a dimension dispatches one group there.
    EXPECT_EQ(At<uint32_t>(seen, 16), 3u);
    EXPECT_EQ(At<uint32_t>(seen, 20), 2u);
    EXPECT_EQ(At<uint32_t>(seen, 24), 1u);
}

TEST_F(DxLaunch, BufferPointersMustBeAlignedAndInsideTheHeap) {
    Acquire();
    const uint64_t heap = Dx().heapSize;
    const uint64_t base = Alloc(6 * 256);
    const uint64_t out = Alloc(256);
    const struct {
        int param;
        uint64_t pointer;
        int result;
        const char* text;  // null: passes
    } cases[] = {
        {0, base + 16, 0, nullptr},
        {0, base + 8, 1, "VorelProbeCUDA param 0 misaligned (%llu %% 16)"},
        {1, base + 4, 1, "VorelProbeCUDA param 1 misaligned (%llu %% 8)"},
        {3, heap, 1, "VorelProbeCUDA param 3 はヒープ外 (%llu >= %llu)"},
        {2, heap - 1, 0, nullptr},
        {4, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        ProbeArgs args(base, out);
        args.buffers[c.param] = c.pointer;
        const int result = DxLaunchKernel(Kernel("VorelProbeCUDA"), 1, 1, 1, 64, 1, 1, 0, nullptr, args.params,
                                          nullptr);
        EXPECT_EQ(result, c.result) << c.pointer;
        if (c.text == nullptr) continue;
        char expected[160];
        std::snprintf(expected, sizeof expected, c.text, static_cast<unsigned long long>(c.pointer),
                      static_cast<unsigned long long>(heap));
        ExpectError(6, 0x80070057u, expected);
    }
    ASSERT_EQ(DxStreamSynchronize(nullptr), 0);
}

TEST_F(DxLaunch, ParametersFillAtMost4096Bytes) {
    Acquire();
    std::vector<int32_t> values(1025, 3);
    std::vector<void*> params;
    for (int32_t& v : values) params.push_back(&v);
    EXPECT_EQ(DxLaunchKernel(Kernel("VorelWide1024CUDA"), 1, 1, 1, 1, 1, 1, 0, nullptr, params.data(), nullptr), 0);
    EXPECT_EQ(DxLaunchKernel(Kernel("VorelWide1025CUDA"), 1, 1, 1, 1, 1, 1, 0, nullptr, params.data(), nullptr), 1);
    ExpectError(6, 0x80070057u, "cbuffer overflow");
    EXPECT_EQ(DxStreamSynchronize(nullptr), 0);
}

TEST_F(DxLaunch, OnlyAnExactBlockShapeHasAVariant) {
    Acquire();
    const uint64_t base = Alloc(6 * 256);
    const uint64_t out = Alloc(256);
    ProbeArgs args(base, out);
    CUfunction probe = Kernel("VorelProbeCUDA");
    EXPECT_EQ(DxLaunchKernel(probe, 1, 1, 1, 16, 16, 1, 0, nullptr, args.params, nullptr), 0);
    for (const auto& shape : {std::array<unsigned, 3>{256, 1, 1}, {16, 16, 2}, {64, 1, 2}, {1, 64, 1}}) {
        EXPECT_EQ(DxLaunchKernel(probe, 1, 1, 1, shape[0], shape[1], shape[2], 0, nullptr, args.params, nullptr),
                  700);
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "VorelProbeCUDA block %ux%ux%u (変種なし: cuda_to_hlsl の VARIANTS に足す)", shape[0], shape[1],
                      shape[2]);
        ExpectError(9, 0x80070057u, expected);
    }
    EXPECT_EQ(DxStreamSynchronize(nullptr), 0);
}

TEST_F(DxLaunch, UnknownNamesGiveAnEmptyKernelThatFailsToLaunch) {
    Acquire();
    CUfunction first = Kernel("VorelPtxOnlyCUDA");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Kernel("VorelPtxOnlyCUDA"), first);
    const std::string log = Log();
    const std::string line = "cuModuleGetFunction: VorelPtxOnlyCUDA は DX に無い";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once";
    uint64_t field = Alloc(64);
    int32_t w = 4;
    void* params[] = {&field, &w, &w};
    EXPECT_EQ(DxLaunchKernel(first, 1, 1, 1, 256, 1, 1, 0, nullptr, params, nullptr), 700);
    EXPECT_EQ(LastError().stage, 9);
    EXPECT_EQ(DxModuleGetFunction(nullptr, nullptr, "x"), 1);
}

TEST_F(DxLaunch, MemoryHelpersMissingFromTheTableFailAtStage8) {
    int count = 0;
    const DxKernelSource* sources = TestKernelSources(&count);
    DxBuiltTables withoutHelpers;
    BuildDxKernelTables(sources + 2, count - 2, &withoutHelpers);
    const DxKernelTables view = withoutHelpers.tables();
    DxUseKernelTables(&view);
    Acquire();
    const uint64_t p = Alloc(64);
    EXPECT_EQ(DxMemsetD8(p, 1, 4), 1);
    EXPECT_EQ(DxMemcpyDtoD(p, p + 32, 4), 1);
    ExpectError(8, 0x80004005u, "helper kernel missing");
    DxShutdown();
}

}  // namespace
