// Round corners, pucker and bloat, zigzag, twist and the edge resampler.
#include "shapes/path_reshape.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Shorter edges have no dependable direction, and unit vectors are made by dividing by the edge
// length.
constexpr double kTinyEdge = 1e-9;
constexpr double kPi = 3.14159265358979323846;

struct Vec2 {
    double x;
    double y;
};

Vec2 Add(Vec2 a, Vec2 b) { return Vec2{a.x + b.x, a.y + b.y}; }
Vec2 Sub(Vec2 a, Vec2 b) { return Vec2{a.x - b.x, a.y - b.y}; }
Vec2 Scale(Vec2 a, double s) { return Vec2{a.x * s, a.y * s}; }
double Length(Vec2 a) { return std::hypot(a.x, a.y); }

// Points lie flat as x, y pairs, so vertex i occupies entries 2i and 2i + 1.
size_t PointCount(const ShapeContour& contour) { return contour.points.size() / 2; }

Vec2 PointAt(const PointArray& points, size_t i) { return Vec2{points[2 * i], points[2 * i + 1]}; }

void AppendPoint(PointArray* out, Vec2 p) {
    out->push_back(p.x);
    out->push_back(p.y);
}

// The four weights sum to 1, so t = 0 gives p0 and t = 1 gives p3.
Vec2 CubicAt(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, double t) {
    const double s = 1.0 - t;
    const double w0 = s * s * s;
    const double w1 = 3.0 * s * s * t;
    const double w2 = 3.0 * s * t * t;
    const double w3 = t * t * t;
    return Vec2{w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * p3.x,
                w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * p3.y};
}

// The angle at p between the directions to a and to b, from unit vectors whose
// dot product is clamped to [-1, 1]: pi on a straight run.
double CornerAngle(Vec2 u, double lu, Vec2 v, double lv) {
    // Both lengths must be nonzero, which the callers check first. Rounding can push the dot
    // product slightly past 1, where acos would return NaN, hence the clamp.
    const double dot = (u.x / lu) * (v.x / lv) + (u.y / lu) * (v.y / lv);
    return std::acos(std::clamp(dot, -1.0, 1.0));
}

// Whether vertex i (with neighbours prev and next) is a corner: both
// neighbours at least 1e-9 away and a bend of more than 0.35 radians.
bool IsCorner(const PointArray& points, size_t prev, size_t i, size_t next) {
    const Vec2 p = PointAt(points, i);
    const Vec2 u = Sub(PointAt(points, prev), p);
    const Vec2 v = Sub(PointAt(points, next), p);
    const double lu = Length(u);
    const double lv = Length(v);
    // Written as a negated >= so that a NaN length also counts as no corner.
    if (!(lu >= kTinyEdge) || !(lv >= kTinyEdge)) return false;
    return CornerAngle(u, lu, v, lv) < kCornerAngleLimit;
}

// Eight evenly spaced vertices stand in for the corners of a smooth outline.
std::vector<size_t> EvenlySpacedVertices(size_t n) {
    std::vector<size_t> indices;
    indices.reserve(8);
    for (size_t k = 0; k < 8; ++k) {
        // Vertex k * n / 8, rounded down: 20 vertices give 0, 2, 5, 7, 10, 12, 15 and 17.
        indices.push_back(static_cast<size_t>(std::trunc(static_cast<double>(k) * static_cast<double>(n) * 0.125)) % n);
    }
    return indices;
}

// Vertices from one corner to the next, going round the loop when the next
// index is not greater.
size_t StretchVertexCount(size_t index, size_t next, size_t n) {
    // With 20 vertices, going from 17 to 0 is 0 + 20 - 17 = 3 edges.
    return next > index ? next - index : next + n - index;
}

