// Pieces of the Liquid Glass backdrop stage that are worth naming on their own:
// the choice of route and the tap counts of each route, and the spectral
// correction of the frosted route.
#pragma once

#include <cstdint>

#include "shading/shading_math.h"

// Which of the three routes produces the backdrop colour.
enum class LiquidBackdropRoute : int32_t { kFrosted = 0, kPrismLine = 1, kSharp = 2 };

// Frosted whenever there is frost (F > 0.5); else the prism line when there is a
// background, a visible prism and a dispersion length t above 0.25; else sharp.
VOREL_HOST_DEVICE LiquidBackdropRoute LiquidRouteFor(double frost, bool hasBackground, double prism,
                                                     double t);

// Vogel taps of the frosted route for frost radius rf: 1 without a background,
// else at least 24 (96 once rf exceeds 12) and at most 192, 640 at High quality.
VOREL_HOST_DEVICE int32_t LiquidFrostTapCount(double rf, bool hasBackground, bool high);

// Steps along the prism line for the dispersion length t: 0.9 t held to
// [17, 48]; below High quality scaled by the quality factor, at least 12.
VOREL_HOST_DEVICE int32_t LiquidPrismLineTapCount(double t, double qualityFactor);

// Disc radius (rd) and tap count of the sharp route; spread A and the radius rd
// come from the caller's lens position, high is High quality.
VOREL_HOST_DEVICE int32_t LiquidSharpTapCount(double A, double rd, double qualityFactor);

// Multiplies the colour by the spectral correction: the ratio of the spectral
// read Sp to the plain read P per channel, offset by 1/255, held to [0.3, 3],
// applied at 70 %. The denominator never falls below 1/255 (float backgrounds
// may hold negative values), and a non-number ratio counts as 0.3.
VOREL_HOST_DEVICE void ApplySpectralCorrection(const Rgb& spectral, const Rgb& plain, Rgb& colour);
