/*
 * Serves the shadow plane from the device state through two gates. The first compares the frame's
 * values and plane size with those of the last plane drawn and, on a match, answers 1 without a
 * launch. Otherwise a hash of the inputs must equal the hash left by the frame before, or the call
 * stores the new hash and answers 0. The recorded values, size and valid flag are set only after a
 * launch succeeds.
 */
#include "gpu/launch/shadow_plane.h"

#include <bit>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/launch/launch_shape.h"

namespace {

// The frame values a drawn plane depends on, in the order they are hashed.
struct ShadowValues {
    // The counts 13 and 3 recur in the loops of SameValues and LaunchShadowPlane and must fit the
    // arrays in the device state; a value added here has to be added in all of them.
    float f[13];
    int32_t i[3];
};

ShadowValues ValuesOf(const GpuRenderArgs& a, float inflate) {
    return ShadowValues{{a.thickness, a.shadowSpread, a.shadowDistance, a.lightAngle, a.qualityFactor, inflate,
                         a.pixelScale, a.dropShadow, a.causticsIntensity, a.shapeCx, a.shapeCy, a.halfW, a.halfH},
                        {a.glassOffsetX, a.glassOffsetY, a.hostLowQuality}};
}

// Floats compare by value while KeyOf hashes their bits. A NaN equals nothing, so a plane drawn
// with one is redrawn each time instead of kept; 0 and -0 are equal here but give different keys.
bool SameValues(const GpuDeviceState& s, const ShadowValues& v) {
    for (int k = 0; k < 13; ++k)
        if (!(s.shadowParams[k] == v.f[k])) return false;
    for (int k = 0; k < 3; ++k)
        if (s.shadowIntParams[k] != v.i[k]) return false;
    return true;
}

uint64_t KeyOf(const ShadowValues& v, int32_t e, int32_t f, uint64_t fieldGeneration) {
    uint64_t h = kFnvOffsetBasis64;
    for (float x : v.f) h = FnvStep(h, std::bit_cast<uint32_t>(x));
    for (int32_t x : v.i) h = FnvStep(h, static_cast<uint32_t>(x));
    h = FnvStep(h, static_cast<uint32_t>(e));
    h = FnvStep(h, static_cast<uint32_t>(f));
    return FnvStep(h, fieldGeneration);
}

// Halves rounding up, so 1081 gives 541 and 1 stays 1; the sum is taken in 64 bits because n + 1
// could overflow.
int32_t HalfOf(int32_t n, bool half) { return half ? static_cast<int32_t>((static_cast<int64_t>(n) + 1) / 2) : n; }

int32_t Decline(GpuDeviceState* s) {
    s->shadowValid = 0;
    return 0;
}

}  // namespace

int32_t LaunchShadowPlane(GpuDeviceState* s, CUstream stream, const GpuRenderArgs* args,
                          const ShadowPlaneInputs& in) {
    if (s == nullptr || args == nullptr || EnsureModule(s) == 0 || g_cudaTable.cuLaunchKernel == nullptr ||
        g_cudaTable.cuMemAlloc == nullptr)
        return 0;
    const GpuRenderArgs& a = *args;
    // Written as negated comparisons so that a NaN strength counts as off.
    if (!(a.dropShadow > 0.001f) && !(a.causticsIntensity > 0.001f)) return Decline(s);
    if (ResolveKernel(s, "VorelShadowPlaneCUDA", &s->kernels.shadowPlaneKernel) == 0) return 0;
    int32_t e = HalfOf(a.outW, a.hostLowQuality != 0), f = HalfOf(a.outH, a.hostLowQuality != 0);
    if (e < 1 || f < 1) return 0;
    const uint64_t bytes = static_cast<uint64_t>(e) * static_cast<uint64_t>(f) * 4u;
    if (bytes > kShadowPlaneCapBytes) return Decline(s);
    const uint64_t before = s->shadowPlane, beforeBytes = s->shadowPlaneBytes;
    if (EnsureDeviceBuffer(&s->shadowPlane, &s->shadowPlaneBytes, bytes) == 0) return Decline(s);
    // A new allocation holds no drawn plane. The size is compared as well because a replacement
    // buffer may come back at the old address.
    if (s->shadowPlane != before || s->shadowPlaneBytes != beforeBytes) s->shadowValid = 0;

    const ShadowValues v = ValuesOf(a, in.inflate);
    if (s->shadowValid != 0 && e == s->shadowW && f == s->shadowH && SameValues(*s, v)) return 1;
    const uint64_t key = KeyOf(v, e, f, s->fieldGeneration);
    // For inputs A, A, B, A, A the second frame draws, B clears the flag, the fourth meets B's key
    // and declines, and the fifth draws again.
    if (key != s->shadowKey) {
        // Inputs still moving: the main kernel draws the shadow itself until
        // two frames agree.
        s->shadowKey = key;
        return Decline(s);
    }
    s->shadowKey = s->shadowRenderedKey = key;
    // The parameter array holds non-const pointers, so the caller's const record is copied.
    GpuRenderArgs c = a;
    CUdeviceptr alpha = in.shadowAlpha, plane = s->shadowPlane, dome = in.dome, grid = in.lensGrid;
    int32_t alphaW = in.shadowAlphaW, alphaH = in.shadowAlphaH, alphaPad = in.shadowAlphaPad;
    float inflate = in.inflate, cell = in.lensCell;
    int32_t lensOn = (a.mask & 0x80) != 0 ? 1 : 0, cols = in.lensCols, rows = in.lensRows;
    void* params[] = {&c.glass, &c.glassW, &c.glassH, &c.glassPitch, &c.outW, &c.outH, &c.glassOffsetX,
                      &c.glassOffsetY, &c.hostLowQuality, &c.thickness, &c.shadowSpread, &c.pixelScale,
                      &c.shadowDistance, &inflate, &c.lightAngle, &c.qualityFactor, &c.shapeCx, &c.shapeCy,
                      &c.halfW, &c.halfH, &c.dropShadow, &c.causticsIntensity, &alpha, &alphaW, &alphaH, &alphaPad,
                      &plane, &e, &dome, &c.fieldW, &c.fieldH, &c.smoothness, &lensOn, &grid, &cols, &rows,
                      &cell};
    // Catches only a wrong number of entries; their order and types must be matched to the kernel
    // by hand.
    static_assert(sizeof params / sizeof params[0] == 37);
    if (LaunchKernel(s->kernels.shadowPlaneKernel, Tiles16(e, f), stream, params) != CUDA_SUCCESS)
        return Decline(s);
    s->shadowW = e;
    s->shadowH = f;
    for (int k = 0; k < 13; ++k) s->shadowParams[k] = v.f[k];
    for (int k = 0; k < 3; ++k) s->shadowIntParams[k] = v.i[k];
    s->shadowValid = 1;
    return 1;
}