// Needs at least one point, since vertex 0 seeds the box. Using the box and not the mean of the
// points keeps densely sampled parts of an outline from pulling the centre toward them.
Vec2 BoxCentre(const PointArray& points, size_t n) {
    Vec2 lo = PointAt(points, 0);
    Vec2 hi = lo;
    for (size_t i = 1; i < n; ++i) {
        const Vec2 p = PointAt(points, i);
        lo.x = std::min(lo.x, p.x);
        lo.y = std::min(lo.y, p.y);
        hi.x = std::max(hi.x, p.x);
        hi.y = std::max(hi.y, p.y);
    }
    return Vec2{(lo.x + hi.x) / 2.0, (lo.y + hi.y) / 2.0};
}

// The ridge count of the host's ridges value: rounded, 1 to 24. The clamp
// happens before the conversion to an integer so that huge, infinite or
// not-a-number values (which the conversion cannot represent) land on an end.
int32_t ZigzagRidgeCount(double ridges) {
    // Halves round up, so 2.5 gives 3, while 0.4 becomes 0 and is raised to 1.
    const double rounded = std::trunc(ridges + 0.5);
    if (!(rounded >= 1.0)) return 1;
    if (rounded >= kZigzagMaxRidges) return kZigzagMaxRidges;
    return static_cast<int32_t>(rounded);
}

// Pieces for one edge: the same clamp-before-conversion for edges whose length
// is huge, infinite or not a number (one piece for the last).
int64_t ResamplePieceCount(double length, double step) {
    // Rounding down keeps pieces at least as long as the step whenever the edge itself is: length
    // 10 with step 3 gives 3 pieces of about 3.33. The cap of 4096 is the exception that makes
    // them longer still.
    const double pieces = std::trunc(length / step);
    if (!(pieces >= 1.0)) return 1;
    if (pieces >= static_cast<double>(kResampleMaxPieces)) return kResampleMaxPieces;
    return static_cast<int64_t>(pieces);
}

// The vectors u and v run from the corner p to its previous and next neighbours, with lengths lu
// and lv that must not be zero.
void RoundOneCorner(Vec2 p, Vec2 u, double lu, Vec2 v, double lv, double radius, PointArray* out) {
    // At most half the shorter edge is used, so the arcs at both ends of an edge cannot overlap.
    // Edges of 100 and 40 with radius 30 give g = 20.
    const double g = std::min(std::min(lu, lv) * 0.5, radius);
    const double k = g * kCircleHandleRatio;
    const Vec2 uh = Scale(u, 1.0 / lu);
    const Vec2 vh = Scale(v, 1.0 / lv);
    const Vec2 s = Add(p, Scale(uh, g));
    const Vec2 e = Add(p, Scale(vh, g));
    // The handles reach back toward the corner, so the curve leaves and joins the two edges along
    // their own directions.
    const Vec2 c1 = Sub(s, Scale(uh, k));
    const Vec2 c2 = Sub(e, Scale(vh, k));
    AppendPoint(out, s);
    // Nine inner samples plus s and e make the kRoundCornerPoints that the caller reserves for.
    for (int32_t step = 1; step <= 9; ++step) AppendPoint(out, CubicAt(s, c1, c2, e, step / 10.0));
    AppendPoint(out, e);
}

void RoundCornersOfContour(ShapeContour* contour, double radius) {
    const size_t n = PointCount(*contour);
    if (n < 3) return;
    const PointArray& points = contour->points;
    const bool closed = contour->closed != 0;
    // The result goes to a separate array because each corner must be measured against its
    // original neighbours, not against points already rounded.
    PointArray rounded;
    rounded.reserve(points.size() * kRoundCornerPoints);
    for (size_t j = 0; j < n; ++j) {
        const Vec2 p = PointAt(points, j);
        // An open contour's end has a neighbour on one side only, so there is no angle to round.
        if (!closed && (j == 0 || j == n - 1)) {
            AppendPoint(&rounded, p);
            continue;
        }
        // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at j =
        // 0.
        const Vec2 u = Sub(PointAt(points, (j + n - 1) % n), p);
        const Vec2 v = Sub(PointAt(points, (j + 1) % n), p);
        const double lu = Length(u);
        const double lv = Length(v);
        // Gentle bends keep their single vertex, so a flattened curve is not rounded again at each
        // of its many points.
        if (lu < kTinyEdge || lv < kTinyEdge || CornerAngle(u, lu, v, lv) > kCornerAngleLimit) {
            AppendPoint(&rounded, p);
            continue;
        }
        RoundOneCorner(p, u, lu, v, lv, radius, &rounded);
    }
    // The reference points refers to this same array, so the swap has to come after the last read.
    contour->points.swap(rounded);
}

