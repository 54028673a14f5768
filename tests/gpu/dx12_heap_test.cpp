// The emulation's heap: first fit from offset 256 in 256-byte steps, merging
// on free, growth by doubling up to 2,048 MiB, the configured size, the
// memory report, and the range checks of every copy and fill.
#include <algorithm>
#include <atomic>
#include <thread>

#include "dx12_fixture.h"

namespace {

using DxHeap = DxTest;

TEST_F(DxHeap, FirstFitFromOffset256InWholeGranulesAndMergeOnFree) {
    Acquire();
    const uint64_t size = Dx().heapSize;
    const uint64_t a = Alloc(1);
    const uint64_t b = Alloc(0);
    const uint64_t c = Alloc(257);
    EXPECT_EQ(a, 256u);
    EXPECT_EQ(b, 512u);
    EXPECT_EQ(c, 768u);
    EXPECT_EQ(Alloc(256), 1280u);
    // The first hole that holds the request is taken, in offset order.
    ASSERT_EQ(DxMemFree(a), 0);
    ASSERT_EQ(DxMemFree(c), 0);
    EXPECT_EQ(Alloc(300), 768u);
    EXPECT_EQ(Alloc(10), 256u);
    // A pointer inside an allocation is not one.
    EXPECT_EQ(DxMemFree(768 + 256), 1);
    EXPECT_NE(Log().find("cuMemFree: unknown ptr 1024"), std::string::npos);
    // Freed in either order, neighbours merge back into the one free range.
    for (uint64_t p : {uint64_t{512}, uint64_t{256}, uint64_t{1280}, uint64_t{768}}) EXPECT_EQ(DxMemFree(p), 0);
    ASSERT_EQ(Dx().freeList.size(), 1u);
    EXPECT_EQ(Dx().freeList[0].offset, 256u);
    EXPECT_EQ(Dx().freeList[0].size, size - 256);
    EXPECT_TRUE(Dx().usedList.empty());
    EXPECT_EQ(DxMemFree(0), 0);
}

TEST_F(DxHeap, ConfiguredSizeIsClampedTo64Through2048MiB) {
    const struct {
        const char* value;  // null: unset
        uint64_t mib;
    } cases[] = {{nullptr, 256}, {"", 256}, {"10", 64}, {"-5", 64}, {"100", 100}, {"2048", 2048}, {"5000", 2048}};
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            unsetenv("VOREL_DX_HEAP_MB");
        } else {
            setenv("VOREL_DX_HEAP_MB", c.value, 1);
        }
        EXPECT_EQ(DxConfiguredHeapBytes(), c.mib << 20) << (c.value != nullptr ? c.value : "unset");
    }
    setenv("VOREL_DX_HEAP_MB", "10", 1);
    Acquire();
    EXPECT_EQ(Dx().heapSize, uint64_t{64} << 20);
}

TEST_F(DxHeap, GrowsByDoublingTo2048MiBKeepingContentsThenRefuses) {
    setenv("VOREL_DX_HEAP_MB", "64", 1);
    Acquire();
    const uint64_t first = Alloc(16);
    const std::vector<uint8_t> pattern = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(DxMemcpyHtoD(first, pattern.data(), pattern.size()), 0);
    // Each request needs more than any free range holds: the heap doubles until
    // the new part alone holds it, and hands out the old end.
    const struct {
        uint64_t requestMiB;
        uint64_t heapMiB;
        uint64_t offsetMiB;
    } steps[] = {{100, 256, 64}, {300, 1024, 256}, {700, 2048, 1024}};
    for (const auto& step : steps) {
        EXPECT_EQ(Alloc(step.requestMiB << 20), step.offsetMiB << 20) << step.requestMiB;
        EXPECT_EQ(Dx().heapSize, step.heapMiB << 20) << step.requestMiB;
    }
    EXPECT_NE(Log().find("heap grow 256MB -> 1024MB"), std::string::npos);
    uint64_t refused = 0;
    EXPECT_EQ(DxMemAlloc(&refused, uint64_t{500} << 20), 2);
    ExpectError(4, 0x8007000Eu, "cuMemAlloc");
    EXPECT_NE(Log().find("heap grow refused: 2048MB + 500MB > 2048MB"), std::string::npos);
    EXPECT_EQ(Dx().heapSize, uint64_t{2048} << 20);
    EXPECT_EQ(Read(first, pattern.size()), pattern);
}

