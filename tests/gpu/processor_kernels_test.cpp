// The processor form of the first kernels against plain loops on random
// inputs, in every thread order, and the executor's launch faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/kernel_table.h"
#include "gpu/processor/kernel_registry.h"

namespace {

// Sizes around the block size: the last block is partly idle for most.
constexpr int kSizes[] = {1, 255, 256, 257, 1000, 4097};
constexpr ThreadOrder kOrders[] = {ThreadOrder::kForward, ThreadOrder::kReverse, ThreadOrder::kShuffled};

ProcessorLaunch Launch1D(int n, uint32_t block, ThreadOrder order) {
    const uint32_t blocks = static_cast<uint32_t>((n + block - 1) / block);
    return ProcessorLaunch{{blocks, 1, 1}, {block, 1, 1}, 0, order, 12345u + static_cast<uint32_t>(n)};
}

ProcessorResult RunKernel(const char* kernel, const ProcessorLaunch& launch, std::vector<void*> params) {
    const int index = FindKernel(kernel);
    EXPECT_GE(index, 0) << kernel;
    return LaunchOnProcessor(index, launch, params.data());
}

// A field with the values the reductions must skip or keep: unreached
// distances, the 0.25 floor, negatives and NaN among ordinary ones.
std::vector<float> RandomField(int n, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-2.0f, 300.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<float> field(n);
    for (float& v : field) {
        switch (pick(random)) {
            case 0: v = 1e20f; break;
            case 1: v = 1e8f; break;
            case 2: v = 0.25f; break;
            case 3: v = std::numeric_limits<float>::quiet_NaN(); break;
            default: v = value(random);
        }
    }
    return field;
}

TEST(ProcessorKernels, FillCopyAndZeroMatchPlainLoops) {
    std::mt19937 random(7);
    for (int n : kSizes) {
        for (ThreadOrder order : kOrders) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " order=" << static_cast<int>(order));
            // One word past n guards the end: no thread may write it.
            std::vector<unsigned int> source(n + 1), filled(n + 1, 7u), copied(n + 1, 9u);
            for (unsigned int& w : source) w = static_cast<unsigned int>(random());
            std::vector<float> zeroed(n + 1, 3.5f);
            unsigned int* fillDst = filled.data();
            unsigned int value = 0xDEADBEEFu;
            unsigned int* copyDst = copied.data();
            unsigned int* copySrc = source.data();
            float* zeroBuf = zeroed.data();
            int count = n;
            ASSERT_EQ(RunKernel("VorelFillU32CUDA", Launch1D(n, 256, order), {&fillDst, &value, &count}),
                      ProcessorResult::kOk);
            ASSERT_EQ(RunKernel("VorelCopyU32CUDA", Launch1D(n, 256, order), {&copyDst, &copySrc, &count}),
                      ProcessorResult::kOk);
            // The zero kernel is also launched with 32-thread and 1-thread blocks.
            for (uint32_t block : {1u, 32u, 256u}) {
                std::fill(zeroed.begin(), zeroed.end() - 1, 3.5f);
                ASSERT_EQ(RunKernel("VorelEdtZeroCUDA", Launch1D(n, block, order), {&zeroBuf, &count}),
                          ProcessorResult::kOk);
                for (int i = 0; i < n; ++i) ASSERT_EQ(zeroed[i], 0.0f) << i;
                EXPECT_EQ(zeroed[n], 3.5f);
            }
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(filled[i], value) << i;
                ASSERT_EQ(copied[i], source[i]) << i;
            }
            EXPECT_EQ(filled[n], 7u);
            EXPECT_EQ(copied[n], 9u);
        }
    }
}

