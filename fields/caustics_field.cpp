/*
 * Makes a plane of light from the distance field: each value goes through a power curve into the
 * middle of a larger dark plane, which is then blurred and brightened. The settings' previous
 * plane is dropped before any check, and the new one is stored only once finished, so an early
 * return never publishes a partial plane. The settings then hold the plane, while the scratch is
 * freed here.
 */
#include "fields/caustics_field.h"

#include <algorithm>
#include <cmath>

#include "fields/caustics_plane_math.h"
#include "fields/field_alloc.h"
#include "fields/gauss_blur3_box.h"
#include "fields/scratch_planes.h"

namespace {

// Raises a faint plane so its brightest sample reaches 1, at most twelvefold.
void Normalise(float* plane, int64_t count) {
    // A NaN sample never replaces the maximum. A peak of 0.25 gets gain 4; a peak of 0.05 would
    // need 20, is held to 12 and ends at 0.6.
    float m = 0.0f;
    for (int64_t k = 0; k < count; ++k) m = std::max(m, plane[k]);
    const double gain = CausticsGain<double>(m);
    if (gain == 0.0) return;
    for (int64_t k = 0; k < count; ++k) plane[k] = CausticsLifted(plane[k], gain);
}

}  // namespace

CausticsPlaneShape CausticsPlaneShapeFor(double causticsSize, double domeInflate, double pixelScale) {
    const double k = pixelScale > 1e-4 && std::isfinite(pixelScale) ? pixelScale : 1.0;
    CausticsPlaneShape c{};
    // The floor also keeps the later division by the inflate away from zero.
    c.inflate = std::max(domeInflate, 4.0 * k);
    const double s = std::clamp(causticsSize, 0.1, 10.0);
    c.u = (s - 0.1) / 9.9;
    // For size 10, inflate 200 and k = 1, u is 1 and the radius 130 is cut to 72, giving pad 218
    // and exponent 1; size 0.1 gives the steepest exponent, 15.
    c.radius = std::clamp((0.1 + 0.55 * c.u) * c.inflate, 1.0 * k, 72.0 * k);
    c.pad = static_cast<int32_t>(std::ceil(3.0 * c.radius)) + 2;
    c.exponent = 14.0 * (1.0 - c.u) * (1.0 - c.u) + 1.0;
    return c;
}

void BuildCausticsField(RenderSettings* settings) {
    if (settings == nullptr) return;
    ForgetCausticsPlane(settings);
    const float* field = settings->distField;
    const int64_t fw = settings->fieldWidth, fh = settings->fieldHeight;
    if (field == nullptr || fw <= 0 || fh <= 0 || !(settings->causticsIntensity > 0.001)) return;

    // A NaN size or inflate falls to the clamps' lower ends rather than
    // producing a NaN radius.
    const double size = std::isnan(settings->causticsSize) ? 0.1 : settings->causticsSize;
    // An infinite inflate would make the rise of every finite value 0.
    const double inflate = std::isfinite(settings->domeInflate) ? settings->domeInflate : 4.0;
    const CausticsPlaneShape c = CausticsPlaneShapeFor(size, inflate, PixelScale(*settings));
    const int64_t W = fw + 2 * int64_t{c.pad}, H = fh + 2 * int64_t{c.pad};
    // The sizes are stored and passed on as int32_t.
    if (W > INT32_MAX || H > INT32_MAX) return;
    float* plane = FieldAllocPlane<float>(W, H);
    float* scratch = FieldAllocPlane<float>(W, H);
    if (plane == nullptr || scratch == nullptr) {
        FieldFree(plane);
        FieldFree(scratch);
        return;
    }
    // The loop below writes only the inner fw x fh part, so the margin must be dark beforehand.
    std::fill(plane, plane + W * H, 0.0f);
    for (int64_t y = 0; y < fh; ++y) {
        const float* src = field + PlaneIndex(0, y, fw);
        float* dst = plane + PlaneIndex(c.pad, y + c.pad, W);
        for (int64_t x = 0; x < fw; ++x) {
            // A bad (NaN) field value lights nothing.
            dst[x] = CausticsRise<double>(src[x], c.inflate, c.exponent);
        }
    }
    GaussBlur3Box(plane, scratch, static_cast<int32_t>(W), static_cast<int32_t>(H), c.radius);
    FieldFree(scratch);
    // Measured after the blur, which can lower the peak.
    Normalise(plane, W * H);
    settings->causticsField = plane;
    settings->causticsFieldW = static_cast<int32_t>(W);
    settings->causticsFieldH = static_cast<int32_t>(H);
    settings->causticsFieldPad = c.pad;
}
