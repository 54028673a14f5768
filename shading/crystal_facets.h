// Crystal's facets: the smooth bevel direction and height of the local lens are
// replaced by flat facets. Above 1 % Facet Random the facets are the cells of a
// jittered grid (Voronoi) laid in the shape's own rotated frame; at or below it
// they are regular angular sectors and concentric terraces around the shape. At
// High quality pixels near a facet border are smoothed with their four
// neighbours. All hashing is unsigned 32-bit with wrap-around.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"

// Facet Random above which the cells are irregular.
constexpr double kFacetRandomCells = 0.01;

// What the bevel hands in: the rim direction (l, m), the plain (not eased)
// bevel height, the bevel depth, the field at the pixel, the field slope length,
// the bump slope and the glass pixel.
template <typename T>
struct FacetInputOf {
    T l, m;
    T height;
    T depth;
    T d0;
    T gradMag;
    T bumpX, bumpY;
    int32_t gx, gy;
};
using FacetInput = FacetInputOf<double>;

// The faceted direction and height, how close the pixel is to a facet border
// (1 on it, 0 inside) and the normal z of the unfaceted rim for the Fresnel term.
template <typename T>
struct FacetResultOf {
    T l, m;
    T height;
    T facetBorder;
    T crystalNz;
};
using FacetResult = FacetResultOf<double>;

template <typename T>
VOREL_STAGE FacetResultOf<T> CutCrystalFacets(const RenderSettingsOf<T>& rs, const FacetInputOf<T>& in);

// The integer seed of the cell jitter: trunc(1000 x seed), 0 for non-finite
// seeds, saturated at the 32-bit range.
template <typename T>
VOREL_STAGE int32_t FacetSeedOf(T facetSeed);

// Jitter of the cell (i, j) in [0, 1) on each axis for the integer seed.
template <typename T>
struct FacetJitterOf {
    T x, y;
};
using FacetJitter = FacetJitterOf<double>;
template <typename T>
VOREL_STAGE FacetJitterOf<T> FacetCellJitter(int32_t i, int32_t j, int32_t seed);

// Number of angular sectors (3..24) and terraces (2..10) of the regular cut.
template <typename T>
VOREL_STAGE int32_t FacetSectorCount(T facetSize);
template <typename T>
VOREL_STAGE int32_t FacetRingCount(T facetSize);
