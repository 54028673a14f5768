// The local lens's backdrop: the colour seen through the glass at the refracted
// spot. From the background world it is read frosted (a disc of taps, or the
// pre-blur stack) or sharp, either one optionally spread into a spectrum along
// the slope; High quality adds small anti-aliasing discs, magnified views can
// be sharpened, Real Glass adds a faint second image, and the environment fills
// in where the background is not there. Without a background the environment
// is the backdrop. The caller multiplies by the shadow tint.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/local_lens_kernel.h"

// Where the view meets the background, and what the later steps reuse.
template <typename T>
struct LensBackdropPointOf {
    T bx, by;  // background pixel
    T te;      // transmission towards the rim, 0.08..1
    T sw;      // backdrop stretch (StretchWeight)
};
using LensBackdropPoint = LensBackdropPointOf<double>;

// The transmission term of dispersion and environment spread:
// 0.92 (1 - clamp(nz))^1.12 + 0.08.
template <typename T>
VOREL_STAGE T LensTransmission(T nz);

// Frost radius in glass pixels (0 without roughness and blur).
template <typename T>
VOREL_STAGE T LensFrostRadius(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p);

// Dispersion spread Q (0, or above 0.25 and at most 110).
template <typename T>
VOREL_STAGE T LensDispersionSpread(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, T te);

// Number of frosted disc taps for frost radius F and spread Q at quality q.
template <typename T>
VOREL_STAGE int32_t LensFrostTapCount(T F, T Q, T q);

// Reads the background at the refracted spot into bgR..bgB (frost, dispersion,
// fine discs, sharpening). Needs a background world.
template <typename T>
VOREL_STAGE LensBackdropPointOf<T> LensBackdropFromBackground(const RenderSettingsOf<T>& rs,
                                                              LocalLensPixelOf<T>& p);

// Real Glass's faint second image from the mirrored point.
template <typename T>
VOREL_STAGE void LensSecondImage(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);

// Fills from the environment where the background is not opaque at the spot.
template <typename T>
VOREL_STAGE void LensFrameFill(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p,
                               const LensBackdropPointOf<T>& bp);

// The backdrop without a background world: the environment seen through the glass.
template <typename T>
VOREL_STAGE void LensBackdropFromEnvironment(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);

// The environment colour seen through the glass: `steps` spectral taps when the
// spread exceeds `threshold`; slopeFade scales the spread by the slope length.
template <typename T>
VOREL_STAGE RgbOf<T> LensEnvironmentColour(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, T te,
                                           int32_t steps, T threshold, bool slopeFade);