TEST(ProcessorKernels, EdtMaxIsTheLargestReachedDistance) {
    std::mt19937 random(11);
    for (int n : kSizes) {
        std::vector<float> field = RandomField(n, random);
        float expected = 0.0f;  // at least 0
        for (float v : field)
            if (v < 1e8f && v > expected) expected = v;
        for (ThreadOrder order : kOrders) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " order=" << static_cast<int>(order));
            float out = 0.0f;
            float* d = field.data();
            float* outPtr = &out;
            int count = n;
            ASSERT_EQ(RunKernel("VorelEdtMaxCUDA", Launch1D(n, 256, order), {&d, &count, &outPtr}),
                      ProcessorResult::kOk);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(ProcessorKernels, EdtHistCountsReachedDistancesByBin) {
    std::mt19937 random(13);
    for (int n : kSizes) {
        const std::vector<float> field = RandomField(n, random);
        // The second scale sends most values past the last bin; NaN scales
        // make every product NaN, all counted in bin 0.
        // The floor: a quarter pixel at full size, at Half, and on a frame
        // supersampled 3 times.
        for (const auto& [scale, floor] : {std::pair{0.85f, 0.25f}, std::pair{40.0f, 0.125f},
                                          std::pair{std::numeric_limits<float>::quiet_NaN(), 0.75f}}) {
            std::vector<unsigned int> expected(256, 0u);
            for (float v : field) {
                if (!(v > floor && v < 1e8f)) continue;
                const float b = v * scale;
                int bin = 0;
                if (b >= 255.0f) bin = 255;
                else if (b > 0.0f) bin = static_cast<int>(std::trunc(b));
                ++expected[bin];
            }
            for (ThreadOrder order : kOrders) {
                SCOPED_TRACE(testing::Message() << "n=" << n << " scale=" << scale << " floor=" << floor
                                                << " order=" << static_cast<int>(order));
                std::vector<unsigned int> hist(256, 1u);  // adds to what is there
                float* d = const_cast<float*>(field.data());
                unsigned int* histPtr = hist.data();
                int count = n;
                float s = scale, f = floor;
                ASSERT_EQ(RunKernel("VorelEdtHistCUDA", Launch1D(n, 256, order), {&d, &count, &s, &histPtr, &f}),
                          ProcessorResult::kOk);
                for (int b = 0; b < 256; ++b) ASSERT_EQ(hist[b], expected[b] + 1u) << "bin " << b;
            }
        }
    }
}

TEST(ProcessorKernels, EveryTableKernelHasAProcessorForm) {
    for (int i = 0; i < kKernelCount; ++i) EXPECT_NE(ProcessorKernel(i), nullptr) << kKernelTable[i].name;
    EXPECT_EQ(ProcessorKernel(-1), nullptr);
    EXPECT_EQ(ProcessorKernel(kKernelCount), nullptr);
    const ProcessorLaunch one{{1, 1, 1}, {1, 1, 1}, 0, ThreadOrder::kForward, 0};
    EXPECT_EQ(LaunchOnProcessor(kKernelCount, one, nullptr), ProcessorResult::kBadLaunch);
}

// Kernels written for the executor tests alone, each with its invoker.
void MissesABarrier(int* out) {
    if (threadIdx.x == 3) return;  // leaves while the others wait
    VOREL_SYNC();
    out[threadIdx.x] = 1;
}
void MissesABarrierInvoker(void* const* p) { MissesABarrier(*static_cast<int* const*>(p[0])); }

// Reverses each block's slice through dynamic shared memory, then counts the
// block's threads in static shared memory.
void ReverseBlocks(int* data, int* counts) {
    VOREL_DYNAMIC_SHARED(int, slice);
    VOREL_SHARED(int, count, 1);
    const unsigned int t = threadIdx.x;
    const long long i = GlobalIndex1D();
    if (t == 0) count[0] = 0;
    slice[t] = data[i];
    VOREL_SYNC();
    atomicAdd(&count[0], 1);
    data[i] = slice[blockDim.x - 1 - t];
    VOREL_SYNC();
    if (t == 0) counts[blockIdx.x] = count[0];
}
void ReverseBlocksInvoker(void* const* p) {
    ReverseBlocks(*static_cast<int* const*>(p[0]), *static_cast<int* const*>(p[1]));
}

void TakesTooMuchShared(int*) { VOREL_SHARED(float, big, 9000); big[0] = 1.0f; }
void TakesTooMuchSharedInvoker(void* const* p) { TakesTooMuchShared(*static_cast<int* const*>(p[0])); }

// Reads the slot of the thread before it: right only when threads run in
// ascending order, the kind of assumption the other orders expose.
void ChainsOnThePreviousThread(int* data) {
    const long long i = GlobalIndex1D();
    if (i > 0) data[i] = data[i - 1] + 1;
}
void ChainsInvoker(void* const* p) { ChainsOnThePreviousThread(*static_cast<int* const*>(p[0])); }

TEST(ProcessorExecutor, ReportsAThreadThatMissesABarrier) {
    for (ThreadOrder order : kOrders) {
        std::vector<int> out(64, 0);
        int* outPtr = out.data();
        void* params[] = {&outPtr};
        const ProcessorLaunch launch{{2, 1, 1}, {64, 1, 1}, 0, order, 5};
        EXPECT_EQ(RunOnProcessor(MissesABarrierInvoker, true, launch, params), ProcessorResult::kMissedBarrier);
    }
}

TEST(ProcessorExecutor, BlocksShareStaticAndDynamicMemory) {
    for (ThreadOrder order : kOrders) {
        constexpr uint32_t kBlock = 128;
        constexpr uint32_t kBlocks = 3;
        std::vector<int> data(kBlock * kBlocks);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i);
        std::vector<int> counts(kBlocks, 0);
        int* dataPtr = data.data();
        int* countsPtr = counts.data();
        void* params[] = {&dataPtr, &countsPtr};
        const ProcessorLaunch launch{{kBlocks, 1, 1}, {kBlock, 1, 1}, kBlock * sizeof(int), order, 9};
        ASSERT_EQ(RunOnProcessor(ReverseBlocksInvoker, true, launch, params), ProcessorResult::kOk);
        for (uint32_t b = 0; b < kBlocks; ++b) {
            EXPECT_EQ(counts[b], static_cast<int>(kBlock));
            for (uint32_t t = 0; t < kBlock; ++t)
                ASSERT_EQ(data[b * kBlock + t], static_cast<int>(b * kBlock + kBlock - 1 - t));
        }
    }
}

