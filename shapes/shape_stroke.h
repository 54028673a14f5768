// The stroker of the one-layer glass: a stroke becomes polygons (one quad per
// segment plus 16-sided discs at joins and round caps) that the coverage
// rasteriser fills like any other paint. All pieces of one stroke go into one
// polyline list and are wound alike, so the non-zero rule unites them.
#pragma once

#include <cstdint>
#include <vector>

#include "shapes/shape_geometry.h"

// Line caps, by the host's values. Any other value draws as butt.
enum StrokeCap : int32_t {
    StrokeCap_Butt = 1,
    StrokeCap_Round = 2,
    StrokeCap_Projecting = 3,
};

// Appends the stroke of contour (width in the contour's units), mapped by m,
// to out. Nothing is drawn for fewer than two points or a width not above
// 0.01 (a NaN or infinite width draws nothing either); segments shorter than
// 1e-9 or with a non-finite end add no quad, and no disc is put about a
// non-finite point. Returns 1, or 0 when memory ran out: out is then left as
// it was on entry, never with half a stroke.
int32_t StrokeContour(std::vector<PointArray>& out, const Affine2D& m, const ShapeContour& contour,
                      double width, int32_t cap);

// Appends polygon (interleaved points), mapped by m, as one polyline: in its
// own order when its signed area sum Σ(x_j·y_{j+1} − x_{j+1}·y_j) over the
// unmapped points is not negative, else reversed. Fewer than three points add
// nothing. Returns 1, or 0 when memory ran out (nothing appended).
int32_t AddOrientedPolygon(std::vector<PointArray>& out, const Affine2D& m, const PointArray& polygon);

// Appends the 16-gon (cx + r·cos θ, cy + r·sin θ), θ = i·2π/16, mapped by m,
// through AddOrientedPolygon. Returns as AddOrientedPolygon does.
int32_t AddCirclePolygon(std::vector<PointArray>& out, const Affine2D& m, double cx, double cy, double r);