TEST_F(DxHeap, MemoryReportIsTheBudgetOr4GiBWithFreeCappedAt1GiB) {
    const struct {
        uint64_t budget;
        uint64_t used;
        uint64_t total;
        uint64_t free;
    } cases[] = {
        {uint64_t{8} << 30, 0, uint64_t{8} << 30, uint64_t{1} << 30},
        {0, 0, uint64_t{4} << 30, uint64_t{1} << 30},
        {uint64_t{100} << 20, uint64_t{64} << 20, uint64_t{100} << 20, uint64_t{36} << 20},
        {uint64_t{32} << 20, uint64_t{64} << 20, uint64_t{32} << 20, 0},
    };
    for (const auto& c : cases) {
        D3D12SetAdapters({{"small", 7, 0, false, D3D_FEATURE_LEVEL_12_0, c.budget}});
        Acquire();
        if (c.used != 0) Alloc(c.used);
        size_t free = 0;
        size_t total = 0;
        EXPECT_EQ(DxMemGetInfo(&free, &total), 0);
        EXPECT_EQ(total, c.total) << c.budget;
        EXPECT_EQ(free, c.free) << c.budget;
        DxShutdown();
    }
}

TEST_F(DxHeap, MemsetFillsWholeWordsAndCopiesRoundTrip) {
    Acquire();
    const uint64_t p = Alloc(64);
    std::vector<uint8_t> zeros(16, 0);
    ASSERT_EQ(DxMemcpyHtoD(p, zeros.data(), zeros.size()), 0);
    ASSERT_EQ(DxMemsetD8(p, 0xAB, 5), 0);
    const std::vector<uint8_t> filled = Read(p, 16);
    EXPECT_EQ(std::vector<uint8_t>(filled.begin(), filled.begin() + 9),
              (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0}));
    const uint64_t q = Alloc(64);
    ASSERT_EQ(DxMemcpyDtoD(q, p, 8), 0);
    EXPECT_EQ(Read(q, 8), std::vector<uint8_t>(8, 0xAB));
    void* host = nullptr;
    ASSERT_EQ(DxMemAllocHost(&host, 0), 0);
    EXPECT_NE(host, nullptr);
    EXPECT_EQ(DxMemFreeHost(host), 0);
}