void PuckerBloatContour(ShapeContour* contour, double amount) {
    const size_t n = PointCount(*contour);
    if (contour->closed == 0 || n < 3) return;
    const PointArray& points = contour->points;
    const Vec2 centre = BoxCentre(points, n);

    std::vector<size_t> corners;
    for (size_t i = 0; i < n; ++i) {
        if (IsCorner(points, (i + n - 1) % n, i, (i + 1) % n)) corners.push_back(i);
    }
    // A circle-like outline has no sharp bends, yet the rebuild needs vertices to pull in and
    // stretches to bulge between them.
    if (corners.size() < 3) corners = EvenlySpacedVertices(n);

    const double b = amount * 0.01;
    PointArray rebuilt;
    // Each pass rebuilds the stretch from one corner to the next, with the last one wrapping to
    // the first corner.
    for (size_t c = 0; c < corners.size(); ++c) {
        const size_t index = corners[c];
        const size_t next = corners[(c + 1) % corners.size()];
        const size_t stretch = StretchVertexCount(index, next, n);
        if (stretch == 0) continue;
        const Vec2 p0 = PointAt(points, index);
        const Vec2 p3 = PointAt(points, next);
        // Curve ends move toward the centre by b while the handles move away by the same share. At
        // 50 percent, corner (0, 0) with centre (50, 50) starts the curve at (25, 25) with its
        // handle at (-25, -25). A negative amount flips both.
        const Vec2 d0 = Scale(Sub(centre, p0), b);
        const Vec2 d3 = Scale(Sub(centre, p3), b);
        const Vec2 start = Add(p0, d0);
        const Vec2 c1 = Sub(p0, d0);
        const Vec2 c2 = Sub(p3, d3);
        const Vec2 end = Add(p3, d3);
        // The vertices between two corners set the sample count but not the curve's shape. A
        // stretch of one edge still gets 8 samples, and one of 200 edges gets 64.
        const size_t samples = std::clamp<size_t>(stretch, kPuckerMinSamples, kPuckerMaxSamples);
        // The end point is left to the next stretch.
        for (size_t l = 0; l < samples; ++l) {
            AppendPoint(&rebuilt, CubicAt(start, c1, c2, end, static_cast<double>(l) / static_cast<double>(samples)));
        }
    }
    // Fewer than three points cannot enclose an area, so the old outline is kept then.
    if (rebuilt.size() / 2 >= 3) contour->points.swap(rebuilt);
}

// The ridge point at arc length target along the stretch of count edges that
// starts at vertex first: on the edge where the length is reached (the last
// edge in any case), moved along the edge normal that points away from centre.
Vec2 RidgePoint(const PointArray& points, size_t n, size_t first, size_t count, double target,
                Vec2 centre, double offset) {
    // Start vertex and a vertical normal remain as the answer if no edge is long enough to use.
    Vec2 found = PointAt(points, first);
    Vec2 normal{0.0, 1.0};
    double walked = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const Vec2 a = PointAt(points, (first + k) % n);
        const Vec2 edge = Sub(PointAt(points, (first + k + 1) % n), a);
        const double length = Length(edge);
        if (length < 1e-12) continue;
        // Accepting the last edge regardless covers a target that rounding has put just past the
        // summed length; the clamp below then holds the point on that edge.
        if (target <= walked + length || k + 1 == count) {
            const double t = std::clamp((target - walked) / length, 0.0, 1.0);
            found = Add(a, Scale(edge, t));
            // This is the edge direction turned a quarter turn, and which side it faces depends on
            // the winding.
            normal = Vec2{-edge.y / length, edge.x / length};
            break;
        }
        walked += length;
    }
    const Vec2 toCentre = Sub(centre, found);
    // A positive dot product means the normal faces the centre, so it is flipped. For edge (10,
    // 0), found point (5, 0) and centre (5, 5), (0, 1) becomes (0, -1).
    if (normal.x * toCentre.x + normal.y * toCentre.y > 0.0) normal = Scale(normal, -1.0);
    return Add(found, Scale(normal, offset));
}

