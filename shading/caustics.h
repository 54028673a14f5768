// Caustics: the light the glass focuses onto the backdrop, from the shape's
// distance field or the precomputed caustics plane, modulated by the bump map;
// the caustic size and the region around the shape where caustics can fall; and
// the bump slope that both the caustics and the surface normal use.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "shading/stage_vectors.h"

// The bump map as the bump slope reads it.
struct BumpSettings {
    const PF_EffectWorld* glassWorld;  // luminance of the glass for Glass Texture
    int32_t glassCode;
    int32_t mode;                      // 1 glass texture, 2 bump layer, 3 fractal noise, else none
    double strength;                   // Bump Strength / 100
    const PF_EffectWorld* bumpWorld;
    int32_t bumpCode;
    double offsetX, offsetY;           // glass pixels to bump pixels
    double scale, evolution;
    double rotation;                   // layer rotation, radians
    double centreX, centreY, halfW, halfH;
};

// The bump settings of a frame (shape centre and half sizes as the noise frame).
VOREL_HOST_DEVICE BumpSettings BumpSettingsOf(const RenderSettings& rs);

// Bump slope at (x, y): 4 x strength x the luminance or noise gradient; (0, 0)
// when the bump is off, too weak or has nothing to read.
VOREL_HOST_DEVICE Vec2d BumpGradient(const BumpSettings& bump, double x, double y);

// What the Caustics sliders make of the caustics: the effective size (back on
// the 0.1..10 scale), the distance (passed on), the half box around the shape
// centre outside which caustics are skipped, and the strength h.
struct CausticsSetup {
    double size;
    double distance;
    double boxHalfW, boxHalfH;
    double h;
};
// The mode is the caustics mode; 5, the only one, is assumed for every value.
VOREL_HOST_DEVICE CausticsSetup CausticsParams(double size, double intensity, double halfW,
                                               double halfH, double distance, int32_t mode);

// The planes a caustic read uses.
struct CausticsPlanes {
    const float* distField;
    int32_t fieldWidth, fieldHeight;
    double domeInflate;
    const float* causticsField;       // null: the distance field is the light source
    int32_t causticsWidth, causticsHeight, causticsPad;
};
VOREL_HOST_DEVICE CausticsPlanes CausticsPlanesOf(const RenderSettings& rs);

// Caustic light in [0, 1) falling on (x, y), seen from (x, y) + dist x (dx, dy)
// on the glass. Mode 3 (Crystal) lights even without refraction. The caustics
// mode and the facet values are taken for the kernels' convenience and not read.
VOREL_HOST_DEVICE double CausticsIntensity(double x, double y, double dx, double dy, double dist,
                                           double ior, double thickness, double size,
                                           double intensity, int32_t causticsMode,
                                           const BumpSettings& bump, int32_t distortMode,
                                           double facetSize, double facetSeed, double facetRandom,
                                           const CausticsPlanes& planes);
