/*
 * Turns a background image into a plane of four floats per pixel and smooths such planes with a
 * box window along rows or columns. Both box passes keep one double running sum per channel: an
 * output is written first, then the sample entering the next window is added and the one leaving
 * is subtracted, so the cost per pixel does not grow with the radius. The leaving sample is read
 * after its own position has been output, so src and dst must be different planes. Each worker
 * writes only the rows or columns of its range.
 */
#include "fields/bg_pyramid_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fields/field_alloc.h"

namespace {

// Only the float layout needs this: an integer channel times or over a fixed scale is always
// finite.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

template <typename T>
T ReadChannel(const unsigned char* pixel, int k) {
    // Copying the bytes makes no demand on the alignment of the host's rows, which a cast pointer
    // would.
    T v;
    std::memcpy(&v, pixel + k * sizeof(T), sizeof(T));
    return v;
}

}  // namespace

void LayerRowsToFloatRgba(RgbaConvertJob& job, int32_t begin, int32_t end, int32_t /*index*/) {
    const unsigned char* base = static_cast<const unsigned char*>(job.world->data);
    const int64_t w = job.width;
    for (int64_t y = begin; y < end; ++y) {
        // Rows are rowbytes apart, which may be more than the pixels fill; the product is taken in
        // 64 bits so a tall image cannot overflow it.
        const unsigned char* row = base + y * static_cast<int64_t>(job.world->rowbytes);
        float* out = job.dst + PlaneIndex(0, y, w) * 4;
        for (int64_t x = 0; x < w; ++x, out += 4) {
            float r, g, b;
            switch (job.format) {
                // Blue comes first in this layout, hence the reversed indices.
                case 1: {
                    const unsigned char* p = row + x * 4;
                    r = p[2] / 255.0f;
                    g = p[1] / 255.0f;
                    b = p[0] / 255.0f;
                    break;
                }
                case 2: {
                    const unsigned char* p = row + x * 8;
                    // Full scale is 32768, not 65535: a stored 16384 reads as 0.5.
                    constexpr float kScale = 1.0f / 32768.0f;
                    r = ReadChannel<uint16_t>(p, 1) * kScale;
                    g = ReadChannel<uint16_t>(p, 2) * kScale;
                    b = ReadChannel<uint16_t>(p, 3) * kScale;
                    break;
                }
                case 3: {
                    const unsigned char* p = row + x * 16;
                    // Values below 0 or above 1 pass through unclamped; only NaN and infinities
                    // are replaced.
                    r = Finite(ReadChannel<float>(p, 1));
                    g = Finite(ReadChannel<float>(p, 2));
                    b = Finite(ReadChannel<float>(p, 3));
                    break;
                }
                default: {
                    const unsigned char* p = row + x * 4;
                    r = p[1] / 255.0f;
                    g = p[2] / 255.0f;
                    b = p[3] / 255.0f;
                    break;
                }
            }
            out[0] = r;
            out[1] = g;
            out[2] = b;
            // The box passes count samples beyond the border as 0, so after them this channel
            // holds the share of the window that lay inside the image: 2/3 at the start of a long
            // row with radius 1.
            out[3] = 1.0f;
        }
    }
}

void BoxBlurRowsRgba(RgbaBoxJob& job, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t len = job.width, r = job.radius;
    const double scale = 1.0 / (2.0 * r + 1.0);
    // Outputs below addEnd still take a sample in, from subFrom on one leaves;
    // the line splits into stretches without per-pixel tests.
    const int64_t addEnd = std::clamp<int64_t>(len - r - 1, 0, len);
    // With len 10 and r 2, addEnd is 7 and subFrom 2: outputs 0-1 only add, 2-6 add and subtract,
    // 7-9 only subtract.
    const int64_t subFrom = std::min<int64_t>(r, len);
    const int64_t cut1 = std::min(addEnd, subFrom), cut2 = std::max(addEnd, subFrom);
    for (int64_t y = begin; y < end; ++y) {
        const float* in = job.src + PlaneIndex(0, y, len) * 4;
        float* out = job.dst + PlaneIndex(0, y, len) * 4;
        double s[4] = {0.0, 0.0, 0.0, 0.0};
        // The window of output 0 is [-r, r], of which only 0..r can exist; a line shorter than
        // that stops at its end.
        for (int64_t k = 0; k <= r && k < len; ++k) {
            for (int c = 0; c < 4; ++c) s[c] += in[k * 4 + c];
        }
        auto run = [&](int64_t from, int64_t to, bool add, bool sub) {
            for (int64_t i = from; i < to; ++i) {
                for (int c = 0; c < 4; ++c) out[i * 4 + c] = static_cast<float>(s[c] * scale);
                if (add) {
                    for (int c = 0; c < 4; ++c) s[c] += in[(i + r + 1) * 4 + c];
                }
                if (sub) {
                    for (int c = 0; c < 4; ++c) s[c] -= in[(i - r) * 4 + c];
                }
            }
        };
        run(0, cut1, true, false);
        // The window is wider than the line here, so in the middle stretch nothing enters or
        // leaves: with len 4 and r 3, outputs 0-2 all see the whole line and only output 3
        // subtracts.
        if (addEnd < subFrom) {
            run(cut1, cut2, false, false);
        } else {
            run(cut1, cut2, true, true);
        }
        run(cut2, len, false, true);
    }
}

void BoxBlurColumnsRgba(RgbaBoxJob& job, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t len = job.height, r = job.radius, w = job.width;
    const double scale = 1.0 / (2.0 * r + 1.0);
    double sums[kRgbaColumnBlock * 4];
    for (int64_t x0 = begin; x0 < end; x0 += kRgbaColumnBlock) {
        // Counted in floats, not pixels: a full block has 256 sums, and the last block of a
        // 70-column range has 6 pixels, so 24.
        const int64_t n = (end - x0 < kRgbaColumnBlock ? end - x0 : kRgbaColumnBlock) * 4;
        const int64_t first = x0 * 4;
        for (int64_t k = 0; k < n; ++k) sums[k] = 0.0;
        for (int64_t y = 0; y <= r && y < len; ++y) {
            const float* in = job.src + PlaneIndex(0, y, w) * 4 + first;
            for (int64_t k = 0; k < n; ++k) sums[k] += in[k];
        }
        for (int64_t i = 0; i < len; ++i) {
            float* out = job.dst + PlaneIndex(0, i, w) * 4 + first;
            for (int64_t k = 0; k < n; ++k) out[k] = static_cast<float>(sums[k] * scale);
            // The tests run once per row of a block rather than once per pixel, so this pass does
            // without the split into stretches.
            if (i + r + 1 < len) {
                const float* in = job.src + PlaneIndex(0, i + r + 1, w) * 4 + first;
                for (int64_t k = 0; k < n; ++k) sums[k] += in[k];
            }
            // Row i - r is the first row of the window just written and lies outside the next one.
            if (i - r >= 0) {
                const float* in = job.src + PlaneIndex(0, i - r, w) * 4 + first;
                for (int64_t k = 0; k < n; ++k) sums[k] -= in[k];
            }
        }
    }
}