// Every copy and fill checks its ranges before it records anything, so no
// command reaches outside the heap.
TEST_F(DxHeap, CopiesAndFillsOutsideTheirRangesFailAtStage5) {
    setenv("VOREL_DX_HEAP_MB", "64", 1);
    Acquire();
    const uint64_t heap = Dx().heapSize;
    const uint64_t p = Alloc(256);
    std::vector<uint8_t> bytes(512, 1);
    const uint64_t huge = ~uint64_t{0} - 3;
    const struct {
        const char* what;
        int (*call)(uint64_t heap, uint64_t p, void* bytes, uint64_t huge);
        const char* text;
    } cases[] = {
        {"DtoD count 6", [](uint64_t, uint64_t q, void*, uint64_t) { return DxMemcpyDtoD(q, q + 64, 6); }, "DtoD align"},
        {"DtoD past the heap", [](uint64_t h, uint64_t q, void*, uint64_t) { return DxMemcpyDtoD(h - 4, q, 8); },
         "DtoD range"},
        {"DtoD wrapping", [](uint64_t, uint64_t q, void*, uint64_t x) { return DxMemcpyDtoD(q, q, x); }, "DtoD range"},
        {"memset misaligned", [](uint64_t, uint64_t q, void*, uint64_t) { return DxMemsetD8(q + 2, 0, 4); },
         "memset align"},
        {"memset past the heap", [](uint64_t h, uint64_t, void*, uint64_t) { return DxMemsetD8(h - 4, 0, 5); },
         "memset range"},
        {"memset wrapping", [](uint64_t, uint64_t q, void*, uint64_t x) { return DxMemsetD8(q, 0, x); },
         "memset range"},
        {"HtoD one byte past",
         [](uint64_t h, uint64_t, void* b, uint64_t) { return DxMemcpyHtoD(h - 255, b, 256); }, "HtoD range"},
        {"HtoD wrapping", [](uint64_t, uint64_t q, void* b, uint64_t x) { return DxMemcpyHtoD(q, b, x); },
         "HtoD range"},
        {"DtoH one byte past",
         [](uint64_t h, uint64_t, void* b, uint64_t) { return DxMemcpyDtoH(b, h - 255, 256); }, "DtoH range"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(heap, p, bytes.data(), huge), 1) << c.what;
        ExpectError(5, 0x80070057u, c.text, c.what);
    }
    // Zero counts succeed without recording anything.
    EXPECT_EQ(DxMemcpyDtoD(p, p + 64, 0), 0);
    EXPECT_EQ(DxMemsetD8(p, 0, 0), 0);
}

// The host's own buffers come in and go out whole, and never past their end
// or the heap's.
TEST_F(DxHeap, ImportAndExportStayInsideTheHostBufferAndTheHeap) {
    Acquire();
    ID3D12Resource* host = DxCreateBuffer(512, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_COMMON, "host frame");
    ASSERT_NE(host, nullptr);
    std::vector<uint8_t> frame(512);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    const uint64_t out = Alloc(512);
    ASSERT_EQ(DxMemcpyHtoD(out, frame.data(), frame.size()), 0);
    EXPECT_EQ(DxExportToHost(out, host, 512), 1);
    const uint64_t in = DxImportFromHost(host, 512);
    ASSERT_NE(in, 0u);
    EXPECT_EQ(Read(in, 512), frame);
    EXPECT_EQ(DxImportFromHost(host, 513), 0u);
    ExpectError(5, 0x80070057u, "import range");
    EXPECT_EQ(DxExportToHost(out, host, 1024), 0);
    ExpectError(5, 0x80070057u, "export range");
    EXPECT_EQ(DxExportToHost(Dx().heapSize - 256, host, 512), 0);
    ExpectError(5, 0x80070057u, "export range");
    EXPECT_EQ(DxMemFree(in), 0);
    EXPECT_EQ(DxMemFree(out), 0);
    host->Release();
}

// Every entry holds the emulation's lock: threads that allocate, fill, read
// back and free at once never see each other's bytes.
TEST_F(DxHeap, ThreadsAllocatingAndCopyingAtOnceKeepTheirOwnBytes) {
    Acquire();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 40; ++i) {
                const size_t bytes = 4 * static_cast<size_t>(1 + (t * 97 + i * 31) % 700);
                uint64_t p = 0;
                if (DxMemAlloc(&p, bytes) != 0) {
                    ++mismatches;
                    continue;
                }
                const auto mark = static_cast<uint8_t>(16 * t + i % 16);
                const std::vector<uint8_t> sent(bytes, mark);
                std::vector<uint8_t> seen(bytes);
                DxMemcpyHtoD(p, sent.data(), bytes);
                DxMemsetD8(p, static_cast<unsigned char>(mark + 1), 4);
                DxMemcpyDtoH(seen.data(), p, bytes);
                if (seen[0] != mark + 1 || !std::equal(sent.begin() + 4, sent.end(), seen.begin() + 4))
                    ++mismatches;
                DxMemFree(p);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    ASSERT_EQ(Dx().freeList.size(), 1u);
    EXPECT_TRUE(Dx().usedList.empty());
}

}  // namespace
