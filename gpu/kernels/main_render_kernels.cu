// The planes the main render prepares before its per-pixel kernel: the
// background's row signatures and pre-blur levels, the floored glass, the
// caustics plane, the shadow alpha and the lens grid.
#include "common/pixel_format.h"
#include "fields/caustics_plane_math.h"
#include "fields/fractional_box.h"
#include "fields/shadow_alpha.h"
#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/kernel_worlds.h"
#include "shading/field_reads.h"

// The golden-ratio step that spreads the words of a row signature.
#define VOREL_SIG_STEP 0x61C8864Fu

// One thread per row: a weighted sum and an FNV-style hash of the row's
// 4·width words (at least one), all modulo 2^32. Any change of a word changes
// the hash; the sum guards the rare hash collision.
VOREL_KERNEL(VorelBgSigCUDA) {
    const long long r = GlobalIndex1D();
    if (r >= rows || r < 0) return;
    const long long count = 4ll * width > 1 ? 4ll * width : 1;
    const unsigned int* row = src + r * static_cast<long long>(stride);
    unsigned int sum = 0u, hash = 0x811C9DC5u;
    for (long long k = 0; k < count; ++k) {
        const unsigned int w = row[k];
        sum += w * (1u - static_cast<unsigned int>(k) * VOREL_SIG_STEP);
        const unsigned int mixed = (hash ^ w) * 16777619u;
        hash = (mixed << 13) | (mixed >> 19);
    }
    out[2 * r] = sum - static_cast<unsigned int>(r) * VOREL_SIG_STEP;
    out[2 * r + 1] = hash;
}

// Level 0 of the pre-blur: colour channels 0 and 2 swapped, alpha 1.
VOREL_KERNEL(VorelBgBlurFillCUDA) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= w || y >= h) return;
    const float4 p = src[static_cast<long long>(y) * srcPitch + x];
    float4 q;
    q.x = p.z;
    q.y = p.y;
    q.z = p.x;
    q.w = 1.0f;
    dst[static_cast<long long>(y) * w + x] = q;
}

// The box of radius r around one pixel, dx and dy its step: the window is cut
// at the plane's edges while the divisor stays 2r + 1.
VOREL_DEVICE float4 BoxAt(const float4* src, int w, int h, int x, int y, int r, int dx, int dy) {
    const int len = dx != 0 ? w : h, at = dx != 0 ? x : y;
    const int lo = at - r > 0 ? at - r : 0, hi = at + r < len - 1 ? at + r : len - 1;
    float sx = 0.0f, sy = 0.0f, sz = 0.0f, sw = 0.0f;
    for (int k = lo; k <= hi; ++k) {
        const float4 p = src[static_cast<long long>(dy != 0 ? k : y) * w + (dx != 0 ? k : x)];
        sx += p.x;
        sy += p.y;
        sz += p.z;
        sw += p.w;
    }
    const float n = static_cast<float>(2 * r + 1);
    float4 q;
    q.x = sx / n;
    q.y = sy / n;
    q.z = sz / n;
    q.w = sw / n;
    return q;
}

VOREL_KERNEL(VorelBgBlurHCUDA) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= w || y >= h || r < 0) return;
    dst[static_cast<long long>(y) * w + x] = BoxAt(src, w, h, x, y, r, 1, 0);
}

VOREL_KERNEL(VorelBgBlurVCUDA) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= w || y >= h || r < 0) return;
    dst[static_cast<long long>(y) * w + x] = BoxAt(src, w, h, x, y, r, 0, 1);
}

// The padded rising mask: the dome value's rise toward its height radius, 0
// in the padding.
VOREL_KERNEL(VorelCausInitCUDA) {
    const long long i = GlobalIndex1D();
    if (ow <= 0 || i >= static_cast<long long>(ow) * oh) return;
    const long long x = i % ow - pad, y = i / ow - pad;
    float v = 0.0f;
    if (x >= 0 && y >= 0 && x < w && y < h && radius > 0.0f)
        v = CausticsRise(field[y * w + x], radius, power);
    out[i] = v;
}

// One thread per row (column) of a fractional box pass, as the processor's
// caustics blur it; a radius below 0.001 copies. The pass stays in double on
// the device: its window is a running sum carried along the whole line (taps
// added at one end, taken off at the other), which in float drifts over a
// line of thousands of pixels, and it is the processor's own arithmetic, so
// the shadow alpha these passes blur equals the processor's.
VOREL_DEVICE void CausticsBlurLine(const float* src, float* dst, long long len, long long stride, int w, int h,
                                   float r) {
    if (!(r >= 0.001f)) {
        for (long long k = 0; k < len; ++k) dst[k * stride] = src[k * stride];
        return;
    }
    FractionalBoxLine(src, dst, len, stride, FractionalBoxFor(r, w > h ? w : h));
}

VOREL_KERNEL(VorelCausBlurHCUDA) {
    const long long y = GlobalIndex1D();
    if (y >= h || w <= 0) return;
    CausticsBlurLine(src + y * w, dst + y * w, w, 1, w, h, r);
}