// Each thread of a 2-D block writes its flat index to the slot its
// neighbour across the block named, after a barrier.
void TransposesTiles(int* out) {
    VOREL_SHARED(int, tile, 256);
    const unsigned int x = threadIdx.x, y = threadIdx.y;
    tile[y * 16 + x] = static_cast<int>(blockIdx.y * 10000 + blockIdx.x * 1000 + y * 16 + x);
    VOREL_SYNC();
    out[(blockIdx.y * gridDim.x + blockIdx.x) * 256 + y * 16 + x] = tile[x * 16 + y];
}
void TransposesTilesInvoker(void* const* p) { TransposesTiles(*static_cast<int* const*>(p[0])); }

TEST(ProcessorExecutor, TwoDimensionalBlocksAndGridsMeetAtBarriers) {
    for (ThreadOrder order : kOrders) {
        std::vector<int> out(3 * 2 * 256, -1);
        int* outPtr = out.data();
        void* params[] = {&outPtr};
        const ProcessorLaunch launch{{3, 2, 1}, {16, 16, 1}, 0, order, 21};
        ASSERT_EQ(RunOnProcessor(TransposesTilesInvoker, true, launch, params), ProcessorResult::kOk);
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 3; ++bx)
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        ASSERT_EQ(out[(by * 3 + bx) * 256 + y * 16 + x], by * 10000 + bx * 1000 + x * 16 + y);
    }
}

