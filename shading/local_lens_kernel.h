// The local-lens kernel: the per-pixel shading of every distortion mode but
// Liquid Glass (Solid, Chaos, Crystal, Real Glass). One algorithm over three
// pixel depths; the depth decides only how the source pixel is read (for the
// glass tint) and how the result is written. The working values of one pixel
// live in LocalLensPixel, which each stage reads and extends in a fixed order:
// prologue, then either the outside-the-glass exit (drop shadow and caustics
// cast onto what lies behind) or the inside stages (surface normal, refraction,
// backdrop, colour, reflections) and the output.
//
// The output colour is straight, never multiplied by the alpha; the alpha is the
// glass coverage thinned by the edge light, or outside the glass the density of
// the shadow and caustics.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "shading/shading_math.h"

// Coverage at and above which a pixel is shaded as glass.
constexpr double kLensInsideCoverage = 0.004;

// The inside/outside decision (NaN coverage is outside).
template <typename T>
VOREL_HOST_DEVICE inline bool LensPixelInsideGlass(T coverage) {
    return coverage >= T(kLensInsideCoverage);
}

// Lines each depth member may write to the profiling log about re-centred lenses.
constexpr int32_t kLensCoreTraceLines = 12;

// Timing slots of ShadeMixTimers the kernel adds to while tracing: after the
// shadow tint, after the Real Glass second image, after the out-of-frame fill,
// after the backdrop, after the colour, after the reflections.
constexpr int32_t kLensSlotShadowTint = 0;
constexpr int32_t kLensSlotSecondImage = 5;
constexpr int32_t kLensSlotFrameFill = 6;
constexpr int32_t kLensSlotBackdrop = 1;
constexpr int32_t kLensSlotColour = 2;
constexpr int32_t kLensSlotReflections = 3;

// Working values of one pixel, in stage order. Distances in glass pixels.
template <typename T>
struct LocalLensPixelOf {
    // Prologue.
    int32_t gx, gy;        // glass pixel
    int32_t outX, outY;    // output pixel
    T coverage;
    T lightSin, lightNegCos;
    T bgScaleEff;  // background sampling scale
    T pxScale;     // downsample factor, 1 when unset
    T shadowDistPx;
    T inflate;        // dome height when above 4, else 0
    RgbOf<T> source;  // the host's input pixel, read at the member's depth

    // Surface normal.
    bool flat;                   // fully covered interior on the ring path
    T baseSlopeX, baseSlopeY, baseNz;  // ring slope plus bump (bump alone with a field)
    T bumpX, bumpY;
    T lensCx, lensCy;
    T lensDx, lensDy, lensRmin, lensR;
    bool lensOnCore;             // the lens was re-centred on a field core
    T coreRadius;                // edge distance of that core
    T d0, core, depthBelowMax, edgeFactor, gradMag;  // -1 where no field
    T slopeX, slopeY, nz;

    // Crystal.
    T crystalNz;
    bool crystalNzValid;
    T facetBorder;

    // Refraction and backdrop.
    T edgeBand;
    T offX, offY;
    T shadowTintR, shadowTintG, shadowTintB;
    T bgR, bgG, bgB;

    // Colour and output.
    T innerGlow;  // inner light amount, added as Inner Light Color last
    T colR, colG, colB;
    T alphaOut;
};
using LocalLensPixel = LocalLensPixelOf<double>;

// Per-depth diagnostics: the allowance of re-centred-lens trace lines.
struct LocalLensTraceState {
    std::atomic<int32_t> coreLines{0};
};

// Prologue: positions, coverage (0 without a readable glass pixel), light,
// scales, shadow distance and dome height.
template <typename T>
VOREL_STAGE LocalLensPixelOf<T> BeginLocalLensPixel(const RenderSettingsOf<T>& rs, int32_t x, int32_t y,
                                                    RgbOf<T> source);

// One output pixel, straight colour and alpha: the prologue, then the outside
// exit or every inside stage. The depth members and the GPU main kernel run it.
template <typename T>
VOREL_STAGE RgbAOf<T> ShadeLocalLens(const RenderSettingsOf<T>& rs, int32_t x, int32_t y, RgbOf<T> source,
                                     LocalLensTraceState& trace);

// The pixel outside the glass: the drop shadow and caustics the glass casts,
// or (0, 0, 0, 0). Straight colour and alpha.
template <typename T>
VOREL_STAGE RgbAOf<T> ShadeOutsideGlass(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p);

// Every inside stage in order; fills colR..colB and alphaOut.
template <typename T>
VOREL_STAGE void ShadeInsideGlass(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p,
                                  LocalLensTraceState& trace);

// The glass coverage thinned where the edge light shows through; at a reduced
// Resolution the mean over the full-size pixels across the pixel.
template <typename T>
VOREL_STAGE T EdgeLitAlpha(const RenderSettingsOf<T>& rs, T coverage, T baseNz);

// The shadow density offset added to an outside pixel's opacity at (x, y):
// a value in [0, 1] that depends only on the position.
template <typename T>
VOREL_STAGE T ShadowDitherNoise(int32_t x, int32_t y);

// The three depth members. The refcon is the frame's RenderSettings; a null
// refcon or output does nothing but return success. Always PF_Err_NONE.
PF_Err ShadeLocalLensPixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err ShadeLocalLensPixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err ShadeLocalLensPixelFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                                PF_PixelFloat* out);