VOREL_KERNEL(VorelCausBlurVCUDA) {
    const long long x = GlobalIndex1D();
    if (x >= w || h <= 0) return;
    CausticsBlurLine(src + x, dst + x, h, w, w, h, r);
}

// The shadow alpha before its blur: the glass coverage at each pixel's corner
// point, as the processor's field builder takes it, in a plane padded by pad
// zeros on every side. The caustics blur passes then blur it as the processor
// blurs its own.
VOREL_KERNEL(VorelShadowAlphaCUDA) {
    const long long i = GlobalIndex1D();
    if (pw <= 0 || i >= static_cast<long long>(pw) * ph) return;
    const long long x = i % pw - pad, y = i / pw - pad;
    float v = 0.0f;
    if (x >= 0 && y >= 0 && x < w && y < h) {
        const PF_EffectWorld world = ImageWorld(glass, w, h, pitch);
        if (world.data != nullptr) v = ShadowCornerCoverage<float>(&world, kPixelBgraFloat, x, y);
    }
    out[i] = v;
}

// A faint plane lifted so its brightest sample reaches 1, at most twelvefold.
VOREL_KERNEL(VorelCausNormCUDA) {
    const long long i = GlobalIndex1D();
    if (i >= n) return;
    const float gain = CausticsGain<float>(*maxp);
    if (gain != 0.0f) buf[i] = CausticsLifted(buf[i], gain);
}

// Field values at or above this are unreached and bound nothing.
#define VOREL_LENS_UNREACHED 1e8f
#define VOREL_LENS_ROUNDS 24

VOREL_DEVICE float LensField(const float* field, int w, int h, float x, float y) {
    return SampleFloatMapBilinear(field, w, h, x, y);
}

// How far from (cx, cy) along (dx, dy) the field stays inside the shape, in
// whole pixels; -1 when the walk meets an unreached value.
VOREL_DEVICE float LensReach(const float* field, int w, int h, float cx, float cy, int dx, int dy) {
    const int limit = w > h ? w : h;
    for (int k = 1; k <= limit; ++k) {
        const float x = cx + static_cast<float>(k * dx), y = cy + static_cast<float>(k * dy);
        if (x < 0.0f || y < 0.0f || x > static_cast<float>(w - 1) || y > static_cast<float>(h - 1))
            return static_cast<float>(k - 1);
        const float v = LensField(field, w, h, x, y);
        if (v >= VOREL_LENS_UNREACHED) return -1.0f;
        if (!(v > 0.0f)) return static_cast<float>(k - 1);
    }
    return static_cast<float>(limit);
}

// Per node: the local lens that holds it, found by climbing the field to its
// crest; (centre x, centre y, radius, 1), or zeros outside the shape or for a
// lens of radius 1 or less. The field and the grid are single precision, and
// so is the climb.
VOREL_KERNEL(VorelLensGridCUDA) {
    // The glass image comes along in the launch; the field alone tells
    // inside from outside.
    (void)image;
    (void)iw;
    (void)ih;
    (void)ip;
    const long long i = GlobalIndex1D();
    if (gw <= 0 || i >= static_cast<long long>(gw) * gh) return;
    float4 node;
    node.x = node.y = node.z = node.w = 0.0f;
    float px = static_cast<float>(i % gw) * cell, py = static_cast<float>(i / gw) * cell;
    float d = -1.0f;
    if (field != nullptr && w > 0 && h > 0 && px <= static_cast<float>(w - 1) && py <= static_cast<float>(h - 1))
        d = LensField(field, w, h, px, py);
    if (!(d > 0.0f) || d >= VOREL_LENS_UNREACHED) {
        grid[i] = node;
        return;
    }
    float step = d / 2.0f > 2.0f ? d / 2.0f : 2.0f;
    for (int round = 0; round < VOREL_LENS_ROUNDS && step >= 0.25f; ++round) {
        const float gx = (LensField(field, w, h, px + 1.0f, py) - LensField(field, w, h, px - 1.0f, py)) * 0.5f;
        const float gy = (LensField(field, w, h, px, py + 1.0f) - LensField(field, w, h, px, py - 1.0f)) * 0.5f;
        const float len = sqrtf(gx * gx + gy * gy);
        if (!(len >= 0.00001f)) {
            step *= 0.5f;
            continue;
        }
        const float qx = px + step * gx / len, qy = py + step * gy / len;
        const float v = LensField(field, w, h, qx, qy);
        if (v > d && v < VOREL_LENS_UNREACHED) {
            px = qx;
            py = qy;
            d = v;
        } else {
            step *= 0.5f;
        }
    }
    const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    float radius = -1.0f;
    for (int k = 0; k < 4; ++k) {
        const float reach = LensReach(field, w, h, px, py, dirs[k][0], dirs[k][1]);
        if (reach >= 0.0f && (radius < 0.0f || reach < radius)) radius = reach;
    }
    if (radius > 1.0f) {
        node.x = px;
        node.y = py;
        node.z = radius;
        node.w = 1.0f;
    }
    grid[i] = node;
}
