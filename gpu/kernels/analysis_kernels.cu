// Shape analysis of the glass, its alpha pyramid and the coverage slopes the
// main render reads as gradient normals.
#include "gpu/kernels/analysis_record.h"
#include "gpu/kernels/coverage_sources.h"
#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/kernel_pixels.h"
#include "shading/coverage_ring.h"

// Block-wide partial sums of the analysis: the four sums and the 64 cells, in
// record order without the extents.
#define VOREL_ANALYSIS_SUMS 68

// One reduction over the glass into the analysis record (analysis_record.h).
// Each thread walks pixels t, t + T, ... (T threads in the launch), keeps its
// sums and extents, and merges them into the block's shared copy; one thread
// per value then merges the block into the record with device atomics.
VOREL_KERNEL(VorelAnalyzeCUDA) {
    // The merge below needs a thread per value; every block leaves together.
    if (blockDim.x != 256 || blockDim.y != 1 || blockDim.z != 1) return;
    VOREL_SHARED(float, sums, VOREL_ANALYSIS_SUMS);
    VOREL_SHARED(int, extents, 8);
    const unsigned int t = threadIdx.x;
    if (t < VOREL_ANALYSIS_SUMS) sums[t] = 0.0f;
    if (t < 8) extents[t] = AnalysisExtentReset(static_cast<int>(t));
    VOREL_SYNC();

    float all = 0.0f, covered = 0.0f, momentX = 0.0f, momentY = 0.0f;
    int ext[8];
    for (int k = 0; k < 8; ++k) ext[k] = AnalysisExtentReset(k);
    const bool withCells = bx1 > bx0 && by1 > by0;
    const long long total = w > 0 && h > 0 ? static_cast<long long>(w) * h : 0;
    const long long stride = static_cast<long long>(gridDim.x) * blockDim.x;
    for (long long i = GlobalIndex1D(); i < total; i += stride) {
        const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
        const float a = static_cast<float>(CoverageOfAlpha(glass[static_cast<long long>(y) * pitch + x].w));
        all += a;
        if (!(a > 0.05f)) continue;
        covered += a;
        momentX += a * static_cast<float>(x);
        momentY += a * static_cast<float>(y);
        int words[8];
        AnalysisPixelExtents(x, y, a, cosA, sinA, cx, cy, words);
        for (int k = 0; k < 8; k += 2) {
            if (words[k] < ext[k]) ext[k] = words[k];
            if (words[k + 1] > ext[k + 1]) ext[k + 1] = words[k + 1];
        }
        if (withCells) atomicAdd(&sums[4 + AnalysisCell(x, y, bx0, by0, bx1, by1)], a);
    }
    atomicAdd(&sums[0], all);
    atomicAdd(&sums[1], covered);
    atomicAdd(&sums[2], momentX);
    atomicAdd(&sums[3], momentY);
    for (int k = 0; k < 8; k += 2) {
        atomicMin(&extents[k], ext[k]);
        atomicMax(&extents[k + 1], ext[k + 1]);
    }
    VOREL_SYNC();
    if (t < VOREL_ANALYSIS_SUMS && sums[t] != 0.0f) atomicAdd(&rec[t < 4 ? t : t + 8], sums[t]);
    if (t < 8) {
        int* word = reinterpret_cast<int*>(rec) + kAnalysisExtentWord + t;
        if ((t & 1) == 0)
            atomicMin(word, extents[t]);
        else
            atomicMax(word, extents[t]);
    }
}

// Level 0 of the alpha pyramid: the glass's alpha channel.
VOREL_KERNEL(VorelAlphaMipInitCUDA) {
    int x, y;
    if (!PixelOf1D(w, h, &x, &y)) return;
    dst[PixelIndex(x, y, w)] = src[PixelIndex(x, y, pitch)].w;
}

// The next level: each value the mean of those of its up to four source
// values that lie inside the source.
VOREL_KERNEL(VorelAlphaMipDownCUDA) {
    int x, y;
    if (!PixelOf1D(dw, dh, &x, &y)) return;
    float sum = 0.0f;
    int count = 0;
    for (int k = 0; k < 4; ++k) {
        const long long sx = 2LL * x + (k & 1), sy = 2LL * y + (k >> 1);
        if (sx < sw && sy < sh) {
            sum += src[sy * sw + sx];
            ++count;
        }
    }
    dst[PixelIndex(x, y, dw)] = count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

// The coverage ring slope of each glass pixel, as the processor's local lens
// takes it, with the ring scaled to the frame: the interior test and the
// two-scale gradient read the glass, the ring taps the alpha plane when there
// is one. Stored as it is (sx, sy); flat interiors and empty rings store 0.
VOREL_KERNEL(VorelGradNormalCUDA) {
    int x, y;
    if (!PixelOf1D(w, h, &x, &y)) return;
    const Float4Coverage image{glass, w, h, pitch};
    const int32_t R = GradRingRadius(isLiquid, thickness, smoothness, ratio);
    const int32_t N = GradRingCount(quality, ratio);
    const float blend = isLiquid != 0 ? 0.0f : 0.48f * smoothness;
    const float own = image.Raw(x, y);
    const RingSlopeOf<float> s =
        alphaPlane != nullptr
            ? CoverageRingSlope(image, FloatPlaneCoverage{alphaPlane, w, h}, x, y, own, R, N, blend, cutSides)
            : CoverageRingSlope(image, image, x, y, own, R, N, blend, cutSides);
    float2 out;
    out.x = s.x;
    out.y = s.y;
    normals[PixelIndex(x, y, w)] = out;
}

// A float2 field read bilinearly at (px, py) clamped to the field.
VOREL_DEVICE float2 Float2Bilinear(const float2* f, int w, int h, float px, float py) {
    const float* values = reinterpret_cast<const float*>(f);
    float2 r;
    r.x = ClampedBilinear(values, w, h, 2, 0, px, py);
    r.y = ClampedBilinear(values, w, h, 2, 1, px, py);
    return r;
}

// Smooths each slope along the contour (across its own direction): n taps
// each way weighted 1/(s + 1), mixed in by k.
VOREL_KERNEL(VorelGradTangSmoothCUDA) {
    int x, y;
    if (!PixelOf1D(w, h, &x, &y)) return;
    const float2 g = src[PixelIndex(x, y, w)];
    const float len = sqrtf(g.x * g.x + g.y * g.y);
    if (n < 1 || !(k > 0.0f) || !(len >= 0.00001f)) {
        dst[PixelIndex(x, y, w)] = g;
        return;
    }
    const float tx = -g.y / len, ty = g.x / len;
    float sx = g.x, sy = g.y, weight = 1.0f;
    for (int s = 1; s <= n; ++s) {
        const float2 p = Float2Bilinear(src, w, h, x + s * tx, y + s * ty);
        const float2 q = Float2Bilinear(src, w, h, x - s * tx, y - s * ty);
        const float d = static_cast<float>(s + 1);
        sx += (p.x + q.x) / d;
        sy += (p.y + q.y) / d;
        weight += 2.0f / d;
    }
    float2 out;
    out.x = g.x + k * (sx / weight - g.x);
    out.y = g.y + k * (sy / weight - g.y);
    dst[PixelIndex(x, y, w)] = out;
}
