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
template <typename T>
VOREL_STAGE LiquidBackdropRoute LiquidRouteFor(T frost, bool hasBackground, T prism, T t);

// Vogel taps of the frosted route for frost radius rf: 1 without a background,
// else at least 24 (96 once rf exceeds 12) and at most 192, 640 at High quality.
template <typename T>
VOREL_STAGE int32_t LiquidFrostTapCount(T rf, bool hasBackground, bool high);

// Steps along the prism line for the dispersion length t: 0.9 t held to
// [17, 48]; below High quality scaled by the quality factor, at least 12.
template <typename T>
VOREL_STAGE int32_t LiquidPrismLineTapCount(T t, T qualityFactor);

// Disc radius (rd) and tap count of the sharp route; spread A and the radius rd
// come from the caller's lens position, high is High quality.
template <typename T>
VOREL_STAGE int32_t LiquidSharpTapCount(T A, T rd, T qualityFactor);

// Multiplies the colour by the spectral correction: the ratio of the spectral
// read Sp to the plain read P per channel, offset by 1/255, held to [0.3, 3],
// applied at 70 %. The denominator never falls below 1/255 (float backgrounds
// may hold negative values), and a non-number ratio counts as 0.3.
template <typename T>
VOREL_STAGE void ApplySpectralCorrection(const RgbOf<T>& spectral, const RgbOf<T>& plain, RgbOf<T>& colour);
