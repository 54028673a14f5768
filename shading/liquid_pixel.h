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

struct LiquidPixel {
    // Prologue.
    int32_t x, y;            // output pixel
    int32_t gx, gy;          // glass pixel
    double coverage;         // a
    double lightSin, lightNegCos;
    double bgScale;          // S
    double pxScale;          // k
    double shadowDist;       // o
    double shadowR1, shadowR2;
    Rgb source;              // the host's input pixel, read at the member's depth

    // Surface.
    int32_t rings;           // N: the ring reach
    bool flat;               // interior shortcut taken in full
    Normal3 slope;           // sn, after the bump
    double coreX, coreY;     // lens core
    double lensR;            // lens radius, at least 8
    double ridge;            // g, -1 when not searched
    double fieldCoreX, fieldCoreY, fieldCoreD;  // what the core search found (trace)
    double dx, dy;           // glass pixel minus core
    double rho;              // min(1, |d| / R)
    Normal3 normal;          // n, the shading normal

    // Refraction.
    double offX, offY;
    double offLen;
    double sx, sy;           // sample position in scaled output coordinates
    double band;             // edge band weight

    // Backdrop.
    double dirX, dirY;       // unit direction of the normal's slope
    double dispLen;          // t
    double frostDisp;        // Df
    Rgb tint;                // shadow and caustics tint T
    Rgb colour;              // Cb, straight

    // Body.
    double innerGlow;        // Ai
};

// The allowance of lens-core trace lines, counted before each line is written.
struct LiquidTraceState {
    std::atomic<int32_t> coreLines{0};
};

// One output pixel, straight colour and alpha: the prologue, then the outside
// exit or every inside stage. The depth members and the GPU main kernel run it.
VOREL_HOST_DEVICE RgbA ShadeLiquid(const RenderSettings& rs, int32_t x, int32_t y, Rgb source,
                                   LiquidTraceState& trace);

// Prologue: positions, coverage (0 without a readable glass pixel), light,
// scales, shadow distance and radii.
VOREL_HOST_DEVICE LiquidPixel BeginLiquidPixel(const RenderSettings& rs, int32_t x, int32_t y,
                                               Rgb source);

// The inside/outside decision (NaN coverage is outside).
VOREL_HOST_DEVICE inline bool LiquidPixelInsideGlass(double coverage) {
    return coverage >= kLiquidInsideCoverage;
}

// Outside the glass: drop shadow and caustics cast onto what lies behind,
// straight colour; (0, 0, 0, 0) where neither reaches.
VOREL_HOST_DEVICE RgbA ShadeLiquidOutside(const RenderSettings& rs, const LiquidPixel& p);

// Every inside stage in order; returns the pixel, straight colour.
VOREL_HOST_DEVICE RgbA ShadeLiquidInside(const RenderSettings& rs, LiquidPixel& p,
                                         LiquidTraceState& trace);

// ---- Stages (one file each) -------------------------------------------------

// Ring count of the slope normal: from thickness and smoothness, held to about
// twice the distance to the edge when a distance field exists.
VOREL_HOST_DEVICE int32_t LiquidRingCount(const RenderSettings& rs, int32_t gx, int32_t gy);
// The share (0..1) of the slope that one ring more would give: it rises over
// the last tenth of each step of 2 dv, so the slope has no step where the
// distance field crosses a whole ring. 0 where the field does not hold the count.
VOREL_HOST_DEVICE double LiquidNextRingWeight(const RenderSettings& rs, int32_t gx, int32_t gy);
// Rings sampled at a quality factor (28 at High, never fewer than 18).
VOREL_HOST_DEVICE int32_t LiquidRingsSampled(double qualityFactor);

// Slope normal and bump, lens core and radius, dome mix. True when the lens
// was placed on a field core (the trace line may then be written).
VOREL_HOST_DEVICE bool LiquidSurface(const RenderSettings& rs, LiquidPixel& p);

// Refraction offset, fine detail, edge band, background edge guard, flips and
// the sample position.
VOREL_HOST_DEVICE void LiquidRefraction(const RenderSettings& rs, LiquidPixel& p);

// Dispersion length, shadow tint and one of the three backdrop routes.
VOREL_HOST_DEVICE void LiquidBackdrop(const RenderSettings& rs, LiquidPixel& p);

// Absorption, glass tint, inner light amount, inner shadow and caustics inside.
VOREL_HOST_DEVICE void LiquidBody(const RenderSettings& rs, LiquidPixel& p);
// Edge darkness and the inner light colour (after the reflections).
VOREL_HOST_DEVICE void LiquidBodyFinish(const RenderSettings& rs, LiquidPixel& p);

// Fresnel rim and sheen, environment or studio reflection with the inner and
// prism reflections.
VOREL_HOST_DEVICE void LiquidReflections(const RenderSettings& rs, LiquidPixel& p);

// The brightness ceiling of a pixel of coverage a: 0.88 a^0.55 + 0.12.
VOREL_HOST_DEVICE double LiquidBrightnessCap(double coverage);
// Scales the colour down uniformly when its brightest channel exceeds the cap.
VOREL_HOST_DEVICE void ApplyLiquidBrightnessCap(double coverage, Rgb& colour);

// Key-light specular and the two outline bands.
VOREL_HOST_DEVICE void LiquidSpecularAndOutline(const RenderSettings& rs, LiquidPixel& p);

// The three depth members. The refcon is the frame's RenderSettings; a null
// output does nothing, a null refcon writes a transparent pixel. Always PF_Err_NONE.
PF_Err ShadeLiquidPixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err ShadeLiquidPixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err ShadeLiquidPixelFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                             PF_PixelFloat* out);
