// Soft drop-shadow coverage: how much glass lies towards the light from a point,
// blurred by a disc whose size follows Shadow Spread and Thickness. Tap counts
// follow the quality factor q (0.25 Draft, 0.65 Normal, 1.0 High; High means
// q > 0.999); below High the patterns are jittered and turned per pixel, which
// turns banding into fine noise that is the same in every frame.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "platform/pf_effect.h"

// Where the drop shadow of an outside pixel gathers: the two blur radii and the
// distance along the light, in output pixels.
struct ShadowReach {
    double r1, r2, dist;
};

// The reach for Shadow Spread, Thickness and Shadow Distance at a pixel scale.
// A dome taller than 4 (its inflate, or the height of the lens core under the
// shadow) casts a shorter, tighter shadow; 0 leaves the reach as it is.
VOREL_HOST_DEVICE ShadowReach DropShadowReach(double pxScale, double spread, double thickness,
                                              double distance, double domeHeight);

// Taps of an AlphaDiscBlur of radius d (without the centre of the large disc;
// the large disc's fractional last tap counts as one). 0 below radius 0.5.
VOREL_HOST_DEVICE int32_t AlphaDiscBlurTapCount(double d, double q);

// Disc-blurred coverage at (x, y) with radius d, seeded by the pixel (px, py):
// the plain bilinear coverage below radius 0.5.
VOREL_HOST_DEVICE double AlphaDiscBlur(const PF_EffectWorld* world, int32_t code, double x,
                                       double y, double d, int32_t px, int32_t py, double q);

// Spread taps of a SoftAlphaDisc with disc radius r2 (before any early stop).
VOREL_HOST_DEVICE int32_t SoftAlphaDiscTapCount(double r2, double q);

// Small-radius shadow coverage: the point moved by dist along the light (ls,
// lc), blurred by r1 at each of the spread taps over a disc of radius r2. 0 when
// no glass lies near.
VOREL_HOST_DEVICE double SoftAlphaDisc(const PF_EffectWorld* world, int32_t code, double x,
                                       double y, double r1, double r2, double ls, double lc,
                                       double dist, int32_t px, int32_t py, double q);

// The blur radius SampleSoftAlpha uses in one pass for r1 and r2; a shadow plane
// built with exactly this radius is read instead of blurring.
VOREL_HOST_DEVICE double SoftAlphaRadius(double r1, double r2);

// Drop-shadow coverage in 0..1: SoftAlphaDisc for small radii, else one read of
// the pre-blurred shadow plane (pw x ph, glass pixel (x, y) at (x + pad, y +
// pad)) when it was built with the radius SoftAlphaRadius, else one disc blur.
VOREL_HOST_DEVICE double SampleSoftAlpha(const PF_EffectWorld* world, int32_t code, double x,
                                         double y, double r1, double r2, double ls, double lc,
                                         double dist, int32_t px, int32_t py, double q,
                                         const float* plane, int32_t pw, int32_t ph, int32_t pad,
                                         double planeBlurSize);

// The reach of the frame's drop shadow outside the glass: its pixel scale and,
// above 4, its dome inflate.
VOREL_HOST_DEVICE ShadowReach FrameShadowReach(const RenderSettings& rs);

// The drop-shadow coverage outside the glass at glass position (gx, gy), seeded
// by output pixel (px, py), for the reach given: the frame's outside-shadow
// plane where one was drawn ahead for that very reach, else SampleSoftAlpha
// with the frame's shadow plane.
VOREL_HOST_DEVICE double OutsideShadowAlpha(const RenderSettings& rs, const ShadowReach& reach, int32_t gx,
                                            int32_t gy, int32_t px, int32_t py);
