/*
 * Flattens shapes into polylines of mapped points. The rectangle, ellipse and star builders
 * compute points in the shape's own coordinates, send each through AppendMapped, and finish in
 * AppendPolyline, which empties a polyline with a bad number. ReadShapePath instead takes its
 * vertices from the host, chains them with AppendCubicSegments, and adds nothing at all when the
 * result is unusable. No closing point is added to the primitives, since the filler implies the
 * last edge.
 */
#include "shapes/shape_primitives.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "shapes/shape_streams.h"

namespace {

constexpr double kPi = std::numbers::pi;

void AppendMapped(PointArray& points, const Affine2D& m, double x, double y) {
    double mx = 0, my = 0;
    MapPoint(m, x, y, &mx, &my);
    points.push_back(mx);
    points.push_back(my);
}

// Run on the mapped points, because finite input can still overflow in the map.
bool AllFinite(const PointArray& points) {
    return std::all_of(points.begin(), points.end(), [](double v) { return std::isfinite(v); });
}

// One polyline for out: the points, or nothing to draw when any is not finite.
void AppendPolyline(std::vector<PointArray>& out, PointArray&& points) {
    if (!AllFinite(points)) points.clear();
    // Pushed even when empty, so out grows by exactly one and its last entry belongs to this call.
    out.push_back(std::move(points));
}

}  // namespace

void AddRectContour(std::vector<PointArray>& out, const Affine2D& m, double px, double py,
                    double width, double height, double roundness) {
    const double hw = width / 2;
    const double hh = height / 2;
    // A NaN roundness means square corners (std::min would pass it over and
    // round the corners fully).
    const double round = std::isnan(roundness) ? 0.0 : roundness;
    // A 100 by 40 rectangle with roundness 30 gets r = min(20, 50, 30) = 20, so the arcs never
    // overlap. A negative roundness or size ends at 0, giving square corners.
    const double r = std::max(0.0, std::min(hh, std::min(hw, round)));
    const double left = px - hw, top = py - hh, right = px + hw, bottom = py + hh;
    PointArray points;
    if (!(r > 0.01)) {  // also a radius that is NaN (a NaN size)
        AppendMapped(points, m, left, top);
        AppendMapped(points, m, right, top);
        AppendMapped(points, m, right, bottom);
        AppendMapped(points, m, left, bottom);
    } else {
        // Centres lie r inside each corner. With y growing down, rising angles run clockwise on
        // screen: the first arc goes from the top edge (-90 degrees) to the right edge (0). The
        // straight sides are simply the joins between one arc's end and the next one's start, so
        // the arcs must stay in this order.
        const struct {
            double cx, cy, start;
        } arcs[4] = {{right - r, top + r, -kPi / 2},
                     {right - r, bottom - r, 0},
                     {left + r, bottom - r, kPi / 2},
                     {left + r, top + r, kPi}};
        // 4 arcs of 9 points, two doubles each.
        points.reserve(72);
        for (const auto& arc : arcs) {
            // Both ends are included, 8 steps of 11.25 degrees, so that each arc meets its sides
            // exactly where they begin.
            for (int j = 0; j <= 8; ++j) {
                const double theta = arc.start + j * (kPi / 2) / 8;
                AppendMapped(points, m, arc.cx + r * std::cos(theta), arc.cy + r * std::sin(theta));
            }
        }
    }
    AppendPolyline(out, std::move(points));
}

void AddEllipseContour(std::vector<PointArray>& out, const Affine2D& m, double px, double py,
                       double width, double height) {
    PointArray points;
    points.reserve(128);
    // Stops at 63: point 64 would repeat the first one.
    for (int i = 0; i < 64; ++i) {
        const double theta = i * 2 * kPi / 64;
        AppendMapped(points, m, px + (width / 2) * std::cos(theta), py + (height / 2) * std::sin(theta));
    }
    AppendPolyline(out, std::move(points));
}

