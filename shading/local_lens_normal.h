// The local lens's surface: the slope and normal under one glass pixel, and the
// lens ellipse that the refraction bends around. With a distance field of the
// glass shape the surface is a bevel rising from the edge to the ridge of the
// field ("core"); without one, a ring of coverage taps blended into a dome over
// the whole glass layer. A bump map adds to either; Crystal cuts the bevel into
// facets. Three steps, run in this order by the kernel:
//   LensBaseSlope   ring slope (no field) and the bump: flat, baseSlope, baseNz
//   LensEllipse     lens centre, radii, offset and normalised radius
//   LensSurfaceNormal  field bevel or dome, Crystal, refraction smoothing
//
// Names: the core is the ridge height the march climbs to (elsewhere "P"), the
// depth D the bevel's radius ("R"), edgeFactor the bevel height ("h"), inflate
// the dome height ("Z" / "I"), gradMag the field slope length ("|g|").
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/coverage_ring.h"
#include "shading/local_lens_kernel.h"

// True when the frame's distance field can be read: present and not empty.
// A null or empty plane means "no field" everywhere in the kernel.
template <typename T>
VOREL_STAGE bool LensFieldUsable(const RenderSettingsOf<T>& rs);

// Ring radius R in pixels from thickness and smoothness, 1..200.
template <typename T>
VOREL_STAGE int32_t LensRingRadius(T thickness, T smoothness);

// Number of rings at the quality factor: 28 at High, else max(8, trunc(28 q)).
template <typename T>
VOREL_STAGE int32_t LensRingCount(T quality);

// "Ease" of a bevel height e in [0, 1]: a soft start below 0.25, e above.
template <typename T>
VOREL_STAGE T LensEase(T e);

template <typename T>
VOREL_STAGE void LensBaseSlope(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);
template <typename T>
VOREL_STAGE void LensEllipse(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);
template <typename T>
VOREL_STAGE void LensSurfaceNormal(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);
// The surface normal as at the frame point (fx, fy) near the pixel: the field
// bevel read there (the dome and the bump stay the pixel's). At the pixel's
// own point, LensSurfaceNormal.
template <typename T>
VOREL_STAGE void LensSurfaceNormalAt(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p, T fx, T fy);
