// The working values of one Liquid Glass pixel and the stages that fill them.
// The kernel frame (liquid_kernel.cpp) runs the prologue, then either the
// outside-the-glass exit or the inside stages in this order: surface, refraction,
// backdrop, body (absorption, tint, inner light and shadow, caustics),
// reflections, edge darkness and inner light colour, brightness cap, specular
// and outline, output. Each stage reads what the ones before it left here.
//
// Like the local-lens kernel, the liquid kernel writes straight colour, which is
// how the host and the composite under the kept input read an output pixel:
// inside the glass the colour with alpha the coverage, outside the colour of
// the cast shadow and caustics with alpha their density. Premultiplied colour
// would be multiplied by the coverage twice and darken every anti-aliased rim.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"

// Coverage at and above which a liquid pixel is shaded as glass.
constexpr double kLiquidInsideCoverage = 0.004;

// Lens-core trace lines ("Vorel_B900.txt") the liquid kernel may write per
// process, all three depths together.
constexpr int32_t kLiquidCoreTraceLines = 12;

template <typename T>
struct LiquidPixelOf {
    // Prologue.
    int32_t x, y;            // output pixel
    int32_t gx, gy;          // glass pixel
    T coverage;              // a
    T lightSin, lightNegCos;
    T bgScale;     // S
    T pxScale;     // k
    T shadowDist;  // o
    T shadowR1, shadowR2;
    RgbOf<T> source;  // the host's input pixel, read at the member's depth

    // Surface.
    int32_t rings;           // N: the ring reach
    bool flat;               // interior shortcut taken in full
    Normal3Of<T> slope;      // sn, after the bump
    T coreX, coreY;          // lens core
    T lensR;                 // lens radius, at least 8
    T ridge;                 // g, -1 when not searched
    T fieldCoreX, fieldCoreY, fieldCoreD;  // what the core search found (trace)
    T dx, dy;                              // glass pixel minus core
    T rho;                                 // min(1, |d| / R)
    Normal3Of<T> normal;                   // n, the shading normal

    // Refraction.
    T offX, offY;
    T offLen;
    T sx, sy;  // sample position in scaled output coordinates
    T band;    // edge band weight

    // Backdrop.
    T dirX, dirY;     // unit direction of the normal's slope
    T dispLen;        // t
    T frostDisp;      // Df
    RgbOf<T> tint;    // shadow and caustics tint T
    RgbOf<T> colour;  // Cb, straight

    // Body.
    T innerGlow;  // Ai
};
using LiquidPixel = LiquidPixelOf<double>;

// The allowance of lens-core trace lines, counted before each line is written.
struct LiquidTraceState {
    std::atomic<int32_t> coreLines{0};
};

// One output pixel, straight colour and alpha: the prologue, then the outside
// exit or every inside stage. The depth members and the GPU main kernel run it.
template <typename T>
VOREL_STAGE RgbAOf<T> ShadeLiquid(const RenderSettingsOf<T>& rs, int32_t x, int32_t y, RgbOf<T> source,
                                  LiquidTraceState& trace);

// Prologue: positions, coverage (0 without a readable glass pixel), light,
// scales, shadow distance and radii.
template <typename T>
VOREL_STAGE LiquidPixelOf<T> BeginLiquidPixel(const RenderSettingsOf<T>& rs, int32_t x, int32_t y,
                                              RgbOf<T> source);

// The inside/outside decision (NaN coverage is outside).
template <typename T>
VOREL_HOST_DEVICE inline bool LiquidPixelInsideGlass(T coverage) {
    return coverage >= T(kLiquidInsideCoverage);
}

// Outside the glass: drop shadow and caustics cast onto what lies behind,
// straight colour; (0, 0, 0, 0) where neither reaches.
template <typename T>
VOREL_STAGE RgbAOf<T> ShadeLiquidOutside(const RenderSettingsOf<T>& rs, const LiquidPixelOf<T>& p);

// Every inside stage in order; returns the pixel, straight colour.
template <typename T>
VOREL_STAGE RgbAOf<T> ShadeLiquidInside(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p,
                                        LiquidTraceState& trace);

// ---- Stages (one file each) -------------------------------------------------

// Ring count of the slope normal: from thickness and smoothness, held to about
// twice the distance to the edge when a distance field exists.
template <typename T>
VOREL_STAGE int32_t LiquidRingCount(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy);
// The share (0..1) of the slope that one ring more would give: it rises over
// the last tenth of each step of 2 dv, so the slope has no step where the
// distance field crosses a whole ring. 0 where the field does not hold the count.
template <typename T>
VOREL_STAGE T LiquidNextRingWeight(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy);
// Rings sampled at a quality factor (28 at High, never fewer than 18).
template <typename T>
VOREL_STAGE int32_t LiquidRingsSampled(T qualityFactor);

// Slope normal and bump, lens core and radius, dome mix. True when the lens
// was placed on a field core (the trace line may then be written).
template <typename T>
VOREL_STAGE bool LiquidSurface(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);

// Refraction offset, fine detail, edge band, background edge guard, flips and
// the sample position.
template <typename T>
VOREL_STAGE void LiquidRefraction(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);

// Dispersion length, shadow tint and one of the three backdrop routes.
template <typename T>
VOREL_STAGE void LiquidBackdrop(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);

// Absorption, glass tint, inner light amount, inner shadow and caustics inside.
template <typename T>
VOREL_STAGE void LiquidBody(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);
// Edge darkness and the inner light colour (after the reflections).
template <typename T>
VOREL_STAGE void LiquidBodyFinish(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);

// Fresnel rim and sheen, environment or studio reflection with the inner and
// prism reflections.
template <typename T>
VOREL_STAGE void LiquidReflections(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);

// The brightness ceiling of a pixel of coverage a: 0.88 a^0.55 + 0.12.
template <typename T>
VOREL_STAGE T LiquidBrightnessCap(T coverage);
// The cap of a pixel of coverage a on this frame: LiquidBrightnessCap(a), but
// at a reduced Resolution the mean of the full-size layer's caps over its
// pixels across the host's one, weighted by their coverage, as the host's
// box-averaged full frame caps that pixel (the cap is not linear in a).
template <typename T>
VOREL_STAGE T LiquidBrightnessCapOnFrame(const RenderSettingsOf<T>& rs, T coverage);
// Scales the colour down uniformly when its brightest channel exceeds the cap.
template <typename T>
VOREL_STAGE void CapLiquidBrightness(T cap, RgbOf<T>& colour);

// Key-light specular and the two outline bands.
template <typename T>
VOREL_STAGE void LiquidSpecularAndOutline(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);

// The three depth members. The refcon is the frame's RenderSettings; a null
// output does nothing, a null refcon writes a transparent pixel. Always PF_Err_NONE.
PF_Err ShadeLiquidPixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err ShadeLiquidPixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err ShadeLiquidPixelFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                             PF_PixelFloat* out);
