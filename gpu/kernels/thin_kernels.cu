// Thin-feature refinement of the dome: the groove masks (binary dilation,
// box maximum, mask combinations, the open border), the ridge walk, the thin
// count, the per-pixel target radius and the blend between levels. The
// per-pixel steps are those of the processor field (fields/thin_pixel.h).
#include "gpu/kernels/kernel_lang.h"
#include "fields/thin_pixel.h"

// The ridge walk's rise that keeps it going and the share of the value reached
// that the next step takes.
#define VOREL_THIN_WALK_RISE 0.1f
#define VOREL_THIN_WALK_DECAY 0.8f

// dst = 1 where any src above 0 lies within r along the line (samples past
// its ends count as 0), else 0: a running count of the window.
VOREL_DEVICE void DilateBinLine(const float* src, float* dst, long long n, long long stride, long long r) {
    if (r < 0) r = 0;
    if (r > n) r = n;  // a wider window covers nothing more
    long long count = 0;
    for (long long k = 0; k <= r && k < n; ++k) count += src[k * stride] > 0.0f ? 1 : 0;
    for (long long x = 0; x < n; ++x) {
        dst[x * stride] = count > 0 ? 1.0f : 0.0f;
        const long long enter = x + r + 1;
        const long long leave = x - r;
        if (enter < n) count += src[enter * stride] > 0.0f ? 1 : 0;
        if (leave >= 0) count -= src[leave * stride] > 0.0f ? 1 : 0;
    }
}

// dst = the largest src within r along the line, clamped to it, never below 0.
VOREL_DEVICE void MaxFiltLine(const float* src, float* dst, long long n, long long stride, long long r) {
    if (r < 0) r = 0;
    for (long long x = 0; x < n; ++x) {
        const long long lo = x - r > 0 ? x - r : 0;
        const long long hi = x + r < n - 1 ? x + r : n - 1;
        float m = 0.0f;
        for (long long k = lo; k <= hi; ++k) {
            const float v = src[k * stride];
            if (v > m) m = v;
        }
        dst[x * stride] = m;
    }
}

VOREL_KERNEL(VorelDilateBinHCUDA) {
    PlaneLine l;
    if (ThreadLine(true, w, h, &l)) DilateBinLine(src + l.start, dst + l.start, l.length, l.stride, r);
}

VOREL_KERNEL(VorelDilateBinVCUDA) {
    PlaneLine l;
    if (ThreadLine(false, w, h, &l)) DilateBinLine(src + l.start, dst + l.start, l.length, l.stride, r);
}

VOREL_KERNEL(VorelMaxFiltHCUDA) {
    PlaneLine l;
    if (ThreadLine(true, w, h, &l)) MaxFiltLine(src + l.start, dst + l.start, l.length, l.stride, r);
}

VOREL_KERNEL(VorelMaxFiltVCUDA) {
    PlaneLine l;
    if (ThreadLine(false, w, h, &l)) MaxFiltLine(src + l.start, dst + l.start, l.length, l.stride, r);
}

VOREL_KERNEL(VorelMaskComboCUDA) {
    const long long i = GlobalIndex1D();
    if (i < n) out[i] = MaskComboValue(a[i], b[i], out[i], mode);
}

// One thread per border position, in the order left column, right column,
// top row, bottom row: outside pixels there count as open outside.
VOREL_KERNEL(VorelMaskOpenBorderCUDA) {
    const long long i = GlobalIndex1D();
    if (w <= 0 || h <= 0 || i >= 2LL * (w + h)) return;
    long long x, y;
    if (i < h) {
        x = 0;
        y = i;
    } else if (i < 2LL * h) {
        x = w - 1;
        y = i - h;
    } else if (i < 2LL * h + w) {
        x = i - 2LL * h;
        y = 0;
    } else {
        x = i - 2LL * h - w;
        y = h - 1;
    }
    const long long at = y * w + x;
    if (inside[at] <= 0.0f) out[at] = 1.0f;
}

VOREL_KERNEL(VorelThinWalkTCUDA) {
    const long long i = GlobalIndex1D();
    if (w <= 0 || h <= 0 || i >= static_cast<long long>(w) * h) return;
    out[i] = ThinRidgeHeight(d, w, h, i % w, i / w, s0, n, VOREL_THIN_WALK_RISE, VOREL_THIN_WALK_DECAY);
}

// The walk with its rise and step share as parameters.
VOREL_KERNEL(VorelThinWalkCUDA) {
    const long long i = GlobalIndex1D();
    if (w <= 0 || h <= 0 || i >= static_cast<long long>(w) * h) return;
    out[i] = ThinRidgeHeight(d, w, h, i % w, i / w, s0, n, rise, decay);
}

// counter += 1 for every inside pixel whose radius b·scale is below 0.98 t.
VOREL_KERNEL(VorelThinCountCUDA) {
    const long long i = GlobalIndex1D();
    if (i < n && a[i] > 0.0f && b[i] * scale < 0.98f * t) atomicAdd(counter, 1.0f);
}

VOREL_KERNEL(VorelRtCUDA) {
    const long long i = GlobalIndex1D();
    if (i < n) out[i] = ThinTargetRadius(d[i], v[i], mask[i], scale, lo, hi);
}

VOREL_KERNEL(VorelRtCombineCUDA) {
    const long long i = GlobalIndex1D();
    if (i < n) out[i] = CombineRadius(a[i], b[i], c[i], fallback);
}

// out = the blend of the k levels L0 .. L(k-1) (radii R0 ..) and out itself
// (radius Rmax) at the smoothed radius d; pixels with d >= Rmax keep out.
VOREL_KERNEL(VorelMultiBlendCUDA) {
    const long long i = GlobalIndex1D();
    if (i >= n || k < 1) return;
    const float r = d[i];
    if (r >= Rmax) return;
    const int count = k < 4 ? k : 4;
    const float* levels[4] = {L0, L1, L2, L3};
    const float levelRadii[4] = {R0, R1, R2, R3};
    float values[5];
    float radii[5];
    float lnRadii[5];
    for (int j = 0; j < count; ++j) {
        values[j] = levels[j][i];
        radii[j] = levelRadii[j];
    }
    values[count] = out[i];
    radii[count] = Rmax;
    for (int j = 0; j <= count; ++j) lnRadii[j] = logf(radii[j]);
    out[i] = BlendThinLevels(r, values, radii, lnRadii, count);
}

// dome = (1 - w) dome + w other with w = weight clamped to [0, 1], where w > 0.
VOREL_KERNEL(VorelDomeBlendCUDA) {
    const long long i = GlobalIndex1D();
    if (i >= n) return;
    const float wt = weight[i] > 0.0f ? (weight[i] < 1.0f ? weight[i] : 1.0f) : 0.0f;
    if (wt > 0.0f) dome[i] = (1.0f - wt) * dome[i] + wt * other[i];
}
