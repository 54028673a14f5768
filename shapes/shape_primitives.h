// The host's shape primitives as flattened outlines: rectangles with optional
// rounded corners, ellipses, stars and polygons, and free Bezier paths read
// through the host's mask-outline calls. Every builder maps its points
// through m before storing them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"
#include "shapes/shape_geometry.h"

// A free path is read up to this many segments: enough for any drawn or
// traced path, and a bound on memory when the host claims more.
inline constexpr A_long kMaxPathSegments = 65536;

// Each primitive appends exactly one polyline to out. When a point comes out
// not finite (NaN or infinite sizes, or a map that overflows) the polyline is
// empty, which draws nothing.

// Four corners, or 36 points of four quarter arcs when the corner radius
// (roundness clamped to [0, half the smaller side]; NaN counts as 0) exceeds 0.01.
void AddRectContour(std::vector<PointArray>& out, const Affine2D& m, double px, double py,
                    double width, double height, double roundness);
// 64 points, the first the rightmost.
void AddEllipseContour(std::vector<PointArray>& out, const Affine2D& m, double px, double py,
                       double width, double height);
// is_star 1: 2N points alternating outer and inner radius; 0: N outer points.
// N = points rounded and clamped to [3, 100] (3 when points is NaN); rotation
// in degrees, 0 puts the first point straight above the centre.
void AddStarContour(std::vector<PointArray>& out, const Affine2D& m, int32_t is_star,
                    double points, double px, double py, double rotation, double inner_radius,
                    double outer_radius);

// Appends the cubic Bezier from P0 to P3 (controls P1, P2) flattened in 12
// steps, mapped by m, without P0 itself and ending with P3.
void AppendCubicSegments(PointArray& points, const Affine2D& m, double x0, double y0, double x1,
                         double y1, double x2, double y2, double x3, double y3);

// Reads the path "ADBE Vector Shape" of a free-path item at a composition
// time: 1 when a polyline of at least 3 points was appended to out. *open
// (when given) tells whether the host's path is open; it is untouched when the
// item has no path and 0 when the path cannot be read. A path with a point
// that is not finite adds nothing. The item stream stays the caller's.
int32_t ReadShapePath(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH path_item,
                      const A_Time& time, const Affine2D& m, std::vector<PointArray>& out,
                      int32_t* open);
