// The message a GPU frame shows when it cannot render on the GPU, and the
// rule that shows each distinct failure once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "render/gpu_failure.h"

namespace {

TEST(GpuFailureMessageTest, CudaErrorsPickTheirHintAndKey) {
    struct Row {
        int32_t failed, stage, code;
        const char* hint;
        // The expected key is 3000000 + stage * 1000 + the last three digits of the error. Stage 2
        // with error 222 gives 3002222; stage 3 with error 1700 gives 3003700, because only 700 of
        // the 1700 goes in.
        int32_t key;
    };
    const Row rows[] = {
        {1, 2, 222, "The NVIDIA driver rejected the kernel (PTX too new). Please update the driver.", 3002222},
        {1, 2, 218, "The NVIDIA driver rejected the kernel (PTX too new). Please update the driver.", 3002218},
        {1, 4, 220, "Try toggling GPU acceleration, or set Mercury Software Only.", 3004220},
        {1, 2, 209, "This GPU is older than the shipped kernel requires (Turing / GTX 16xx or newer).", 3002209},
        {1, 4, 2, "Out of GPU memory. Close other GPU apps or lower the preview resolution.", 3004002},
        {1, 5, 702,
         "The GPU watchdog (TDR) stopped the kernel. Lower the resolution or use Mercury Software Only.", 3005702},
        {1, 5, 719, "The CUDA context was lost. Vorel retries on the next frame.", 3005719},
        {1, 1, 999, "The CUDA context was lost. Vorel retries on the next frame.", 3001999},
        {1, 3, 1700, "Try toggling GPU acceleration, or set Mercury Software Only.", 3003700},
        // No recorded failure: stage and error read 0, whatever was passed.
        {0, 4, 222, "Try toggling GPU acceleration, or set Mercury Software Only.", 3000000},
    };
    for (const Row& row : rows) {
        const GpuFailureMessage m = MakeGpuFailureMessage(PF_GPU_Framework_CUDA, row.failed, row.stage, row.code);
        // The text prints the error uncut, unlike the key, so the row with 1700 expects "CUDA
        // error 1700" beside a key ending in 700.
        const int stage = row.failed ? row.stage : 0, code = row.failed ? row.code : 0;
        EXPECT_EQ(std::string(m.text), "Vorel: CUDA kernel unavailable (stage " + std::to_string(stage) +
                                           ", CUDA error " + std::to_string(code) + "). " + row.hint);
        EXPECT_EQ(m.key, row.key) << row.code;
    }
    // With DirectX the stage 2 and error 3 passed here must reach neither the text nor the key.
    const GpuFailureMessage dx = MakeGpuFailureMessage(PF_GPU_Framework_DIRECTX, 1, 2, 3);
    EXPECT_STREQ(dx.text,
                 "Vorel: this frame rendered on the CPU (no supported GPU path for the current Mercury setting).");
    EXPECT_EQ(dx.key, 4000000);
}

TEST(GpuFailureMessageTest, EachDistinctFailureIsShownOnceUntilAnotherComesBetween) {
    const GpuFailureMessage a = MakeGpuFailureMessage(PF_GPU_Framework_CUDA, 1, 4, 2);
    const GpuFailureMessage b = MakeGpuFailureMessage(PF_GPU_Framework_DIRECTX, 0, 0, 0);
    // Only the last message shown counts: the fifth step shows a again because b came between,
    // while the second and third repeat a directly and stay silent. The order of the steps is
    // therefore part of the test.
    const struct {
        const GpuFailureMessage* m;
        bool shown;
    } steps[] = {{&a, true}, {&a, false}, {&a, false}, {&b, true}, {&a, true}, {&b, true}, {&b, false}};
    for (const auto& step : steps) {
        PF_OutData out{};
        // A marker text, so that a suppressed message can be seen to leave the field as it was.
        std::strcpy(out.return_msg, "earlier");
        EXPECT_EQ(ShowGpuFailureOnce(&out, *step.m), step.shown);
        EXPECT_EQ((out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, step.shown);
        EXPECT_STREQ(out.return_msg, step.shown ? step.m->text : "earlier");
    }
}

// The message goes into the host's 256-character field cut at 255
// characters and terminated, also from a record whose text runs to its end.
TEST(GpuFailureMessageTest, AMessageIsCutAt255Characters) {
    for (size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
        GpuFailureMessage m{};
        // A key for each length (7000254 to 7000256), since a repeated key would be held back and
        // the message never copied.
        m.key = static_cast<int32_t>(7000000 + length);
        std::memset(m.text, 'x', std::min(length, sizeof m.text));  // 256: no terminator at all
        if (length < sizeof m.text) m.text[length] = '\0';
        PF_OutData out{};
        // Overwrites the zeros from the initialiser, so the terminator found below must have been
        // written by the call.
        std::memset(out.return_msg, '#', sizeof out.return_msg);
        ASSERT_TRUE(ShowGpuFailureOnce(&out, m));
        EXPECT_EQ(std::string(out.return_msg), std::string(std::min<size_t>(length, 255), 'x'));
    }
}

// Where the glass lands on the output: only the overlap is copied, in
// output corner, glass corner and size; against a brute-force count of the
// glass pixels that fall inside the output.
TEST(GpuFailureMessageTest, PassthroughCopiesTheOverlapOnly) {
    const struct {
        // Glass corner in the output, glass size, output size. For -4, -3, 10, 8, 5, 4 the copy
        // starts at glass pixel (4, 3), lands at (0, 0) and is 5 x 4.
        int32_t ox, oy, gw, gh, ow, oh;
    } rows[] = {
        {0, 0, 10, 8, 10, 8},  {3, 2, 10, 8, 20, 20}, {-4, -3, 10, 8, 5, 4}, {-4, 5, 10, 8, 12, 6},
        {12, 0, 10, 8, 12, 8}, {-10, 0, 10, 8, 12, 8}, {0, -9, 10, 8, 12, 8}, {5, 5, 0, 8, 12, 8},
        {2147483647, -2147483647 - 1, 10, 8, 12, 8}, {-2147483647 - 1, 0, 10, 8, 12, 8},
    };
    for (const auto& r : rows) {
        const PassthroughRect p = PassthroughOverlap(r.ox, r.oy, r.gw, r.gh, r.ow, r.oh);
        int64_t inside = 0;
        int64_t minX = INT64_MAX, minY = INT64_MAX;
        for (int64_t y = 0; y < r.gh; ++y)
            for (int64_t x = 0; x < r.gw; ++x) {
                // The sums are 64-bit because the rows with offsets at the ends of the int32_t
                // range would overflow in 32 bits.
                const int64_t dx = x + r.ox, dy = y + r.oy;
                if (dx < 0 || dy < 0 || dx >= r.ow || dy >= r.oh) continue;
                ++inside;
                minX = std::min(minX, x);
                minY = std::min(minY, y);
            }
        EXPECT_EQ(int64_t{p.width} * p.height, inside) << r.ox << "," << r.oy;
        // Both sizes must be 0, not just their product. The corners are skipped: minX and minY
        // still hold INT64_MAX, and adding a positive offset to that would overflow.
        if (inside == 0) {
            EXPECT_EQ(p.width, 0);
            EXPECT_EQ(p.height, 0);
            continue;
        }
        EXPECT_EQ(p.srcX, minX);
        EXPECT_EQ(p.srcY, minY);
        // The same pixel seen from the output: glass column 4 at offset -4 is output column 0.
        EXPECT_EQ(p.destX, minX + r.ox);
        EXPECT_EQ(p.destY, minY + r.oy);
    }
}

}  // namespace
