/*
 * Turns the placement of another layer against the effect's output into an affine map from output
 * pixels to that layer's buffer. Both entry points settle the output origin, have a
 * LayerSpaceMapping built, and reduce its two matrices to a RowAffine. The background's result
 * goes into the render settings, with a simpler scale-and-offset form where that suffices, and its
 * details into per-thread scratch. The bump map's result goes straight to the caller.
 */
#include "render/background_mapping.h"

#include <cmath>

#include "shell/thread_scratch.h"

namespace {

constexpr PF_ParamIndex kBackgroundLayerParam = 3;
constexpr PF_ParamIndex kBumpLayerParam = 27;

// The output world's origin, or in_data's output origin when that one is (0, 0).
void OutputOrigin(const PF_InData* in_data, const PF_EffectWorld* output, int32_t* x, int32_t* y) {
    *x = output != nullptr ? output->origin_x : 0;
    *y = output != nullptr ? output->origin_y : 0;
    // A null output ends up here too, so it takes in_data's origin.
    if (*x == 0 && *y == 0) {
        *x = in_data->output_origin_x;
        *y = in_data->output_origin_y;
    }
}

}  // namespace

// The matrices act on row vectors, point * A * B, while RowAffine multiplies columns, so the 2 x 2
// product is stored transposed: m1, the share of y in x', comes from row 1 of A.
RowAffine OutputToLayerAffine(const LayerSpaceMapping& mapping, double origin_x, double origin_y,
                              double* composed_tx, double* composed_ty) {
    const double* A = mapping.layerA.m;
    const double* B = mapping.layerBInv.m;
    // Keeps a zero or tiny vertical factor from blowing up the division.
    const double v = mapping.downsampleY > 1e-8 ? mapping.downsampleY : 1.0;
    const double sX = mapping.scaleX, sY = mapping.scaleY;
    RowAffine r;
    r.m0 = sX * (A[kM00] * B[kM00] + A[kM01] * B[kM10]) / v;
    r.m1 = sX * (A[kM10] * B[kM00] + A[kM11] * B[kM10]) / v;
    r.m2 = sY * (A[kM00] * B[kM01] + A[kM01] * B[kM11]) / v;
    r.m3 = sY * (A[kM10] * B[kM01] + A[kM11] * B[kM11]) / v;
    const double cx = A[kM30] * B[kM00] + A[kM31] * B[kM10] + B[kM30];
    const double cy = A[kM30] * B[kM01] + A[kM31] * B[kM11] + B[kM31];
    // Folding the origin in lets callers pass plain buffer pixels. With m0 = 0.5, m1 = 0, origin
    // 20, sX = 1, cx = 5 and world origin 3, t0 is 10 + 5 - 3 = 12.
    r.t0 = r.m0 * origin_x + r.m1 * origin_y + sX * cx - mapping.worldOriginX;
    r.t1 = r.m2 * origin_x + r.m3 * origin_y + sY * cy - mapping.worldOriginY;
    if (composed_tx != nullptr) *composed_tx = cx;
    if (composed_ty != nullptr) *composed_ty = cy;
    return r;
}

bool MapBackgroundLayer(const PF_InData* in_data, const PF_EffectWorld* background,
                        const PF_EffectWorld* output, RenderSettings* rs) {
    if (in_data == nullptr || rs == nullptr) return false;
    // Cleared before anything can fail, so an earlier frame's map does not stay switched on.
    rs->bgMapOn = 0;
    int32_t oX, oY;
    OutputOrigin(in_data, output, &oX, &oY);
    LayerSpaceMapping m;
    if (!BuildLayerSpaceMapping(in_data, background, oX, oY, &m, kBackgroundLayerParam)) return false;
    MapPointThroughLayers(m, 0, 0, &m.probeX, &m.probeY);
    double cx = 0, cy = 0;
    const RowAffine r = OutputToLayerAffine(m, oX, oY, &cx, &cy);
    const double values[6] = {r.m0, r.m1, r.m2, r.m3, r.t0, r.t1};
    for (int i = 0; i < 6; ++i) rs->bgAffine[i] = values[i];
    rs->bgMapOn = 1;
    rs->bgScale = 0;
    // Without shear and with equal scales, the map is one factor and an offset. bgMapOn then
    // returns to 0 and a nonzero bgScale marks this form. Scales of -0.5 on both axes qualify as
    // well.
    if (std::fabs(r.m1) < 1e-6 && std::fabs(r.m2) < 1e-6 && std::fabs(r.m0 - r.m3) < 1e-4 &&
        std::fabs(r.m0) > 1e-6) {
        rs->bgScale = r.m0;
        rs->bgOffsetX = r.t0;
        rs->bgOffsetY = r.t1;
        rs->bgMapOn = 0;
    }
    BgMapDetails& d = CurrentThreadScratch().bgMapDetails;
    // Filled by position, so the order here must follow the fields of BgMapDetails. Each
    // successful call on the thread overwrites the last record.
    d = BgMapDetails{1,          m.fromStreams, m.hostCollapsed, m.hostPosX,   m.hostPosY,
                     m.otherPosX, m.otherPosY,  m.probeX,        m.probeY,     m.hostTx,
                     m.hostTy,    m.otherTx,    m.otherTy,       cx,           cy,
                     m.downsample, m.downsampleY, m.scaleX,      m.scaleY,     m.sourceW,
                     m.sourceH,   m.worldW,     m.worldH};
    return true;
}

bool MapBumpLayer(const PF_InData* in_data, const PF_EffectWorld* bump, const PF_EffectWorld* output,
                  RowAffine* out) {
    if (in_data == nullptr || bump == nullptr || output == nullptr || out == nullptr) return false;
    int32_t oX, oY;
    OutputOrigin(in_data, output, &oX, &oY);
    LayerSpaceMapping m;
    // The order matters: m is filled by the build, so it may be tested only after that succeeds.
    // On false, *out is untouched.
    if (!BuildLayerSpaceMapping(in_data, bump, oX, oY, &m, kBumpLayerParam) ||
        !MappingIsNonTrivial(m, output->width, output->height,
                             static_cast<double>(oX) - bump->origin_x,
                             static_cast<double>(oY) - bump->origin_y))
        return false;
    *out = OutputToLayerAffine(m, oX, oY);
    return true;
}
