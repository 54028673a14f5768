// Trim, offset, round corners, pucker and bloat, zigzag, twist and the edge
// resampler of a shape group's flattened outlines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "shapes/path_reshape.h"
#include "shapes/path_trim_offset.h"

namespace {

using ContourList = std::vector<ShapeContour>;

// NaN and the infinity below stand in for values a host might pass; they feed the ridge count,
// resampling and hostile value tests.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

struct Pt {
    double x;
    double y;
};

// Points are stored flat as x, y, x, y. A closed contour does not repeat its first point: the
// closing edge is implied by the flag, so a square has 4 points, not 5.
ShapeContour MakeContour(std::vector<Pt> pts, bool closed) {
    ShapeContour c;
    for (const Pt& p : pts) {
        c.points.push_back(p.x);
        c.points.push_back(p.y);
    }
    c.closed = closed ? 1 : 0;
    return c;
}

// Corners from the top-left; clockwise on screen (y grows downwards) unless reversed.
ShapeContour Square(double x0, double y0, double side, bool reversed = false, bool closed = true) {
    // Both orders start at the same corner, so points 0 and 2 agree while 1 and 3 swap places.
    // Tests that look up a corner by index must read it from the contour they built.
    if (reversed) return MakeContour({{x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}}, closed);
    return MakeContour({{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}}, closed);
}

// Integer division drops an unpaired trailing value, so this cannot reveal a half point; the
// hostile value test checks the raw size for that.
size_t Count(const ShapeContour& c) { return c.points.size() / 2; }
// No bounds check: callers make sure that i is below Count first, as ExpectPointNear does.
Pt At(const ShapeContour& c, size_t i) { return Pt{c.points[2 * i], c.points[2 * i + 1]}; }
double Dist(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Length along the points in order, with the closing edge when asked.
double PolylineLength(const ShapeContour& c, bool withClosingEdge) {
    // The contour's closed flag is not consulted; the caller decides. Trimmed pieces are open, so
    // the trim tests measure them without a closing edge.
    double sum = 0.0;
    for (size_t i = 1; i < Count(c); ++i) sum += Dist(At(c, i - 1), At(c, i));
    if (withClosingEdge && Count(c) > 1) sum += Dist(At(c, Count(c) - 1), At(c, 0));
    return sum;
}

// Shoelace sum. The sign follows the winding: Square(0, 0, 100) gives +10000 and its reversed form
// -10000, so callers that only want the size take the absolute value.
double SignedArea(const ShapeContour& c) {
    double sum = 0.0;
    const size_t n = Count(c);
    for (size_t i = 0; i < n; ++i) {
        const Pt a = At(c, i);
        const Pt b = At(c, (i + 1) % n);
        sum += a.x * b.y - b.x * a.y;
    }
    return sum / 2.0;
}

// The point at arc length s along the outline, walked edge by edge.
Pt PointAtArcLength(const ShapeContour& c, double s) {
    const size_t n = Count(c);
    // An open outline has one edge fewer than points. The contour needs at least one point,
    // because n - 1 is unsigned and would wrap around for an empty one.
    const size_t edges = c.closed ? n : n - 1;
    double walked = 0.0;
    for (size_t e = 0; e < edges; ++e) {
        const Pt a = At(c, e);
        const Pt b = At(c, (e + 1) % n);
        const double len = Dist(a, b);
        // With >= a length that falls on a vertex is answered by the edge ending there, with t =
        // 1. The outline must have no zero-length edge, since landing on one would divide 0 by 0.
        if (walked + len >= s) {
            const double t = (s - walked) / len;
            return Pt{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        }
        walked += len;
    }
    // Reached when rounding leaves s slightly beyond the summed edges; the answer is then the
    // outline's end, which for a closed outline is its first point.
    return c.closed ? At(c, 0) : At(c, n - 1);
}

void ExpectPointNear(const ShapeContour& c, size_t i, Pt want, double tol, const std::string& what) {
    // An ASSERT in a helper only leaves the helper, so the calling test carries on; here it keeps
    // At from reading past the points.
    ASSERT_LT(i, Count(c)) << what;
    EXPECT_NEAR(At(c, i).x, want.x, tol) << what << " point " << i;
    EXPECT_NEAR(At(c, i).y, want.y, tol) << what << " point " << i;
}

void ExpectPoints(const ShapeContour& c, const std::vector<Pt>& want, double tol, const std::string& what) {
    // The count is settled first, so a missing or extra point shows up as one failure instead of a
    // run of shifted coordinates.
    ASSERT_EQ(Count(c), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) ExpectPointNear(c, i, want[i], tol, what);
}

// Exact comparison without tolerance: tests use it to show that a modifier left its input alone. A
// NaN coordinate would make a list differ even from its own copy.
bool SameLists(const ContourList& a, const ContourList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].closed != b[i].closed || a[i].points != b[i].points) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Arc-length tools

TEST(CumulativeLengths, OpenAndClosedOutlines) {
    std::vector<double> lengths;
    // An open outline gets one entry per point: 4 points give 3 edges and a last entry of 300. The
    // same vector is passed to the later calls, so these also show that earlier contents are
    // replaced.
    EXPECT_DOUBLE_EQ(CumulativeLengths(Square(0, 0, 100, false, false), &lengths), 300.0);
    EXPECT_EQ(lengths, (std::vector<double>{0, 100, 200, 300}));
    // A closed outline gets one entry more than it has points; the extra one includes the closing
    // edge and equals the total.
    EXPECT_DOUBLE_EQ(CumulativeLengths(Square(0, 0, 100), &lengths), 400.0);
    EXPECT_EQ(lengths, (std::vector<double>{0, 100, 200, 300, 400}));
    // Fewer than two points: no length, the array still sized by the points.
    EXPECT_EQ(CumulativeLengths(MakeContour({{3, 4}}, true), &lengths), 0.0);
    // One point plus the entry for the closing edge makes two zeros, so the array size follows the
    // same rule as for longer closed outlines.
    EXPECT_EQ(lengths, (std::vector<double>{0, 0}));
}

// Checks pieces against PointAtArcLength, a separate edge by edge walk that does not use the
// lengths array, so a mistake in that array would show up as a mismatch.
TEST(ExtractContourSpan, PieceRunsBetweenTheArcLengthPoints) {
    const std::vector<ShapeContour> outlines = {
        MakeContour({{0, 0}, {60, 10}, {90, 70}, {40, 110}, {-20, 50}}, true),
        MakeContour({{0, 0}, {30, 40}, {30, 90}, {100, 90}}, false),
    };
    for (const ShapeContour& outline : outlines) {
        std::vector<double> lengths;
        const double total = CumulativeLengths(outline, &lengths);
        // The marks hold both ends, the vertices and nine points in between. The added 0.37 moves
        // those nine off the plain tenths of the length.
        std::vector<double> marks = {0.0, total};
        for (double v : lengths) marks.push_back(v);  // ends exactly on vertices
        for (int k = 1; k < 10; ++k) marks.push_back(total * k / 10.0 + 0.37);
        // Pairing the marks with themselves also yields equal and backward pairs, for which the
        // piece must come out empty.
        for (double from : marks) {
            for (double to : marks) {
                if (from < 0 || to > total) continue;
                PointArray piece;
                ExtractContourSpan(outline, lengths, from, to, &piece);
                const std::string what = "closed " + std::to_string(outline.closed) + " from " +
                                         std::to_string(from) + " to " + std::to_string(to);
                // Covers to equal to from as well as to before from. Skipping the rest matters,
                // since an empty piece has no first or last point to compare.
                if (to - from <= 1e-9) {
                    EXPECT_TRUE(piece.empty()) << what;
                    continue;
                }
                // Wraps the bare coordinates so that the contour helpers can read them; the
                // helpers used on it do not look at the closed flag.
                ShapeContour span;
                span.points = piece;
                ASSERT_GE(Count(span), 2u) << what;
                // Length alone would accept a piece from the wrong place, and end points alone
                // would accept a shortcut between them, so both are checked.
                EXPECT_NEAR(PolylineLength(span, false), to - from, 1e-9 * total) << what;
                ExpectPointNear(span, 0, PointAtArcLength(outline, from), 1e-9, what);
                ExpectPointNear(span, Count(span) - 1, PointAtArcLength(outline, to), 1e-9, what);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Trim

ContourList MixedOutlines() {
    // Built anew on each call, so a test can modify one copy and compare it with another. The
    // lengths add up to 790, the total that the together cases rely on; the triangle's closing
    // edge is 100.
    return {Square(0, 0, 100), MakeContour({{200, 0}, {350, 0}}, false),
            MakeContour({{0, 200}, {60, 200}, {60, 280}}, true)};  // lengths 400, 150, 240
}

TEST(TrimContours, WholeWindowLeavesTheListUntouched) {
    struct Row { double start, end, offset; };
    // A span of 99.99 already counts as whole, whatever the offset. Swapped limits and limits
    // beyond 0 and 100 count as whole too.
    for (const Row& row : {Row{0, 100, 0}, Row{0, 99.99, 45}, Row{100, 0, 0}, Row{-10, 120, 10}}) {
        for (bool together : {true, false}) {
            ContourList list = MixedOutlines();
            TrimContours(&list, row.start, row.end, row.offset, together);
            EXPECT_TRUE(SameLists(list, MixedOutlines())) << row.start << ".." << row.end;
        }
    }
    for (bool together : {true, false}) {
        ContourList list = MixedOutlines();
        // Just below the whole window, so trimming does happen, and the outlines lose their
        // closing edge.
        TrimContours(&list, 0, 99.98, 0, together);
        EXPECT_FALSE(SameLists(list, MixedOutlines())) << "99.98 trims";
        // With together, the window ends at 0.9998 * 790 = 789.842, so the square from 0 to 400
        // lies entirely inside it and is still expected to come out open.
        for (const ShapeContour& c : list) EXPECT_EQ(c.closed, 0);
    }
}

TEST(TrimContours, TrimmedLengthIsTheSpanOfTheLength) {
    struct Row { double start, end, offset; };
    // Offsets are in degrees, with 360 being one full length. The rows cover swapped limits,
    // windows that wrap (80..100 at 36 runs from 0.9 to 1.1), a negative offset and one of more
    // than two turns.
    const Row rows[] = {{0, 50, 0},    {10, 60, 0},     {80, 20, 0},     {0, 50, 270}, {30, 90, 200},
                        {80, 100, 36}, {25, 75, -100},  {0, 99.98, 0},   {40, 41, 720.5}};
    for (const Row& row : rows) {
        // The offset is missing on purpose: it moves the window without changing its length. The
        // absolute value serves the row whose start lies after its end.
        const double span = std::fabs(row.end - row.start) * 0.01;
        const std::string what = std::to_string(row.start) + ".." + std::to_string(row.end) + " @" +
                                 std::to_string(row.offset);

        ContourList together = MixedOutlines();
        TrimContours(&together, row.start, row.end, row.offset, true);
        double sum = 0.0;
        // A window that wraps is split into two parts, possibly on different outlines, so only the
        // sum over the pieces is fixed.
        for (const ShapeContour& c : together) sum += PolylineLength(c, false);
        EXPECT_NEAR(sum, span * 790.0, 1e-9 * 790.0) << "together " << what;

        // Each closed outline by itself keeps span of its own length in one piece.
        ContourList separate = {Square(0, 0, 100), MakeContour({{0, 200}, {60, 200}, {60, 280}}, true)};
        // The open line is left out of this list because a window pushed past its end is clipped
        // and keeps less than its span: 0..50 at 270 degrees would leave only a quarter.
        TrimContours(&separate, row.start, row.end, row.offset, false);
        // One piece per outline even when the window crosses the first point, so the tail and the
        // head must be joined.
        ASSERT_EQ(separate.size(), 2u) << what;
        EXPECT_NEAR(PolylineLength(separate[0], false), span * 400.0, 1e-9 * 400.0) << what;
        EXPECT_NEAR(PolylineLength(separate[1], false), span * 240.0, 1e-9 * 240.0) << what;
    }
}

TEST(TrimContours, StartAfterEndTrimsAsSwapped) {
    for (bool together : {true, false}) {
        ContourList a = MixedOutlines();
        ContourList b = MixedOutlines();
        TrimContours(&a, 80, 20, 15, together);
        TrimContours(&b, 20, 80, 15, together);
        // The comparison is exact, so swapped limits must lead to the very same coordinates and
        // not just to nearby ones.
        EXPECT_TRUE(SameLists(a, b)) << "together " << together;
    }
}

TEST(TrimContours, SeparateClosedSquareWrapsThroughItsFirstPoint) {
    ContourList list = {Square(0, 0, 100)};
    // 270 degrees is 0.75 of the length, so the window runs from 300 to 500 on a perimeter of 400:
    // first 300..400, then 0..100.
    TrimContours(&list, 0, 50, 270, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].closed, 0);
    // The first point appears twice, once as the end of the tail and once as the start of the
    // head.
    ExpectPoints(list[0], {{0, 100}, {0, 0}, {0, 0}, {100, 0}}, 1e-12, "wrapped square");
}

TEST(TrimContours, SeparateOpenLineNeverWraps) {
    struct Row { double start, end, offset, from, to; };
    // The offset's sign matters on an open line: -90 gives -25..25 and keeps 0..25, while 270
    // gives 75..125 and keeps 75..100. Folding the offset into one turn, as is harmless on a
    // closed outline, would mix these up.
    const Row rows[] = {
        {50, 100, 90, 75, 100},  // pushed past the end: clipped, not wrapped
        {0, 50, 270, 75, 100},
        {0, 50, -90, 0, 25},     // pulled before the start: clipped
        {0, 50, 180, 50, 100},
    };
    for (const Row& row : rows) {
        ContourList list = {MakeContour({{0, 0}, {100, 0}}, false)};
        TrimContours(&list, row.start, row.end, row.offset, false);
        ASSERT_EQ(list.size(), 1u) << row.offset;
        ExpectPoints(list[0], {{row.from, 0}, {row.to, 0}}, 1e-12, "offset " + std::to_string(row.offset));
    }
}

TEST(TrimContours, TogetherLaysOutlinesEndToEnd) {
    const ContourList lines = {MakeContour({{0, 0}, {100, 0}}, false), MakeContour({{0, 10}, {300, 10}}, false)};

    ContourList list = lines;
    // The lengths are 100 and 300, so half of the joined 400 is 200: all of the first line and 100
    // of the second.
    TrimContours(&list, 0, 50, 0, true);
    ASSERT_EQ(list.size(), 2u);
    ExpectPoints(list[0], {{0, 0}, {100, 0}}, 1e-12, "whole first");
    ExpectPoints(list[1], {{0, 10}, {100, 10}}, 1e-12, "first 100 of second");

    // Start 80, end 100, offset 36 degrees: windows [0.9T, T] and [0, 0.1T] of T = 400.
    list = lines;
    // In joined lengths the window covers 360..400 and 0..40. The first range is 260..300 on the
    // second line, the other lies on the first line.
    TrimContours(&list, 80, 100, 36, true);
    ASSERT_EQ(list.size(), 2u);
    // Pieces come out in the order of the outlines, not of the window, which starts on the last
    // line and wraps to the first.
    ExpectPoints(list[0], {{0, 0}, {40, 0}}, 1e-9, "start of the first");
    ExpectPoints(list[1], {{260, 10}, {300, 10}}, 1e-9, "end of the last");
}

TEST(TrimContours, EmptyWindowsAndZeroLengthOutlines) {
    for (bool together : {true, false}) {
        ContourList list = MixedOutlines();
        // An empty window removes the outlines altogether instead of leaving contours without
        // points.
        TrimContours(&list, 30, 30, 40, together);
        EXPECT_TRUE(list.empty()) << "start equal to end, together " << together;

        list = {MakeContour({{5, 5}, {5, 5}}, true), Square(0, 0, 100)};
        TrimContours(&list, 0, 50, 0, together);
        ASSERT_EQ(list.size(), 1u) << "zero-length outline dropped, together " << together;
        // The dropped outline adds nothing to the joined length, so half is 200 in both modes.
        EXPECT_NEAR(PolylineLength(list[0], false), 200.0, 1e-9);
    }
    const ContourList dots = {MakeContour({{5, 5}, {5, 5}}, true), MakeContour({{1, 1}}, false)};
    ContourList list = dots;
    TrimContours(&list, 0, 50, 0, true);
    EXPECT_TRUE(SameLists(list, dots)) << "no length at all: together keeps the list";
    // Uses the same list again, which works because the together call above must have left it
    // unchanged.
    TrimContours(&list, 0, 50, 0, false);
    EXPECT_TRUE(list.empty()) << "no length at all: separately nothing is left";
}

// ---------------------------------------------------------------------------
// Offset

TEST(OffsetContours, SquareGrowsOrShrinksByTheAmountForBothWindings) {
    // Growing has to mean away from the inside for either winding, so the same corners are
    // expected both times.
    for (bool reversed : {false, true}) {
        for (double amount : {10.0, -10.0}) {
            ContourList list = {Square(0, 0, 100, reversed)};
            const ShapeContour before = list[0];
            OffsetContours(&list, amount, 4);
            const std::string what = "reversed " + std::to_string(reversed) + " amount " + std::to_string(amount);
            ASSERT_EQ(Count(list[0]), 4u);
            EXPECT_EQ(list[0].closed, 1);
            for (size_t i = 0; i < 4; ++i) {
                const Pt p = At(before, i);
                // Each corner moves diagonally: those on 0 go to -amount and those on 100 to 100 +
                // amount. For -10 the square spans 10..90. Reading the side from the original
                // point keeps this independent of the winding.
                ExpectPointNear(list[0], i, {p.x == 0 ? -amount : 100 + amount, p.y == 0 ? -amount : 100 + amount},
                                1e-9, what);
            }
            // Gives 120 * 120 = 14400 for growing and 80 * 80 = 6400 for shrinking; the reversed
            // square has a negative signed area.
            EXPECT_NEAR(std::fabs(SignedArea(list[0])), (100 + 2 * amount) * (100 + 2 * amount), 1e-6) << what;
        }
    }
}

TEST(OffsetContours, ConvexEdgesMoveParallelByTheAmount) {
    // A regular hexagon: every miter stays under the limit, so each edge moves
    // outward (away from the centre) by exactly the amount.
    const Pt centre{50, 50};
    for (bool reversed : {false, true}) {
        for (double amount : {7.0, -7.0}) {
            std::vector<Pt> pts;
            for (int k = 0; k < 6; ++k) {
                // Negating the angle walks the same six corners the other way round.
                const double a = (reversed ? -1 : 1) * k * kPi / 3.0;
                pts.push_back({centre.x + 40 * std::cos(a), centre.y + 40 * std::sin(a)});
            }
            ContourList list = {MakeContour(pts, true)};
            OffsetContours(&list, amount, 4);
            for (size_t i = 0; i < 6; ++i) {
                const Pt a = pts[i];
                const Pt b = pts[(i + 1) % 6];
                const double len = Dist(a, b);
                Pt normal{(b.y - a.y) / len, -(b.x - a.x) / len};
                // The perpendicular's direction depends on the winding, so it is flipped where
                // needed to point away from the centre; the measured distance then has the same
                // sign for both windings.
                if ((a.x - centre.x) * normal.x + (a.y - centre.y) * normal.y < 0) normal = {-normal.x, -normal.y};
                // Measuring both ends of the edge shows that it stayed parallel: equal distances
                // from the old line leave no room for a tilt.
                for (size_t k : {i, (i + 1) % 6}) {
                    const Pt moved = At(list[0], k);
                    const double distance = (moved.x - a.x) * normal.x + (moved.y - a.y) * normal.y;
                    EXPECT_NEAR(distance, amount, 1e-9) << "edge " << i << " reversed " << reversed;
                }
            }
        }
    }
}

TEST(OffsetContours, SharpSpikeIsClampedToTheMiterLimit) {
    // Apex at the origin, half-angle atan(0.1): its miter factor is sqrt(101).
    const ShapeContour spike = MakeContour({{0, 0}, {100, -10}, {100, 10}}, true);
    struct Row { double limit, apexX; };
    // With amount 2 the full miter reaches sqrt(101) * 2, about 20.1. Limit 4 stops it at 8, and
    // 20 is above the factor of about 10.05, so nothing is cut. A limit of 0.5 is expected to give
    // the same result as 4.
    const Row rows[] = {{4, -4 * 2.0}, {0.5, -4 * 2.0}, {20, -std::sqrt(101.0) * 2.0}};
    for (const Row& row : rows) {
        ContourList list = {spike};
        OffsetContours(&list, 2.0, row.limit);
        ExpectPointNear(list[0], 0, {row.apexX, 0}, 1e-9, "limit " + std::to_string(row.limit));
    }
}

TEST(OffsetContours, LeavesWhatItCannotOffset) {
    ContourList square = {Square(0, 0, 100)};
    OffsetContours(&square, 0.009, 4);
    EXPECT_TRUE(SameLists(square, {Square(0, 0, 100)})) << "amount below 0.01";

    // Two points; and a loop that turns straight back at (10, 0) and has a
    // repeated point (no edge length at (0, 0)).
    const ContourList odd = {MakeContour({{0, 0}, {10, 0}}, false), MakeContour({{0, 0}, {0, 0}, {10, 0}}, true)};
    ContourList list = odd;
    OffsetContours(&list, 5, 4);
    // Equality is exact, so the repeated point must survive and no NaN may come from the edge
    // without length.
    EXPECT_TRUE(SameLists(list, odd));
}

// ---------------------------------------------------------------------------
// Round corners

TEST(RoundCornerContours, SquareCornersLieOnTheirArcs) {
    // cut is the distance from the corner at which the arc starts and ends. For radius 80 it is
    // 50, so neighbouring arcs meet in the middle of the edge.
    struct Row { double radius, cut; };
    for (const Row& row : {Row{10, 10}, Row{80, 50}}) {  // 80 is limited to half the edge
        ContourList list = {Square(0, 0, 100)};
        const ShapeContour square = list[0];
        RoundCornerContours(&list, row.radius);
        // Each corner is replaced by 11 samples including both arc ends, so the original vertex is
        // gone.
        ASSERT_EQ(Count(list[0]), 4u * 11u);
        EXPECT_EQ(list[0].closed, 1);
        for (size_t j = 0; j < 4; ++j) {
            const Pt p = At(square, j);
            // Adding 3 modulo 4 steps to the previous corner without the unsigned index going
            // below zero.
            const Pt a = At(square, (j + 3) % 4);
            const Pt b = At(square, (j + 1) % 4);
            const Pt u{(a.x - p.x) / 100, (a.y - p.y) / 100};
            const Pt v{(b.x - p.x) / 100, (b.y - p.y) / 100};
            const std::string what = "radius " + std::to_string(row.radius) + " corner " + std::to_string(j);
            // For the corner (0, 0) with radius 10 the previous corner is (0, 100), so the arc
            // starts at (0, 10) and ends at (10, 0), around the centre (10, 10).
            ExpectPointNear(list[0], 11 * j, {p.x + u.x * row.cut, p.y + u.y * row.cut}, 1e-9, what);
            ExpectPointNear(list[0], 11 * j + 10, {p.x + v.x * row.cut, p.y + v.y * row.cut}, 1e-9, what);
            // A cubic quarter circle strays at most about 0.03% from the radius.
            const Pt centre{p.x + (u.x + v.x) * row.cut, p.y + (u.y + v.y) * row.cut};
            for (size_t k = 0; k < 11; ++k) {
                EXPECT_NEAR(Dist(At(list[0], 11 * j + k), centre), row.cut, 3e-4 * row.cut) << what << " k " << k;
            }
        }
    }
}

TEST(RoundCornerContours, LeavesFlatVerticesOpenEndsAndTinyRadii) {
    ContourList list = {Square(0, 0, 100)};
    RoundCornerContours(&list, 0.01);
    EXPECT_TRUE(SameLists(list, {Square(0, 0, 100)}));

    // A vertex in the middle of the top edge stays between the rounded corners.
    list = {MakeContour({{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}}, true)};
    RoundCornerContours(&list, 10);
    // Five vertices, but only four turn; the flat one is kept as a single point. The first corner
    // fills indices 0 to 10, so it sits at 11, and with tolerance 0 it must not have moved.
    ASSERT_EQ(Count(list[0]), 4u * 11u + 1u);
    ExpectPointNear(list[0], 11, {50, 0}, 0, "straight run");

    // Open polylines bent by 0.34 and 0.36 radians: only the sharper bend is a
    // corner; the end points stay either way.
    for (double bend : {0.34, 0.36}) {
        // The second leg is 100 long like the first, so radius 10 is well below half an edge and
        // only the bend decides.
        const Pt end{100 * std::cos(bend), 100 * std::sin(bend)};
        list = {MakeContour({{-100, 0}, {0, 0}, end}, false)};
        RoundCornerContours(&list, 10);
        // The limit lies between the two bends. The smaller one keeps its 3 points, the larger
        // gives 1 + 11 + 1 = 13.
        const size_t want = bend < 0.35 ? 3u : 13u;
        ASSERT_EQ(Count(list[0]), want) << "bend " << bend;
        ExpectPointNear(list[0], 0, {-100, 0}, 0, "first end");
        ExpectPointNear(list[0], want - 1, end, 0, "last end");
    }
}

// ---------------------------------------------------------------------------
// Pucker and bloat

TEST(PuckerBloatContours, SquareEdgesBecomeOneCubicEach) {
    // Square of side 100 centred at the origin. Amount 50: ends halfway to the
    // centre, controls at 1.5 times the corners, so the top edge's middle
    // (t = 1/2) lies at y = (-25 - 3*75 - 3*75 - 25)/8 = -62.5; amount -50:
    // ends at 1.5 times the corners, controls halfway, middle at -37.5.
    struct Row { double amount, end, middleY; };
    // For -50 the same sum reads (-75 - 3*25 - 3*25 - 75)/8 = -37.5, so the middle moves toward
    // the centre while the corners move away.
    for (const Row& row : {Row{50, 25, -62.5}, Row{-50, 75, -37.5}}) {
        ContourList list = {Square(-50, -50, 100)};
        PuckerBloatContours(&list, row.amount);
        // Each cubic gives 8 samples, its start included and its end left to the next one;
        // otherwise the corners would appear twice.
        ASSERT_EQ(Count(list[0]), 4u * 8u);
        const std::string what = "amount " + std::to_string(row.amount);
        const Pt starts[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (size_t k = 0; k < 4; ++k) {
            ExpectPointNear(list[0], 8 * k, {starts[k].x * row.end, starts[k].y * row.end}, 1e-9, what);
        }
        // Sample 4 of 8 is t = 1/2 on the top edge, where x is 0 by symmetry.
        ExpectPointNear(list[0], 4, {0, row.middleY}, 1e-9, what);
    }
}

TEST(PuckerBloatContours, StretchesRunBetweenCornersOnly) {
    // The edge midpoints are no corners: still one cubic of 8 samples per edge.
    ContourList list = {MakeContour({{0, 0}, {50, 0}, {100, 0}, {100, 50}, {100, 100}, {50, 100}, {0, 100}, {0, 50}}, true)};
    PuckerBloatContours(&list, 50);
    // Eight vertices but four corners, hence 4 * 8 samples. If the midpoints split the edges there
    // would be 64.
    ASSERT_EQ(Count(list[0]), 32u);
    ExpectPointNear(list[0], 0, {25, 25}, 1e-9, "first corner");

    // A 64-point ellipse has no corners: 8 stretches of 8 vertices, each
    // starting at vertex 8k moved halfway toward the centre.
    std::vector<Pt> pts;
    // 64 steps of kPi / 32 make a full turn, with only a slight bend at each vertex.
    for (int k = 0; k < 64; ++k) pts.push_back({100 + 80 * std::cos(k * kPi / 32), 50 + 30 * std::sin(k * kPi / 32)});
    list = {MakeContour(pts, true)};
    const ShapeContour ellipse = list[0];
    PuckerBloatContours(&list, 50);
    ASSERT_EQ(Count(list[0]), 64u);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Pt& p : pts) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The centre is that of the bounding box, here (100, 50), not an average of the points.
    const Pt centre{(minX + maxX) / 2, (minY + maxY) / 2};
    for (size_t k = 0; k < 8; ++k) {
        const Pt p = At(ellipse, 8 * k);
        ExpectPointNear(list[0], 8 * k, {(p.x + centre.x) / 2, (p.y + centre.y) / 2}, 1e-9, "ellipse");
    }
}

TEST(PuckerBloatContours, TinyAmountsAndOpenContoursStay) {
    const ContourList shapes = {Square(0, 0, 100), Square(0, 0, 100, false, false)};
    ContourList list = shapes;
    PuckerBloatContours(&list, 0.009);
    EXPECT_TRUE(SameLists(list, shapes));
    PuckerBloatContours(&list, 50);
    // Each contour is wrapped in a list of its own, so that the open and the closed one can be
    // judged separately.
    EXPECT_TRUE(SameLists({list[1]}, {shapes[1]})) << "open contour";
    EXPECT_FALSE(SameLists({list[0]}, {shapes[0]})) << "closed contour";
}

// ---------------------------------------------------------------------------
// Zigzag

TEST(ZigzagContours, SquareRidgesAlternateAwayFromAndTowardTheCentre) {
    for (double size : {5.0, -5.0}) {
        const double s = size;
        ContourList list = {Square(0, 0, 100)};
        // Three ridges cut an edge into four pieces of 25. The inner points alternate, starting
        // away from the centre for a positive size, and the corners stay: 4 * (1 + 3) = 16 points.
        ZigzagContours(&list, size, 3);
        ExpectPoints(list[0],
                     {{0, 0},     {25, -s},      {50, s},       {75, -s},
                      {100, 0},   {100 + s, 25}, {100 - s, 50}, {100 + s, 75},
                      {100, 100}, {75, 100 + s}, {50, 100 - s}, {25, 100 + s},
                      {0, 100},   {-s, 75},      {s, 50},       {-s, 25}},
                     1e-9, "size " + std::to_string(size));
        EXPECT_EQ(list[0].closed, 1);
    }
    ContourList list = {Square(0, 0, 100)};
    ZigzagContours(&list, 0.009, 3);
    EXPECT_TRUE(SameLists(list, {Square(0, 0, 100)})) << "size below 0.01";
}

TEST(ZigzagContours, RidgeCountIsRoundedAndClamped) {
    struct Row { double ridges; size_t perEdge; };
    // Counts are rounded, with 2.5 going up to 3, and then held within 1..24. NaN is expected to
    // land on 1.
    const Row rows[] = {
        {3, 3}, {2.5, 3}, {2.49, 2}, {0, 1}, {-5, 1}, {30, 24},
        // Host values an integer cannot hold land on the ends of the range.
        {kNaN, 1}, {kInf, 24}, {-kInf, 1}, {1e300, 24}, {-1e300, 1},
    };
    for (const Row& row : rows) {
        ContourList list = {Square(0, 0, 100)};
        ZigzagContours(&list, 5, row.ridges);
        // Each edge contributes its starting corner and its ridges, so a request for 30 ends at 4
        // * (1 + 24) = 100 points.
        EXPECT_EQ(Count(list[0]), 4 * (1 + row.perEdge)) << "ridges " << row.ridges;
    }
}

TEST(ZigzagContours, OpenPolylineKeepsItsEndsAndCorners) {
    ContourList list = {MakeContour({{0, 0}, {100, 0}, {100, 100}}, false)};
    // A single ridge sits in the middle of its edge, and no edge is added from the last point back
    // to the first.
    ZigzagContours(&list, 5, 1);
    // Box centre (50, 50): the single ridge of each stretch goes away from it.
    ExpectPoints(list[0], {{0, 0}, {50, -5}, {100, 0}, {105, 50}, {100, 100}}, 1e-9, "open L");
    EXPECT_EQ(list[0].closed, 0);
}

// ---------------------------------------------------------------------------
// Twist and resampling

TEST(TwistContours, TurnsAboutTheCentreKeepingDistances) {
    for (double angle : {0.0, 0.009}) {
        ContourList list = {Square(0, 0, 100)};
        TwistContours(&list, angle);
        // An exact match also shows that the outline was not resampled, which would have added
        // points to the edges.
        EXPECT_TRUE(SameLists(list, {Square(0, 0, 100)})) << "angle " << angle;
    }

    // The small triangle lies half a unit from the middle of the square. Its own box is centred at
    // (50, 50.25), so expecting turns about (50, 50) for both shapes requires one centre for the
    // whole list.
    const ContourList shapes = {Square(0, 0, 100), MakeContour({{50.5, 50}, {50, 50.5}, {49.5, 50}}, true)};
    ContourList resampled = shapes;
    // Twisting resamples with step 2 before turning, so this list holds the same points before the
    // turn and can be compared index by index.
    ResampleContours(&resampled, 2);
    ContourList twisted = shapes;
    TwistContours(&twisted, 90);
    ASSERT_EQ(twisted.size(), 2u);
    const Pt centre{50, 50};
    // Half the diagonal of the shared box, about 70.7. The turn fades out toward this distance,
    // and points at or beyond it must keep their exact coordinates.
    const double half = 50 * std::sqrt(2.0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(Count(twisted[c]), Count(resampled[c]));
        for (size_t i = 0; i < Count(twisted[c]); ++i) {
            const Pt before = At(resampled[c], i);
            const Pt after = At(twisted[c], i);
            EXPECT_NEAR(Dist(after, centre), Dist(before, centre), 1e-9);
            if (Dist(before, centre) >= half) {
                EXPECT_EQ(after.x, before.x);
                EXPECT_EQ(after.y, before.y);
            }
        }
    }
    // The point half a unit right of the centre turns by almost 90 degrees
    // (clockwise on screen: toward +y).
    const Pt near = At(twisted[1], 0);
    const double turned = std::atan2(near.y - centre.y, near.x - centre.x) * 180 / kPi;
    // The full angle applies only at the centre itself, so half a unit away the turn must fall
    // slightly short of 90 degrees but stay above 89.
    EXPECT_GT(turned, 89.0);
    EXPECT_LT(turned, 90.0);
}

TEST(TwistContours, FlatOutlinesAreOnlyResampled) {
    ContourList line = {MakeContour({{0, 10}, {100, 10}}, false)};
    ContourList resampled = line;
    ResampleContours(&resampled, 2);
    // The box has no height, so no turn is expected although 90 degrees is far above the smallest
    // angle.
    TwistContours(&line, 90);
    EXPECT_TRUE(SameLists(line, resampled));
    // 100 / 2 = 50 pieces, which an open line bounds with 51 points.
    EXPECT_EQ(Count(line[0]), 51u);

    ContourList empty;
    TwistContours(&empty, 90);
    EXPECT_TRUE(empty.empty());
}

TEST(ResampleContours, EdgesAreCutIntoClampedEqualPieces) {
    struct Row { double length, step; size_t pieces; };
    // Pieces stay within 1..4096: length 1 with step 2 still gives 1, 100000 / 2 is cut down to
    // 4096, and step 0.1 counts as 0.25, so 10 / 0.25 = 40.
    const Row rows[] = {
        {1, 2, 1},         {10, 2, 5},        {100000, 2, 4096},
        {10, 0.1, 40},     {10, kNaN, 40},    // steps below 0.25 (or not a number) use 0.25
        // Lengths an integer cannot hold.
        {1e300, 2, 4096},  {kInf, 2, 4096},   {kNaN, 2, 1},
    };
    for (const Row& row : rows) {
        ContourList list = {MakeContour({{0, 0}, {row.length, 0}}, false)};
        ResampleContours(&list, row.step);
        const std::string what = "length " + std::to_string(row.length) + " step " + std::to_string(row.step);
        ASSERT_EQ(Count(list[0]), row.pieces + 1) << what;
        // An infinite or NaN length gives no positions to compare, so those rows check only the
        // count. 1e300 is finite, and multiplying it by 4096 still fits in a double.
        if (std::isfinite(row.length)) {
            for (size_t i = 0; i <= row.pieces; ++i) {
                ExpectPointNear(list[0], i, {row.length * static_cast<double>(i) / static_cast<double>(row.pieces), 0},
                                1e-9 * row.length, what);
            }
        }
    }
    // A closed contour's closing edge is cut too; a lone point stays.
    ContourList list = {Square(0, 0, 10), MakeContour({{1, 1}}, true)};
    ResampleContours(&list, 2);
    // Four edges of 10 in steps of 2 give 5 points each, with no repeat of the first point at the
    // end.
    EXPECT_EQ(Count(list[0]), 20u);
    ExpectPointNear(list[0], 19, {0, 2}, 1e-12, "last piece of the closing edge");
    EXPECT_EQ(Count(list[1]), 1u);
}

// ---------------------------------------------------------------------------
// Hostile host values: every modifier stays bounded and keeps whole points.

TEST(PathModifiers, HostileValuesStayBounded) {
    const ContourList shapes = {
        Square(0, 0, 100),
        MakeContour({{0, 0}, {30, 40}, {60, 0}, {90, 40}}, false),
        MakeContour({}, true),
        MakeContour({{1, 1}}, true),
        MakeContour({{1, 1}, {2, 2}}, false),
        MakeContour({{1, 1}, {1, 1}, {1, 1}, {1, 1}}, true),
        MakeContour({{0, 0}, {kNaN, 5}, {10, 10}, {0, 10}}, true),
        MakeContour({{0, 0}, {kInf, 0}, {0, 10}}, true),
        MakeContour({{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}}, true),
    };
    // The extra one per contour keeps the bound above zero for an empty contour. The 25 points in
    // 9 contours give 34, so the limit below is 4096 * 34 = 139264.
    size_t inputPoints = 0;
    for (const ShapeContour& c : shapes) inputPoints += Count(c) + 1;

    using Modifier = std::function<void(ContourList*, double)>;
    struct Named { const char* name; Modifier apply; };
    // Each entry passes the test value to one parameter and keeps the others at ordinary values,
    // so a failure points to a single argument.
    const Named modifiers[] = {
        {"trim start", [](ContourList* l, double v) { TrimContours(l, v, 50, 0, true); }},
        {"trim end", [](ContourList* l, double v) { TrimContours(l, 10, v, 0, false); }},
        {"trim offset together", [](ContourList* l, double v) { TrimContours(l, 10, 60, v, true); }},
        {"trim offset separately", [](ContourList* l, double v) { TrimContours(l, 10, 60, v, false); }},
        {"offset amount", [](ContourList* l, double v) { OffsetContours(l, v, 4); }},
        {"offset limit", [](ContourList* l, double v) { OffsetContours(l, 5, v); }},
        {"round corners", [](ContourList* l, double v) { RoundCornerContours(l, v); }},
        {"pucker and bloat", [](ContourList* l, double v) { PuckerBloatContours(l, v); }},
        {"zigzag size", [](ContourList* l, double v) { ZigzagContours(l, v, 3); }},
        {"zigzag ridges", [](ContourList* l, double v) { ZigzagContours(l, 5, v); }},
        {"twist", [](ContourList* l, double v) { TwistContours(l, v); }},
        {"resample", [](ContourList* l, double v) { ResampleContours(l, v); }},
    };
    for (const Named& modifier : modifiers) {
        // The values cover NaN, both infinities, huge and tiny sizes, and 50 as an ordinary value
        // so that the odd shapes also go through normal processing.
        for (double value : {kNaN, kInf, -kInf, 1e300, -1e300, 1e-300, 50.0}) {
            // A fresh copy each time, so growth or damage from one value cannot carry over to the
            // next.
            ContourList list = shapes;
            modifier.apply(&list, value);
            size_t points = 0;
            for (const ShapeContour& c : list) {
                // Checked on the raw array, because Count would round an unpaired coordinate away.
                EXPECT_EQ(c.points.size() % 2, 0u) << modifier.name << " " << value;
                points += Count(c);
            }
            // The largest growth any modifier allows: 4096 pieces per edge.
            EXPECT_LE(points, 4096 * inputPoints) << modifier.name << " " << value;
        }
    }
}

}  // namespace
