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
struct LensBackdropPoint {
    double bx, by;  // background pixel
    double te;      // transmission towards the rim, 0.08..1
    double sw;      // backdrop stretch (StretchWeight)
};

// The transmission term of dispersion and environment spread:
// 0.92 (1 - clamp(nz))^1.12 + 0.08.
VOREL_HOST_DEVICE double LensTransmission(double nz);

// Frost radius in glass pixels (0 without roughness and blur).
VOREL_HOST_DEVICE double LensFrostRadius(const RenderSettings& rs, const LocalLensPixel& p);

// Dispersion spread Q (0, or above 0.25 and at most 110).
VOREL_HOST_DEVICE double LensDispersionSpread(const RenderSettings& rs, const LocalLensPixel& p,
                                              double te);

// Number of frosted disc taps for frost radius F and spread Q at quality q.
VOREL_HOST_DEVICE int32_t LensFrostTapCount(double F, double Q, double q);

// Reads the background at the refracted spot into bgR..bgB (frost, dispersion,
// fine discs, sharpening). Needs a background world.
VOREL_HOST_DEVICE LensBackdropPoint LensBackdropFromBackground(const RenderSettings& rs,
                                                               LocalLensPixel& p);

// Real Glass's faint second image from the mirrored point.
VOREL_HOST_DEVICE void LensSecondImage(const RenderSettings& rs, LocalLensPixel& p);

// Fills from the environment where the background is not opaque at the spot.
VOREL_HOST_DEVICE void LensFrameFill(const RenderSettings& rs, LocalLensPixel& p,
                                     const LensBackdropPoint& bp);

// The backdrop without a background world: the environment seen through the glass.
VOREL_HOST_DEVICE void LensBackdropFromEnvironment(const RenderSettings& rs, LocalLensPixel& p);

// The environment colour seen through the glass: `steps` spectral taps when the
// spread exceeds `threshold`; slopeFade scales the spread by the slope length.
VOREL_HOST_DEVICE Rgb LensEnvironmentColour(const RenderSettings& rs, const LocalLensPixel& p,
                                            double te, int32_t steps, double threshold,
                                            bool slopeFade);
