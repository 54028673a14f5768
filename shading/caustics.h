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
template <typename T>
struct BumpSettingsOf {
    const PF_EffectWorld* glassWorld;  // luminance of the glass for Glass Texture
    int32_t glassCode;
    int32_t mode;                      // 1 glass texture, 2 bump layer, 3 fractal noise, else none
    T strength;                        // Bump Strength / 100
    const PF_EffectWorld* bumpWorld;
    int32_t bumpCode;
    T offsetX, offsetY;  // glass pixels to bump pixels
    T scale, evolution;
    T rotation;  // layer rotation, radians
    T centreX, centreY, halfW, halfH;
    // Layer pixels per glass pixel: 1, or 1/n on a frame supersampled n
    // times, whose glass pixels are the samples of the layer's.
    T layerStep = T(1);
    // The frame's pixels per pixel of the full-size layer (its pixel scale).
    T fullPixel = T(1);
};
using BumpSettings = BumpSettingsOf<double>;

// The bump settings of a frame (shape centre and half sizes as the noise frame).
template <typename T>
VOREL_STAGE BumpSettingsOf<T> BumpSettingsFrom(const RenderSettingsOf<T>& rs);

// Bump slope at (x, y): 4 x strength x the luminance or noise gradient; (0, 0)
// when the bump is off, too weak or has nothing to read.
template <typename T>
VOREL_STAGE Vec2Of<T> BumpGradient(const BumpSettingsOf<T>& bump, T x, T y);

// What the Caustics sliders make of the caustics: the effective size (back on
// the 0.1..10 scale), the distance (passed on), the half box around the shape
// centre outside which caustics are skipped, and the strength h. The box's
// margins are lengths of the full-size layer, taken to the frame's pixels by
// its pixel scale.
template <typename T>
struct CausticsSetupOf {
    T size;
    T distance;
    T boxHalfW, boxHalfH;
    T h;
};
using CausticsSetup = CausticsSetupOf<double>;
// The mode is the caustics mode; 5, the only one, is assumed for every value.
template <typename T>
VOREL_STAGE CausticsSetupOf<T> CausticsParams(T size, T intensity, T halfW, T halfH, T distance,
                                              int32_t mode, T pixelScale = T(1));

// The planes a caustic read uses.
template <typename T>
struct CausticsPlanesOf {
    const float* distField;
    int32_t fieldWidth, fieldHeight;
    T domeInflate;
    const float* causticsField;       // null: the distance field is the light source
    int32_t causticsWidth, causticsHeight, causticsPad;
    T pixelScale = T(1);  // the frame's pixels per pixel of the full-size layer
};
using CausticsPlanes = CausticsPlanesOf<double>;
template <typename T>
VOREL_STAGE CausticsPlanesOf<T> CausticsPlanesFrom(const RenderSettingsOf<T>& rs);

// Caustic light in [0, 1) falling on (x, y), seen from (x, y) + dist x (dx, dy)
// on the glass. Mode 3 (Crystal) lights even without refraction. The caustics
// mode and the facet values are taken for the kernels' convenience and not read.
template <typename T>
VOREL_STAGE T CausticsIntensity(T x, T y, T dx, T dy, T dist, T ior, T thickness, T size, T intensity,
                                int32_t causticsMode, const BumpSettingsOf<T>& bump, int32_t distortMode,
                                T facetSize, T facetSeed, T facetRandom, const CausticsPlanesOf<T>& planes);
