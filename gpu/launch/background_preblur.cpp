/*
 * Blurs the background at three strengths on the GPU, for frosted glass to read, and keeps the
 * result in the device state for reuse. PreblurBackground drives it: PreblurBudget measures how
 * wide a blur the settings call for, PreblurWanted decides whether it is worth doing, and
 * PreblurSigma turns the budget into a Gaussian width in background pixels. The buffers are then
 * secured, the background is hashed, and the blur runs only when that hash differs from the one
 * stored with the levels.
 */
#include "gpu/launch/background_preblur.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "fields/three_box_radii.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"

namespace {

constexpr int kLevels = 3;
constexpr int32_t kLiquidMode = 1;

// The levels and their scratch, made together: a new level buffer brings a
// new scratch, and losing either loses both.
bool EnsureLevels(GpuDeviceState* s, uint64_t pixels) {
    // Three levels of 16-byte float4 pixels lie back to back, hence 48 bytes a pixel; the scratch
    // needs one level only.
    const uint64_t bytes = 48u * pixels;
    if (s->preblurLevels != 0 && s->preblurTemp != 0 && KeepsBuffer(s->preblurBytes, bytes)) return true;
    ReleaseDeviceBuffer(&s->preblurLevels, &s->preblurBytes);
    ReleaseDeviceBuffer(&s->preblurTemp, nullptr);
    // New buffers hold no blurred image yet, so the old key must not match them.
    s->preblurKey = 0;
    if (EnsureDeviceBuffer(&s->preblurLevels, &s->preblurBytes, bytes) == 0) return false;
    CUdeviceptr temp = 0;
    if (g_cudaTable.cuMemAlloc(&temp, 16u * pixels) != CUDA_SUCCESS || temp == 0) {
        ReleaseDeviceBuffer(&s->preblurLevels, &s->preblurBytes);
        return false;
    }
    s->preblurTemp = temp;
    return true;
}

// The background's identity for reuse: its row signatures hashed with the
// size, mode and sigma; 0 when it cannot be known.
uint64_t BackgroundKey(GpuDeviceState* s, CUstream stream, const GpuRenderArgs& a, float sigma) {
    const CudaDriverTable& t = g_cudaTable;
    if (ResolveKernel(s, "VorelBgSigCUDA", &s->kernels.bgSigKernel) == 0 || t.cuMemcpyDtoH == nullptr) return 0;
    const uint64_t bytes = 8u * static_cast<uint64_t>(a.bgH);
    // The signature buffer only grows; a smaller background uses the front of a larger one.
    if (s->bgSigBuffer != 0 && s->bgSigBytes < bytes) ReleaseDeviceBuffer(&s->bgSigBuffer, &s->bgSigBytes);
    if (s->bgSigBuffer == 0) {
        CUdeviceptr made = 0;
        if (t.cuMemAlloc(&made, bytes) != CUDA_SUCCESS || made == 0) return 0;
        s->bgSigBuffer = made;
        s->bgSigBytes = bytes;
    }
    CUdeviceptr src = a.background, out = s->bgSigBuffer;
    // The kernel takes the stride in floats, four to a pixel, not in pixels as bgPitch is.
    int32_t stride = a.bgPitch * 4, width = a.bgW, rows = a.bgH;
    void* params[] = {&src, &stride, &width, &rows, &out};
    if (LaunchKernel(s->kernels.bgSigKernel, Blocks1D(static_cast<uint64_t>(rows), 256), stream, params) !=
        CUDA_SUCCESS)
        return 0;
    std::vector<uint32_t> words(2u * static_cast<size_t>(rows));
    if (t.cuMemcpyDtoH(words.data(), out, bytes) != CUDA_SUCCESS) return 0;
    uint64_t h = kFnvOffsetBasis64;
    for (uint32_t w : words) h = FnvStep(h, w);
    const uint64_t shape = ((((static_cast<uint64_t>(static_cast<uint32_t>(width)) << 24) ^
                              static_cast<uint64_t>(static_cast<uint32_t>(rows)))
                             << 5) ^
                            static_cast<uint64_t>(static_cast<uint32_t>(a.distortMode)))
                           << 3;
    // Sigma enters by its bit pattern, so the slightest change of blur width makes a new key.
    const uint64_t key = h ^ shape ^ (uint64_t{std::bit_cast<uint32_t>(sigma)} * kFnvPrime64) ^ 3u;
    // Zero is kept for "unknown", so a hash that happens to be 0 becomes 1.
    return key == 0 ? 1 : key;
}

// Fills and blurs the three levels; false at the first failed launch.
bool Blur(GpuDeviceState* s, CUstream stream, const GpuRenderArgs& a, float sigma) {
    const GpuKernelHandles& k = s->kernels;
    CUdeviceptr src = a.background, temp = s->preblurTemp;
    int32_t pitch = a.bgPitch, w = a.bgW, h = a.bgH;
    const LaunchShape tiles = Tiles16(w, h);
    const uint64_t levelBytes = 16u * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    for (int i = 0; i < kLevels; ++i) {
        CUdeviceptr level = s->preblurLevels + static_cast<uint64_t>(i) * levelBytes;
        void* fill[] = {&src, &pitch, &level, &w, &h};
        if (LaunchKernel(k.bgBlurFillKernel, tiles, stream, fill) != CUDA_SUCCESS) return false;
        // Each level has a quarter of the sigma before it: 16 gives 16, 4 and 1.
        const double sigmaI = static_cast<double>(sigma) * std::pow(0.25, i);
        // Below half a pixel the level stays the plain copy just filled in; written this way
        // round, the test also skips a NaN.
        if (!(sigmaI >= 0.5)) continue;
        const ThreeBoxRadii boxes = ThreeBoxRadiiFor(sigmaI);
        // Across writes to the scratch and down writes back, so each radius starts from the last
        // result and the image ends in the level itself.
        for (int32_t radius : boxes.radius) {
            void* across[] = {&level, &temp, &w, &h, &radius};
            void* down[] = {&temp, &level, &w, &h, &radius};
            if (LaunchKernel(k.bgBlurHKernel, tiles, stream, across) != CUDA_SUCCESS ||
                LaunchKernel(k.bgBlurVKernel, tiles, stream, down) != CUDA_SUCCESS)
                return false;
        }
    }
    return true;
}

}  // namespace

