#include "fields/shadow_alpha.h"

#include <algorithm>
#include <cmath>

#include "common/pixel_format.h"
#include "fields/field_alloc.h"
#include "fields/gauss_blur3_box.h"
#include "fields/scratch_planes.h"
#include "fields/shadow_extent.h"
#include "shading/pixel_access.h"

namespace {

constexpr double kMinExtent = 12.0;

// Coverage of one pixel; 0 outside the world. Host coverage that is NaN or
// infinite counts as 0, so the blur cannot spread it over the whole plane.
double PixelCoverage(const PF_EffectWorld* world, int32_t format, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= world->width || y >= world->height) return 0.0;
    const double a = WorldAlphaAt(world, format, static_cast<int32_t>(x), static_cast<int32_t>(y));
    return std::isfinite(a) ? a : 0.0;
}

// The coverage at the corner point (j + 1/2, i + 1/2) of the bilinear grid:
// the mean of the 2 x 2 pixels j..j + 1, i..i + 1.
float CornerCoverage(const PF_EffectWorld* world, int32_t format, int64_t j, int64_t i) {
    const double sum = PixelCoverage(world, format, j, i) + PixelCoverage(world, format, j + 1, i) +
                       PixelCoverage(world, format, j, i + 1) + PixelCoverage(world, format, j + 1, i + 1);
    return static_cast<float>(0.25 * sum);
}

}  // namespace

int32_t ShadowPlaneRadius(double extent) {
    const double d = std::trunc(0.469 * extent + 0.5);
    return static_cast<int32_t>(std::clamp(d, 1.0, 96.0));
}

void PrepareShadowAlpha(RenderSettings* settings, const PF_EffectWorld* glassWorld) {
    if (settings == nullptr) return;
    const ShadowRadii r =
        ShadowRadiiFor(settings->shadowSpread, settings->thickness, settings->pxs, settings->domeInflate);
    const bool wanted = settings->dropShadow > 0.001 || settings->causticsIntensity > 0.001;
    const bool wide = r.spread > 8.0 || r.blur > 14.0;
    if (!wanted || !wide) {
        ForgetShadowPlane(settings);
        return;
    }
    BuildShadowAlphaBlur(settings, glassWorld, ShadowBlurExtent(r.blur, r.spread));
}

void BuildShadowAlphaBlur(RenderSettings* settings, const PF_EffectWorld* glassWorld, double extent) {
    if (settings == nullptr) return;
    ForgetShadowPlane(settings);
    if (glassWorld == nullptr || glassWorld->data == nullptr || glassWorld->width <= 0 ||
        glassWorld->height <= 0 || settings->glassFormat == kPixelUnsupported || !(extent >= kMinExtent)) {
        return;
    }
    const int32_t d = ShadowPlaneRadius(extent);
    const int64_t pad = 3 * int64_t{d} + 2;
    const int64_t w = glassWorld->width, h = glassWorld->height;
    const int64_t W = w + 2 * pad, H = h + 2 * pad;
    if (W > INT32_MAX || H > INT32_MAX) return;
    float* plane = FieldAllocPlane<float>(W, H);
    float* scratch = FieldAllocPlane<float>(W, H);
    if (plane == nullptr || scratch == nullptr) {
        FieldFree(plane);
        FieldFree(scratch);
        return;
    }
    std::fill(plane, plane + W * H, 0.0f);
    const int32_t format = settings->glassFormat;
    for (int64_t i = 0; i < h; ++i) {
        float* row = plane + PlaneIndex(pad, i + pad, W);
        for (int64_t j = 0; j < w; ++j) {
            row[j] = CornerCoverage(glassWorld, format, j, i);
        }
    }
    GaussBlur3Box(plane, scratch, static_cast<int32_t>(W), static_cast<int32_t>(H), d);
    FieldFree(scratch);
    settings->shadowAlphaSize = extent;
    settings->shadowAlpha = plane;
    settings->shadowAlphaW = static_cast<int32_t>(W);
    settings->shadowAlphaH = static_cast<int32_t>(H);
    settings->shadowAlphaPad = static_cast<int32_t>(pad);
}