void AddStarContour(std::vector<PointArray>& out, const Affine2D& m, int32_t is_star,
                    double points, double px, double py, double rotation, double inner_radius,
                    double outer_radius) {
    // Clamped before the conversion: NaN and huge counts have no integer.
    double rounded = std::trunc(points + 0.5);
    // Written as a negated test so that NaN also becomes 3. A count of 5.5 gives 6, 5.4 gives 5,
    // and infinity ends at 100.
    if (!(rounded >= 3)) rounded = 3;
    if (rounded > 100) rounded = 100;
    const int n = static_cast<int>(rounded);
    // The quarter turn back makes rotation 0 point up: cos is 0 and sin is -1, and y grows down.
    const double theta0 = (rotation - 90) * kPi / 180;
    PointArray pts;
    pts.reserve(static_cast<size_t>(4 * n));
    for (int i = 0; i < n; ++i) {
        const double theta = theta0 + i * 2 * kPi / n;
        AppendMapped(pts, m, px + outer_radius * std::cos(theta), py + outer_radius * std::sin(theta));
        if (is_star != 0) {
            // Inner points sit half a step after their outer point: a star of 5 has outer points
            // 72 degrees apart and inner ones 36 degrees on.
            const double inner = theta + kPi / n;
            AppendMapped(pts, m, px + inner_radius * std::cos(inner), py + inner_radius * std::sin(inner));
        }
    }
    AppendPolyline(out, std::move(pts));
}

void AppendCubicSegments(PointArray& points, const Affine2D& m, double x0, double y0, double x1,
                         double y1, double x2, double y2, double x3, double y3) {
    // Starts at 1 because the caller has already stored P0; starting at 0 would double every
    // joint. At i = 12, t is exactly 1 and u is 0, so finite input ends on P3 itself and chained
    // segments leave no gap.
    for (int i = 1; i <= 12; ++i) {
        const double t = i / 12.0;
        const double u = 1 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        AppendMapped(points, m, b0 * x0 + b1 * x1 + b2 * x2 + b3 * x3,
                     b0 * y0 + b1 * y1 + b2 * y2 + b3 * y3);
    }
}

int32_t ReadShapePath(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH path_item,
                      const A_Time& time, const Affine2D& m, std::vector<PointArray>& out,
                      int32_t* open) {
    // Every suite before the path is opened, so a missing one strands nothing.
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    const AEGP_MaskOutlineSuite5* outlines = suites.Get<AEGP_MaskOutlineSuite5>();
    AEGP_StreamRefH path = nullptr;
    if (FindChildStreamByMatchName(suites, plugin_id, path_item, "ADBE Vector Shape", &path) == 0)
        return 0;
    if (open != nullptr) *open = 0;
    AEGP_StreamValue2 value{};
    if (streams->AEGP_GetNewStreamValue(plugin_id, path, AEGP_LTimeMode_CompTime, &time, 0,
                                        &value) != 0) {
        // From here on the path stream is open, so every way out must dispose of it.
        streams->AEGP_DisposeStream(path);
        return 0;
    }
    int32_t made = 0;
    const AEGP_MaskOutlineValH outline = value.val.mask;
    A_long segments = 0;
    if (outline != nullptr &&
        outlines->AEGP_GetMaskOutlineNumSegments(outline, &segments) == 0 && segments >= 1) {
        // A longer path is cut at the cap, not refused.
        segments = std::min(segments, kMaxPathSegments);
        if (open != nullptr) {
            A_Boolean is_open = 0;
            if (outlines->AEGP_IsMaskOutlineOpen(outline, &is_open) == 0)
                *open = is_open != 0 ? 1 : 0;
        }
        AEGP_MaskVertex v{};
        if (outlines->AEGP_GetMaskOutlineVertexInfo(outline, 0, &v) == 0) {
            PointArray points;
            AppendMapped(points, m, v.x, v.y);
            // A path of n segments has vertices 0 to n; on a closed one vertex n is the first
            // again, so the closing curve is drawn as well. Four segments give 1 + 4 · 12 = 49
            // points.
            for (A_long i = 1; i <= segments; ++i) {
                AEGP_MaskVertex u{};
                // The segments read so far are kept and may still make a polyline.
                if (outlines->AEGP_GetMaskOutlineVertexInfo(outline, i, &u) != 0) break;
                // The host's tangents are offsets from their vertex, hence the sums to get control
                // points.
                AppendCubicSegments(points, m, v.x, v.y, v.x + v.tan_out_x, v.y + v.tan_out_y,
                                    u.x + u.tan_in_x, u.y + u.tan_in_y, u.x, u.y);
                v = u;
            }
            // Six doubles are three points, the least that encloses an area; this fails when not
            // even one segment could be read.
            if (points.size() >= 6 && AllFinite(points)) {
                out.push_back(std::move(points));
                made = 1;
            }
        }
    }
    // The outline belongs to this value, so it is released only after the last vertex was read,
    // and before its stream.
    streams->AEGP_DisposeStreamValue(&value);
    streams->AEGP_DisposeStream(path);
    return made;
}
