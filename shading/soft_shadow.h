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
template <typename T>
struct ShadowReachOf {
    T r1, r2, dist;
};
using ShadowReach = ShadowReachOf<double>;

// The reach for Shadow Spread, Thickness and Shadow Distance at a pixel scale.
// A dome taller than 4 (its inflate, or the height of the lens core under the
// shadow) casts a shorter, tighter shadow; 0 leaves the reach as it is.
template <typename T>
VOREL_STAGE ShadowReachOf<T> DropShadowReach(T pxScale, T spread, T thickness, T distance, T domeHeight);

// Taps of an AlphaDiscBlur of radius d (without the centre of the large disc;
// the large disc's fractional last tap counts as one). 0 below radius 0.5.
template <typename T>
VOREL_STAGE int32_t AlphaDiscBlurTapCount(T d, T q);

// Disc-blurred coverage at (x, y) with radius d, seeded by the pixel (px, py):
// the plain bilinear coverage below radius 0.5.
template <typename T>
VOREL_STAGE T AlphaDiscBlur(const PF_EffectWorld* world, int32_t code, T x, T y, T d, int32_t px, int32_t py,
                            T q);

// Spread taps of a SoftAlphaDisc with disc radius r2 (before any early stop).
template <typename T>
VOREL_STAGE int32_t SoftAlphaDiscTapCount(T r2, T q);

// Small-radius shadow coverage: the point moved by dist along the light (ls,
// lc), blurred by r1 at each of the spread taps over a disc of radius r2. 0 when
// no glass lies near.
template <typename T>
VOREL_STAGE T SoftAlphaDisc(const PF_EffectWorld* world, int32_t code, T x, T y, T r1, T r2, T ls, T lc,
                            T dist, int32_t px, int32_t py, T q);

// The blur radius SampleSoftAlpha uses in one pass for r1 and r2; a shadow plane
// built with exactly this radius is read instead of blurring.
template <typename T>
VOREL_STAGE T SoftAlphaRadius(T r1, T r2);

// Drop-shadow coverage in 0..1: SoftAlphaDisc for small radii, else one read of
// the pre-blurred shadow plane (pw x ph, glass pixel (x, y) at (x + pad, y +
// pad)) when it was built with the radius SoftAlphaRadius, else one disc blur.
template <typename T>
VOREL_STAGE T SampleSoftAlpha(const PF_EffectWorld* world, int32_t code, T x, T y, T r1, T r2, T ls, T lc,
                              T dist, int32_t px, int32_t py, T q, const float* plane, int32_t pw, int32_t ph,
                              int32_t pad, T planeBlurSize);

// The reach of the frame's drop shadow outside the glass: its pixel scale and,
// above 4, its dome inflate.
template <typename T>
VOREL_STAGE ShadowReachOf<T> FrameShadowReach(const RenderSettingsOf<T>& rs);

// The drop-shadow coverage outside the glass at glass position (gx, gy), seeded
// by output pixel (px, py), for the reach given: the frame's outside-shadow
// plane where one was drawn ahead for that very reach, else SampleSoftAlpha
// with the frame's shadow plane.
template <typename T>
VOREL_STAGE T OutsideShadowAlpha(const RenderSettingsOf<T>& rs, const ShadowReachOf<T>& reach, int32_t gx,
                                 int32_t gy, int32_t px, int32_t py);