// The widest of the thickness, roughness and blur terms, held to 0.9 of the larger half size. At
// pixel scale 1, glassBlur 0.5 gives 0.25 * 106 = 26.5, roughness 0.1 gives 12 and thickness 1
// gives 14; with half sizes 100 and 50 the limit is 90, so the budget is 26.5.
double PreblurBudget(const GpuRenderArgs& a) {
    const double s = a.pixelScale > 0.0001f ? static_cast<double>(a.pixelScale) : 1.0;
    const double glassBlur = std::clamp(static_cast<double>(a.glassBlur), 0.0, 1.0);
    double g = glassBlur * glassBlur * 106.0 * s;
    if (a.edgeRefractionBlur > 0.001f && a.edgeRefractionWidth > 0.5f) {
        const double e = std::min(static_cast<double>(a.edgeRefractionBlur), 1.0);
        // Edge blur adds to the glass blur instead of competing with it: 0.5 for both makes 53 at
        // scale 1.
        g += e * e * 106.0 * s;
    }
    const double r = a.roughness > 0.01f ? static_cast<double>(a.roughness) * 60.0 * 2.0 * s : 0.0;
    const double t = static_cast<double>(a.thickness) * 14.0 * s;
    const double reach = 0.9 * std::max(static_cast<double>(a.halfW), static_cast<double>(a.halfH));
    return std::min(reach, std::max({t, r, g}));
}

// Liquid mode divides the budget by sqrt(4), so 26.5 becomes 13.25; other modes divide by
// sqrt(5.6), which gives about 11.2.
float PreblurSigma(const GpuRenderArgs& a, double budget) {
    const double e = a.distortMode == kLiquidMode ? 2.0 : 2.8;
    double sigma = budget / std::sqrt(2.0 * e);
    if (a.bgMapOn != 0) {
        const double c = std::sqrt(static_cast<double>(a.bgAffine1) * a.bgAffine1 +
                                   static_cast<double>(a.bgAffine3) * a.bgAffine3);
        // A mapping scale of 2 doubles sigma; a degenerate or huge scale is ignored and leaves
        // sigma as it was.
        if (c > 0.001 && c < 1000.0) sigma *= c;
    } else if (a.superInv > 0.0f && a.superInv < 1.0f) {
        // The budget is in the frame's pixels; a supersampled frame's are
        // finer than the background's, which the mapping above would count.
        sigma *= static_cast<double>(a.superInv);
    }
    return static_cast<float>(sigma);
}

// Some blur setting must be on, because thickness alone can raise the budget past 2.
bool PreblurWanted(const GpuRenderArgs& a, double budget) {
    const bool asked = (a.edgeRefractionBlur > 0.001f && a.edgeRefractionWidth > 0.5f) ||
                       std::max(a.glassBlur, 0.0f) > 0.001f || a.roughness > 0.01f;
    return asked && budget >= 2.0 && a.background != 0 && a.bgW > 0 && a.bgH > 0 && a.bgPitch >= a.bgW &&
           static_cast<uint64_t>(a.bgW) * static_cast<uint64_t>(a.bgH) <= kPreblurMaxPixels;
}

// A zero address with a zero radius means no levels are available. EnsureLevels has to run before
// the key comparison, since it clears the stored key when it replaces the buffers.
PreblurLevels PreblurBackground(GpuDeviceState* s, CUstream stream, const GpuRenderArgs& a) {
    const double budget = PreblurBudget(a);
    if (s == nullptr || !PreblurWanted(a, budget)) return PreblurLevels{0, 0.0f};
    const float sigma = PreblurSigma(a, budget);
    GpuKernelHandles& k = s->kernels;
    ResolveKernel(s, "VorelBgBlurFillCUDA", &k.bgBlurFillKernel);
    ResolveKernel(s, "VorelBgBlurHCUDA", &k.bgBlurHKernel);
    ResolveKernel(s, "VorelBgBlurVCUDA", &k.bgBlurVKernel);
    const uint64_t pixels = static_cast<uint64_t>(a.bgW) * static_cast<uint64_t>(a.bgH);
    if (!EnsureLevels(s, pixels) || k.bgBlurFillKernel == 0 || k.bgBlurHKernel == 0 || k.bgBlurVKernel == 0)
        return PreblurLevels{0, 0.0f};
    uint64_t key = BackgroundKey(s, stream, a, sigma);
    if (key != 0 && key == s->preblurKey) return PreblurLevels{s->preblurLevels, static_cast<float>(budget)};
    // A failed blur may already have overwritten some levels, so the key of their former content
    // has to go too.
    const bool blurred = Blur(s, stream, a, sigma);
    // Without a signature the levels serve this frame only.
    s->preblurKey = blurred ? key : 0;
    // Waits for the queued blur passes to finish before the levels are handed out.
    if (g_cudaTable.cuStreamSynchronize != nullptr) g_cudaTable.cuStreamSynchronize(stream);
    if (!blurred) return PreblurLevels{0, 0.0f};
    return PreblurLevels{s->preblurLevels, static_cast<float>(budget)};
}