void ZigzagContour(ShapeContour* contour, double size, int32_t ridges) {
    const size_t n = PointCount(*contour);
    if (n < 3) return;
    const PointArray& points = contour->points;
    const bool closed = contour->closed != 0;
    const Vec2 centre = BoxCentre(points, n);

    std::vector<size_t> corners;
    if (closed) {
        for (size_t i = 0; i < n; ++i) {
            if (IsCorner(points, (i + n - 1) % n, i, (i + 1) % n)) corners.push_back(i);
        }
    } else {
        // Both ends count as corners without an angle test, so an open contour has at least two
        // and the evenly spaced fallback below serves closed contours.
        corners.push_back(0);
        for (size_t i = 1; i + 1 < n; ++i) {
            if (IsCorner(points, i - 1, i, i + 1)) corners.push_back(i);
        }
        corners.push_back(n - 1);
    }
    if (corners.size() < 2) corners = EvenlySpacedVertices(n);

    // A closed loop has as many stretches as corners; an open one has one fewer because nothing
    // joins its last corner to its first.
    const size_t stretches = closed ? corners.size() : corners.size() - 1;
    PointArray rebuilt;
    for (size_t c = 0; c < stretches; ++c) {
        const size_t index = corners[c];
        const size_t next = corners[(c + 1) % corners.size()];
        const size_t count = StretchVertexCount(index, next, n);
        if (count == 0) continue;
        double stretchLength = 0.0;
        for (size_t k = 0; k < count; ++k) {
            stretchLength += Length(Sub(PointAt(points, (index + k + 1) % n), PointAt(points, (index + k) % n)));
        }
        // Each stretch writes its starting corner and leaves the end to the next one, so corners
        // are not doubled. The open contour's last point is added after the loop.
        AppendPoint(&rebuilt, PointAt(points, index));
        // A stretch with no length, or a NaN length, offers nowhere to place ridges and keeps just
        // its corner.
        if (!(stretchLength >= 1e-9)) continue;
        for (int32_t i = 1; i <= ridges; ++i) {
            // Dividing by ridges + 1 keeps ridges off the corners: length 40 with 3 ridges puts
            // them at 10, 20 and 30, moved by +size, -size and +size.
            const double target = i * stretchLength / (ridges + 1);
            const double side = (i % 2 == 1) ? 1.0 : -1.0;
            AppendPoint(&rebuilt, RidgePoint(points, n, index, count, target, centre, size * side));
        }
    }
    if (!closed) AppendPoint(&rebuilt, PointAt(points, n - 1));
    if (rebuilt.size() / 2 >= 3) contour->points.swap(rebuilt);
}

void ResampleContour(ShapeContour* contour, double step) {
    const size_t n = PointCount(*contour);
    if (n < 2) return;
    const PointArray& points = contour->points;
    const bool closed = contour->closed != 0;
    const size_t segments = closed ? n : n - 1;
    PointArray resampled;
    for (size_t s = 0; s < segments; ++s) {
        const Vec2 p = PointAt(points, s);
        const Vec2 d = Sub(PointAt(points, (s + 1) % n), p);
        const int64_t pieces = ResamplePieceCount(Length(d), step);
        // Each edge writes its start and inner cuts but not its end, which the next edge supplies.
        // Original vertices therefore survive: a 10 unit edge at step 2 yields t = 0, 0.2, 0.4,
        // 0.6 and 0.8.
        for (int64_t i = 0; i < pieces; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(pieces);
            AppendPoint(&resampled, Vec2{p.x + t * d.x, p.y + t * d.y});
        }
    }
    // An open contour has no edge leaving its last vertex, so that vertex is added here.
    if (!closed) AppendPoint(&resampled, PointAt(points, n - 1));
    if (resampled.size() / 2 >= 2) contour->points.swap(resampled);
}

}  // namespace