TEST(ProcessorExecutor, RefusesLaunchesPastTheDeviceLimits) {
    int* none = nullptr;
    void* params[] = {&none, &none};
    const struct {
        ProcessorLaunch launch;
        KernelInvoker invoker;
        bool cooperative;
        ProcessorResult result;
    } cases[] = {
        {{{1, 1, 1}, {1025, 1, 1}, 0, ThreadOrder::kForward, 0}, ChainsInvoker, false, ProcessorResult::kBadLaunch},
        {{{1, 1, 1}, {32, 32, 2}, 0, ThreadOrder::kForward, 0}, ChainsInvoker, false, ProcessorResult::kBadLaunch},
        {{{0, 1, 1}, {1, 1, 1}, 0, ThreadOrder::kForward, 0}, ChainsInvoker, false, ProcessorResult::kBadLaunch},
        {{{1, 1, 1}, {1, 1, 1}, kMaxSharedBytes + 1, ThreadOrder::kForward, 0}, ChainsInvoker, true,
         ProcessorResult::kBadLaunch},
        // 36,000 static bytes fit alone, not beside 16 KiB of dynamic memory.
        {{{1, 1, 1}, {4, 1, 1}, 16384, ThreadOrder::kForward, 0}, TakesTooMuchSharedInvoker, true,
         ProcessorResult::kSharedOverflow},
        // Barriers and shared memory need the cooperative executor.
        {{{1, 1, 1}, {4, 1, 1}, 0, ThreadOrder::kForward, 0}, TakesTooMuchSharedInvoker, false,
         ProcessorResult::kNeedsCooperative},
        {{{1, 1, 1}, {4, 1, 1}, 0, ThreadOrder::kForward, 0}, MissesABarrierInvoker, false,
         ProcessorResult::kNeedsCooperative},
    };
    for (const auto& c : cases) EXPECT_EQ(RunOnProcessor(c.invoker, c.cooperative, c.launch, params), c.result);
    
    EXPECT_EQ(RunOnProcessor(TakesTooMuchSharedInvoker, true, {{1, 1, 1}, {4, 1, 1}, 0, ThreadOrder::kForward, 0},
                             params),
              ProcessorResult::kOk);
    EXPECT_STREQ(ProcessorResultText(ProcessorResult::kMissedBarrier),
                 "a thread finished without reaching a barrier of its block");
}

TEST(ProcessorExecutor, OtherOrdersExposeAKernelThatDependsOnThreadOrder) {
    auto run = [](ThreadOrder order) {
        std::vector<int> data(512, 0);
        int* dataPtr = data.data();
        void* params[] = {&dataPtr};
        EXPECT_EQ(RunOnProcessor(ChainsInvoker, false, Launch1D(512, 256, order), params), ProcessorResult::kOk);
        return data;
    };
    const std::vector<int> forward = run(ThreadOrder::kForward);
    EXPECT_EQ(forward[511], 511);
    EXPECT_NE(run(ThreadOrder::kReverse), forward);
    EXPECT_NE(run(ThreadOrder::kShuffled), forward);
}

// The light-transport kernels no stage launches, on values worked by hand.
TEST(ProcessorKernels, LightMapReductionAndDilationByHand) {
    std::vector<float> src = {0.0f, 1.0f, 2.0f, 3.0f}, down(9, -1.0f);
    float* s = src.data();
    float* d = down.data();
    int sw = 2, sh = 2, dw = 3, dh = 3;
    float scale = 2.0f;
    ASSERT_EQ(RunKernel("VorelLTDownCUDA", Launch1D(9, 128, ThreadOrder::kForward), {&s, &sw, &sh, &d, &dw, &dh, &scale}),
              ProcessorResult::kOk);
    // 2 x the bilinear read at (x / 2, y / 2), clamped to the 2 x 2 source.
    EXPECT_EQ(down, (std::vector<float>{0, 1, 2, 2, 3, 4, 4, 5, 6}));

    std::vector<float> plane = {0.0f, 0.5f, 0.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 5.0f}, grown(9, -1.0f);
    float* p = plane.data();
    float* g = grown.data();
    int w = 3, h = 3;
    float t = 1.0f;
    ASSERT_EQ(RunKernel("VorelLTDilateCUDA", Launch1D(9, 256, ThreadOrder::kReverse), {&p, &g, &w, &h, &t}),
              ProcessorResult::kOk);
    // Values above 1 take their 3 x 3 neighbourhood's largest; the rest stay.
    EXPECT_EQ(grown, (std::vector<float>{0, 0.5f, 0, 3, 5, 0, 0, 0, 5}));
}

}  // namespace
