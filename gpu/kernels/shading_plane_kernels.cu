// Planes drawn ahead of the main kernel by the processor shading's own stages:
// the drop-shadow coverage of every output pixel, the blurred studio light map
// and the bump layer on the glass's grid. Each calls the very functions the
// processor calls for it, so a plane holds what the processor would compute
// there.
#include <cmath>

#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "gpu/kernels/block_record.h"
#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/kernel_pixels.h"
#include "gpu/kernels/kernel_worlds.h"
#include "gpu/kernels/main_kernel_settings.h"
#include "resources/studio_maps.h"
#include "shading/backdrop_samplers.h"
#include "shading/soft_shadow.h"
#include "shading/studio_environment.h"

// The studio bake's table: five blur levels of a 256 x 256 grid of directions.
#define VOREL_STUDIO_LUT_SIDE 256
#define VOREL_STUDIO_LUT_LEVELS 5

#if !defined(__CUDACC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

namespace shadow_plane_detail {

// What every thread of a launch shades with: unpacked once per block into the
// block's shared memory by its first thread, as the main kernel does. The
// plan of the shadow alpha within (whether the processor reads a pre-blurred
// plane and how wide) is made in double, as the processor makes it, since it
// decides which read the shading takes; once per block, not per pixel.
struct BlockShadow {
    RenderSettingsOf<float> rs;
    PF_EffectWorld glass;
    ShadowReachOf<float> reach;
};

}  // namespace shadow_plane_detail

// The soft drop-shadow coverage (0..1) of each output pixel outside the
// glass, as the main kernel's shading gathers it there: the frame's reach,
// the shadow alpha the launch built where the processor builds one, and the
// soft-alpha read seeded by the output pixel. The shadow draws 0.8 of it and
// the caustics gate on twice it. At half resolution plane pixel (x, y) is
// output pixel (2x, 2y). The field and lens grid are passed but not read: the
// per-shape core under a Liquid Glass shadow is left to the main kernel,
// which reads the plane only for the frame's own reach.
VOREL_KERNEL(VorelShadowPlaneCUDA) {
    using shadow_plane_detail::BlockShadow;
    if (out == nullptr) return;  // the whole launch
    VOREL_SHARED(BlockRecordBytes<BlockShadow>, shared, 1);
    const BlockShadow& block = MakeBlockRecord(shared, [&](BlockShadow* made) {
        made->glass = ImageWorld(glass, gw, gh, gp);
        RenderSettingsOf<float>& rs = made->rs;
        const ShadowAlphaPlan plan = RestoreShadowSettings(
            ShadowKernelValues{thickness, spread, shadowDist, lightAngle, quality, pxScale, dropShadow,
                               causticsIntensity, smoothness, inflate, field != nullptr && fw > 0 && fh > 0},
            &rs);
        rs.glassWorld = &made->glass;
        rs.glassFormat = kPixelBgraFloat;
        rs.glassWidth = gw;
        rs.glassHeight = gh;
        TakeShadowAlpha(shadowAlpha, shadowAlphaW, shadowAlphaH, shadowAlphaPad, plan, &rs);
        made->reach = FrameShadowReach(rs);
    });
    const int planeH = half != 0 ? static_cast<int>((static_cast<long long>(oh) + 1) / 2) : oh;
    int x = 0, y = 0;
    if (!PixelOf2D(outW, planeH, &x, &y)) return;
    const int step = half != 0 ? 2 : 1;
    const int px = x * step, py = y * step;
    const long long gx = static_cast<long long>(px) - ox, gy = static_cast<long long>(py) - oy;
    out[PixelIndex(x, y, outW)] = OutsideShadowAlpha(block.rs, block.reach, static_cast<int32_t>(gx),
                                                     static_cast<int32_t>(gy), px, py);
}

// The blurred studio table: entry (k, y, x) is the soft studio read of the
// direction (x·range/255 − range/2, y·range/255 − range/2) with blur k·blurStep
// (spherical mapping, High quality taps seeded by (x, y)), stored as
// (r, g, b, 0). One thread per direction writes its five levels. It shades in
// float; the only doubles in its code are the maths library's, whose sine and
// cosine reduce an argument beyond about 10^5 with a double product, which the
// studio's angles never reach.
VOREL_KERNEL(VorelStudioLutBakeCUDA) {
    int x = 0, y = 0;
    if (out == nullptr || !PixelOf2D(VOREL_STUDIO_LUT_SIDE, VOREL_STUDIO_LUT_SIDE, &x, &y)) return;
    RenderSettingsOf<float> rs{};
    rs.studioMap = studio != nullptr && studioW == kStudioMapWidth && studioH == kStudioMapHeight
                       ? studio
                       : nullptr;
    rs.studioLight = light;
    rs.studioContrast = contrast;
    rs.studioBrightness = brightness;
    rs.studioVariation = variation;
    rs.studioPanU = panU;
    rs.studioPanV = panV;
    rs.qualityFactor = 1.0f;
    rs.envFlat = 0;
    const float u = x * range / 255.0f - 0.5f * range, v = y * range / 255.0f - 0.5f * range;
    for (int k = 0; k < VOREL_STUDIO_LUT_LEVELS; ++k) {
        const RgbOf<float> c = SampleStudioSoft(rs, u, v, rotation, k * blurStep, x, y);
        out[(static_cast<long long>(k) * VOREL_STUDIO_LUT_SIDE + y) * VOREL_STUDIO_LUT_SIDE + x] =
            MakeFloat4(c.r, c.g, c.b, 0.0f);
    }
}

// dst(x, y) = the bump layer read at (a x + c y + e, b x + d y + f) through
// the processor's edge-extended sampler, opaque: the layer's border carries on
// past it as on the processor's warp, where taps of 0 outside the layer would
// make its edge a cliff the bump draws across the glass. Float4 B G R A, as
// the main kernel reads its bump image.
VOREL_KERNEL(VorelBumpWarpCUDA) {
    int x = 0, y = 0;
    if (!PixelOf1D(dw, dh, &x, &y)) return;
    const PF_EffectWorld layer = ImageWorld(src, sw, sh, sp);
    const RgbOf<float> rgb =
        SampleBilinearExtended<float>(&layer, kPixelBgraFloat, a * x + c * y + e, b * x + d * y + f);
    dst[PixelIndex(x, y, dp)] = MakeFloat4(rgb.b, rgb.g, rgb.r, 1.0f);
}

#if !defined(__CUDACC__)
#pragma GCC diagnostic pop
#endif