void RoundCornerContours(std::vector<ShapeContour>* contours, double radius) {
    if (radius <= 0.01) return;
    for (ShapeContour& contour : *contours) RoundCornersOfContour(&contour, radius);
}

void PuckerBloatContours(std::vector<ShapeContour>* contours, double amount) {
    if (std::fabs(amount) < 0.01) return;
    for (ShapeContour& contour : *contours) PuckerBloatContour(&contour, amount);
}

void ZigzagContours(std::vector<ShapeContour>* contours, double size, double ridges) {
    if (std::fabs(size) < 0.01) return;
    const int32_t count = ZigzagRidgeCount(ridges);
    for (ShapeContour& contour : *contours) ZigzagContour(&contour, size, count);
}

void ResampleContours(std::vector<ShapeContour>* contours, double step) {
    // Argument order matters: std::max returns its first argument when the comparison fails, as it
    // does with NaN.
    const double usedStep = std::max(kResampleMinStep, step);  // a step that is not a number gives the minimum
    for (ShapeContour& contour : *contours) ResampleContour(&contour, usedStep);
}

void TwistContours(std::vector<ShapeContour>* contours, double angle) {
    if (std::fabs(angle) < 0.01) return;
    // The turn varies with distance from the centre, so long edges need inner points to bend;
    // moving their ends alone would leave them straight.
    ResampleContours(contours, kTwistResampleStep);

    bool any = false;
    Vec2 lo{0.0, 0.0};
    Vec2 hi{0.0, 0.0};
    // One box spans all contours, so holes and outer outlines turn about the same centre and stay
    // matched.
    for (const ShapeContour& contour : *contours) {
        for (size_t i = 0; i < PointCount(contour); ++i) {
            const Vec2 p = PointAt(contour.points, i);
            if (!any) {
                // The first point seeds the box; starting from the zeros would draw the origin
                // into it.
                lo = hi = p;
                any = true;
                continue;
            }
            lo.x = std::min(lo.x, p.x);
            lo.y = std::min(lo.y, p.y);
            hi.x = std::max(hi.x, p.x);
            hi.y = std::max(hi.y, p.y);
        }
    }
    if (!any) return;
    const double width = hi.x - lo.x;
    const double height = hi.y - lo.y;
    if (width <= 0.0 || height <= 0.0) return;
    const double halfDiagonal = std::hypot(width, height) / 2.0;
    if (halfDiagonal < 1e-6) return;
    const Vec2 centre{(lo.x + hi.x) / 2.0, (lo.y + hi.y) / 2.0};
    const double radians = angle * kPi / 180.0;

    for (ShapeContour& contour : *contours) {
        PointArray& points = contour.points;
        for (size_t i = 0; i < PointCount(contour); ++i) {
            const Vec2 d = Sub(PointAt(points, i), centre);
            // The turn fades linearly from the centre. With 90 degrees and a half diagonal of 100,
            // a point 25 away turns by 67.5 degrees.
            const double phi = radians * std::max(0.0, 1.0 - Length(d) / halfDiagonal);
            if (phi == 0.0) continue;  // at or beyond half the diagonal: the point stays exactly
            const double cosPhi = std::cos(phi);
            const double sinPhi = std::sin(phi);
            // Both coordinates are computed from the saved difference d, so overwriting x here
            // does not disturb y on the next line.
            points[2 * i] = centre.x + d.x * cosPhi - d.y * sinPhi;
            points[2 * i + 1] = centre.y + d.x * sinPhi + d.y * cosPhi;
        }
    }
}
