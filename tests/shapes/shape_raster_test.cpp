// The coverage rasteriser and the stroker of the one-layer glass, checked
// against independent references: point sampling, Cairo's area coverage,
// the union law of the compositing and the distance to a stroked polyline.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/pixel_format.h"
#include "fields/edt_rules.h"
#include "shapes/glass_world.h"
#include "shapes/shape_raster.h"
#include "shapes/shape_stroke.h"
#include "shell/thread_scratch.h"

#ifdef VOREL_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {

using Plane = std::vector<float>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

PointArray Rect(double x0, double y0, double x1, double y1) { return {x0, y0, x1, y0, x1, y1, x0, y1}; }

PointArray Reversed(const PointArray& p) {
    PointArray r;
    for (size_t i = p.size() / 2; i-- > 0;) {
        r.push_back(p[2 * i]);
        r.push_back(p[2 * i + 1]);
    }
    return r;
}

ShapePaint Paint(std::vector<PointArray> polylines, int32_t evenOdd = 0, double opacity = 1.0) {
    ShapePaint p;
    p.polylines = std::move(polylines);
    p.evenOdd = evenOdd;
    p.opacity = opacity;
    return p;
}

Plane FillAll(const std::vector<ShapePaint>& paints, int w, int h) {
    Plane plane(static_cast<size_t>(w) * h, 0.0f);
    for (const ShapePaint& p : paints) EXPECT_EQ(FillPaintCoverage(p, plane.data(), w, h), 1);
    return plane;
}

// Random polygons; with snap > 0 the coordinates lie on a grid of 1/snap so
// that vertices meet sub-scanlines and crossings tie.
PointArray RandomPolygon(std::mt19937& rng, double lo, double hi, int snap) {
    std::uniform_int_distribution<int> count(3, 8);
    std::uniform_real_distribution<double> coord(lo, hi);
    PointArray p;
    const int n = count(rng);
    for (int i = 0; i < 2 * n; ++i) {
        const double v = coord(rng);
        p.push_back(snap > 0 ? std::round(v * snap) / snap : v);
    }
    return p;
}

// ---- The filler -------------------------------------------------------------

// Expected planes drawn as text: '.' 0, 'q' 0.25, 'h' 0.5, 't' 0.75, '#' 1,
// '?' not checked.
struct FillCase {
    const char* name;
    std::vector<ShapePaint> paints;
    std::vector<std::string> expected;
};

TEST(ShapeRasterFill, EdgeCasesFromTheFillRules) {
    const std::vector<FillCase> cases = {
        {"unit square on pixel corners", {Paint({Rect(1, 1, 2, 2)})},
         {".....", ".#...", ".....", ".....", "....."}},
        {"square from half pixels", {Paint({Rect(0.5, 0.5, 2.5, 2.5)})},
         {"qhq..", "h#h..", "qhq..", ".....", "....."}},
        {"same winding overlap unites", {Paint({Rect(0, 0, 3, 3), Rect(2, 2, 5, 5)})},
         {"###..", "###..", "#####", "..###", "..###"}},
        {"even-odd overlap is empty", {Paint({Rect(0, 0, 3, 3), Rect(2, 2, 5, 5)}, 1)},
         {"###..", "###..", "##.##", "..###", "..###"}},
        {"opposite winding overlap cancels", {Paint({Rect(0, 0, 3, 3), Reversed(Rect(2, 2, 5, 5))})},
         {"###..", "###..", "##.##", "..###", "..###"}},
        // The left chain passes through (0.5, 2.125), on the first sub-scanline
        // of row 2: one crossing there, not two, or row 2 would lose a quarter.
        {"vertex on a sub-scanline", {Paint({{1, 0, 4, 0, 4, 5, 1, 5, 0.5, 2.125}}, 1)},
         {"?###.", "?###.", "?###.", "?###.", "?###."}},
        // Lower ends count, upper ends do not: a top at 1.125 fills all of row
        // 1, a bottom at 3.125 none of row 3; horizontal edges add nothing.
        {"horizontal edges on sub-scanlines", {Paint({Rect(1, 1.125, 3, 3.125)})},
         {".....", ".##..", ".##..", ".....", "....."}},
        {"two half-opaque paints", {Paint({Rect(0, 0, 2, 1)}, 0, 0.5), Paint({Rect(1, 0, 3, 1)}, 0, 0.5)},
         {"hth..", ".....", ".....", ".....", "....."}},
        {"clipped at the plane's sides", {Paint({Rect(-3, -3, 2.5, 8), Rect(3.5, 0, 9, 1)})},
         {"##hh#", "##h..", "##h..", "##h..", "##h.."}},
        {"polylines under three points", {Paint({{0, 0, 4, 4}, {1, 1}, {}})},
         {".....", ".....", ".....", ".....", "....."}},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 5, h = 5;
        const Plane plane = FillAll(c.paints, w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const char ch = c.expected[y][x];
                if (ch == '?') continue;
                const float want = ch == '#' ? 1.0f : ch == 't' ? 0.75f : ch == 'h' ? 0.5f : ch == 'q' ? 0.25f : 0.0f;
                EXPECT_FLOAT_EQ(plane[y * w + x], want) << "pixel " << x << "," << y;
            }
        }
    }
}

// Point-in-polygon on a fine grid of each sub-scanline: a reference that
// knows nothing of spans, sorting or clamping. Each of the N samples stands
// for 1/N of the pixel's width, so every crossing inside the pixel moves the
// estimate by at most 1/N of a sub-scanline's quarter.
float SampledCoverage(const ShapePaint& paint, int px, int py) {
    constexpr int kSamples = 1024;
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        const double ys = py + (k + 0.5) * 0.25;
        int inside = 0;
        for (int i = 0; i < kSamples; ++i) {
            const double xs = px + (i + 0.5) / kSamples;
            int winding = 0, parity = 0;
            for (const PointArray& poly : paint.polylines) {
                const size_t n = poly.size() / 2;
                if (n < 3) continue;
                for (size_t j = 0; j < n; ++j) {
                    const double x0 = poly[2 * j], y0 = poly[2 * j + 1];
                    const double x1 = poly[2 * ((j + 1) % n)], y1 = poly[2 * ((j + 1) % n) + 1];
                    if (!(std::min(y0, y1) <= ys && ys < std::max(y0, y1))) continue;
                    if (x0 + (x1 - x0) * (ys - y0) / (y1 - y0) > xs) {
                        winding += y1 > y0 ? 1 : -1;
                        parity ^= 1;
                    }
                }
            }
            inside += (paint.evenOdd != 0 ? parity != 0 : winding != 0) ? 1 : 0;
        }
        sum += 0.25 * inside / kSamples;
    }
    return static_cast<float>(sum);
}

TEST(ShapeRasterFill, MatchesPointSamplingOnRandomPolygons) {
    std::mt19937 rng(20240611);
    const int w = 8, h = 8;
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<PointArray> polys = {RandomPolygon(rng, -1.5, 9.5, 8)};
        if (trial % 3 == 0) polys.push_back(RandomPolygon(rng, -1.5, 9.5, 8));
        const ShapePaint paint = Paint(polys, trial % 2);
        const Plane plane = FillAll({paint}, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_NEAR(plane[y * w + x], SampledCoverage(paint, x, y), 0.01)
                    << "trial " << trial << " pixel " << x << "," << y;
    }
}

#ifdef VOREL_HAVE_CAIRO
Plane CairoCoverage(const ShapePaint& paint, int w, int h) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_set_fill_rule(cr, paint.evenOdd != 0 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    for (const PointArray& poly : paint.polylines) {
        if (poly.size() < 6) continue;
        cairo_move_to(cr, poly[0], poly[1]);
        for (size_t i = 2; i + 1 < poly.size(); i += 2) cairo_line_to(cr, poly[i], poly[i + 1]);
        cairo_close_path(cr);
    }
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Plane plane(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[y * w + x] = data[y * stride + x] / 255.0f;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return plane;
}

// Whether the segment touches the closed pixel square (Liang-Barsky clip).
bool SegmentTouchesPixel(double x0, double y0, double x1, double y1, int px, int py) {
    const double e = 1e-9;
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - (px - e), (px + 1 + e) - x0, y0 - (py - e), (py + 1 + e) - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
    }
    return t0 <= t1;
}

int EdgesTouchingPixel(const ShapePaint& paint, int px, int py) {
    int count = 0;
    for (const PointArray& poly : paint.polylines) {
        const size_t n = poly.size() / 2;
        for (size_t j = 0; n >= 3 && j < n; ++j) {
            const size_t k = (j + 1) % n;
            count += SegmentTouchesPixel(poly[2 * j], poly[2 * j + 1], poly[2 * k], poly[2 * k + 1], px, py) ? 1 : 0;
        }
    }
    return count;
}
#endif

// Cairo measures area; we sample four rows and measure exactly along each.
// Inside a pixel the horizontal coverage f(y) varies only where the outline
// crosses the pixel, by at most 1 per edge, and the midpoint rule over four
// bands of height 1/4 errs by at most (1/8)·variation: 1/8 per edge touching
// the pixel. Cairo's own rasteriser samples 15 sub-rows on a 1/256 grid
// (1/30 + 1/256 per edge) and rounds to bytes. Pixels no edge touches must
// agree to the byte rounding.
TEST(ShapeRasterFill, AgreesWithCairoAreaCoverage) {
#ifndef VOREL_HAVE_CAIRO
    GTEST_SKIP() << "Cairo not found";
#else
    std::mt19937 rng(7);
    const int w = 32, h = 32;
    int edgeFree = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<PointArray> polys = {RandomPolygon(rng, -4, 36, 0)};
        if (trial % 4 == 0) polys.push_back(RandomPolygon(rng, -4, 36, 0));
        const ShapePaint paint = Paint(polys, trial % 2);
        const Plane ours = FillAll({paint}, w, h);
        const Plane cairo = CairoCoverage(paint, w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int edges = EdgesTouchingPixel(paint, x, y);
                edgeFree += edges == 0 ? 1 : 0;
                const double tolerance = edges * (1.0 / 8 + 1.0 / 30 + 1.0 / 256) + 1.0 / 255;
                ASSERT_NEAR(ours[y * w + x], cairo[y * w + x], tolerance)
                    << "trial " << trial << " pixel " << x << "," << y << " edges " << edges;
            }
        }
    }
    EXPECT_GT(edgeFree, 20000);  // most pixels are held to the byte rounding
#endif
}

// The fill rule written plainly: every edge tested on every sub-scanline and
// the crossings sorted anew each time (ties in edge order), spans and
// compositing in the filler's arithmetic. Finite points only.
Plane PlainFill(const ShapePaint& paint, int w, int h) {
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    for (const PointArray& p : paint.polylines) {
        const size_t n = p.size() / 2;
        for (size_t j = 1; n >= 3 && j <= n; ++j) {
            const size_t a = j - 1, b = j % n;
            if (p[2 * a + 1] != p[2 * b + 1])
                edges.push_back({p[2 * a], p[2 * a + 1], p[2 * b], p[2 * b + 1], p[2 * b + 1] > p[2 * a + 1] ? 1 : -1});
        }
    }
    Plane plane(static_cast<size_t>(w) * h, 0.0f);
    const float opacity = static_cast<float>(std::min(paint.opacity, 1.0));
    for (int y = 0; y < h; ++y) {
        std::vector<float> acc(static_cast<size_t>(w) + 2, 0.0f);
        bool touched = false;
        for (int k = 0; k < 4; ++k) {
            const double ys = y + (k + 0.5) * 0.25;
            std::vector<std::pair<double, int>> c;  // x, direction; found in edge order
            for (const Edge& e : edges)
                if (std::min(e.y0, e.y1) <= ys && ys < std::max(e.y0, e.y1))
                    c.push_back({e.x0 + (e.x1 - e.x0) * (ys - e.y0) / (e.y1 - e.y0), e.dir});
            std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            int winding = 0;
            for (size_t i = 0; i + 1 < c.size(); ++i) {
                winding += c[i].second;
                const bool inside = paint.evenOdd != 0 ? i % 2 == 0 : winding != 0;
                if (!inside || c[i + 1].first <= 0 || c[i].first >= w) continue;
                const double left = std::max(0.0, c[i].first), right = std::min(static_cast<double>(w), c[i + 1].first);
                if (!(right > left)) continue;
                touched = true;
                const int p0 = static_cast<int>(left), p1 = static_cast<int>(right);
                if (p0 == p1) {
                    acc[p0] = static_cast<float>(acc[p0] + 0.25 * (right - left));
                    continue;
                }
                acc[p0] = static_cast<float>(acc[p0] + 0.25 * (p0 + 1 - left));
                for (int p = p0 + 1; p < p1; ++p) acc[p] += 0.25f;
                if (p1 < w) acc[p1] = static_cast<float>(acc[p1] + 0.25 * (right - p1));
            }
        }
        for (int x = 0; touched && x < w; ++x) {
            float& d = plane[static_cast<size_t>(y) * w + x];
            d = std::min(acc[x], 1.0f) * opacity * (1.0f - d) + d;
        }
    }
    return plane;
}

// The filler keeps the edges in the order of their crossings from one
// sub-scanline to the next rather than sorting anew; it must give the plain
// rule's plane to the bit: strokes far wider than their outlines (pieces
// overlapping by the dozen, many reaching past the plane), a fan of edges
// meeting at one point (all change places at once) and polygons on a grid
// (vertices on sub-scanlines, tied crossings).
TEST(ShapeRasterFill, KeepingEdgesInOrderGivesThePlainRulesPlane) {
    std::mt19937 rng(5101);
    const int w = 48, h = 40;
    std::vector<std::pair<std::string, ShapePaint>> cases;
    std::uniform_real_distribution<double> coord(4, 44), width(0.5, 90);
    for (int t = 0; t < 24; ++t) {
        ShapeContour contour{{}, t % 2};
        const int n = 2 + t;
        for (int i = 0; i < 2 * n; ++i) contour.points.push_back(coord(rng));
        ShapePaint stroke;
        ASSERT_EQ(StrokeContour(stroke.polylines, Affine2D{}, contour, width(rng), 1 + t % 3), 1);
        cases.push_back({"stroke " + std::to_string(t), stroke});
    }
    // Thin bow ties whose long edges all cross near (24, 20).
    ShapePaint fan;
    for (int i = 0; i < 60; ++i) {
        const double a = 3.141592653589793 * i / 60, b = a + 0.02;
        fan.polylines.push_back({24 + 30 * std::cos(a), 20 + 30 * std::sin(a), 24 + 30 * std::cos(b),
                                 20 + 30 * std::sin(b), 24 - 30 * std::cos(a), 20 - 30 * std::sin(a),
                                 24 - 30 * std::cos(b), 20 - 30 * std::sin(b)});
    }
    cases.push_back({"fan", fan});
    fan.evenOdd = 1;
    cases.push_back({"fan, even-odd", fan});
    for (int t = 0; t < 20; ++t) {
        std::vector<PointArray> polys;
        for (int i = 0; i < 6; ++i) polys.push_back(RandomPolygon(rng, -6, 52, 8));
        cases.push_back({"grid polygons " + std::to_string(t), Paint(polys, t % 2, t % 3 == 0 ? 0.6 : 1.0)});
    }
    for (const auto& [name, paint] : cases) {
        const Plane ours = FillAll({paint}, w, h), plain = PlainFill(paint, w, h);
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], plain[i]) << name << ", pixel " << i % w << "," << i / w;
    }
}

// dst ← a + dst − a·dst makes the plane 1 − Π(1 − a_p) in any paint order.
TEST(ShapeRasterFill, PaintsUniteWhateverTheirOrder) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> opacity(0.05, 1.0);
    const int w = 12, h = 12;
    for (int trial = 0; trial < 10; ++trial) {
        std::vector<ShapePaint> paints;
        for (int i = 0; i < 4; ++i)
            paints.push_back(Paint({RandomPolygon(rng, -2, 14, 0)}, i % 2, i == 0 ? 1.0 : opacity(rng)));
        std::vector<Plane> alone;
        for (const ShapePaint& p : paints) alone.push_back(FillAll({p}, w, h));
        std::vector<ShapePaint> reversed(paints.rbegin(), paints.rend());
        std::vector<ShapePaint> shuffled = paints;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        for (const auto* order : {&paints, &reversed, &shuffled}) {
            const Plane plane = FillAll(*order, w, h);
            for (size_t i = 0; i < plane.size(); ++i) {
                double untouched = 1;
                for (const Plane& a : alone) untouched *= 1.0 - a[i];
                ASSERT_NEAR(plane[i], 1.0 - untouched, 2e-6) << "trial " << trial << " index " << i;
                ASSERT_LE(plane[i], 1.0f);
            }
        }
    }
}

// Outside input: every one of these must draw exactly what its clean twin
// draws. Non-finite points drop out of their polygon; coordinates near the
// double range must not turn a crossing into NaN or a wrongly signed infinity.
TEST(ShapeRasterFill, HostileInputDrawsItsDefinedFallback) {
    const PointArray square = Rect(1, 1, 4, 3.5);
    const struct {
        const char* name;
        ShapePaint hostile;
        ShapePaint clean;
    } cases[] = {
        {"NaN point in a square", Paint({{1, 1, 4, 1, kNaN, 2, 4, 3.5, 1, 3.5}}), Paint({square})},
        {"infinite point in a square", Paint({{1, 1, 4, 1, 4, 3.5, -kInf, 9, 1, 3.5}}), Paint({square})},
        {"NaN y in a square", Paint({{1, 1, 4, 1, 4, 3.5, 1, 3.5, 2, kNaN}}), Paint({square})},
        {"only NaN points", Paint({{kNaN, kNaN, kNaN, 1, 2, kNaN, kNaN, kNaN}}), Paint({})},
        {"two finite points left", Paint({{1, 1, kNaN, 0, 4, 4, kInf, 2}}), Paint({})},
        // The edge leaves (-1e308, 2.125) towards (1e308, 1e300): its x
        // difference overflows, and on the sub-scanline through its upper end
        // the plain interpolation gives inf·0. The wedge lies far left of the grid.
        {"wedge at the double limit", Paint({{-1e308, 2.125, 1e308, 1e300, -1e308, 1e300}}), Paint({})},
        {"triangle at the double limit", Paint({{-1e308, -1e308, 1e308, 0.5e308, -1e308, 1e308}}),
         Paint({Rect(-1, -1, 7, 7)})},
        {"square of huge coordinates", Paint({Rect(-1e300, -1e300, 1e300, 1e300)}), Paint({Rect(-1, -1, 7, 7)})},
        {"NaN opacity", Paint({square}, 0, kNaN), Paint({})},
        {"negative opacity", Paint({square}, 0, -1), Paint({})},
        {"opacity above one", Paint({square}, 0, 2), Paint({square})},
        {"infinite opacity", Paint({square}, 0, kInf), Paint({square})},
    };
    const int w = 6, h = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawn over a half-covered plane, so that NaN or out-of-range
        // compositing would show as well.
        Plane hostile(w * h, 0.5f), clean(w * h, 0.5f);
        EXPECT_EQ(FillPaintCoverage(c.hostile, hostile.data(), w, h), 1);
        EXPECT_EQ(FillPaintCoverage(c.clean, clean.data(), w, h), 1);
        for (int i = 0; i < w * h; ++i) EXPECT_EQ(hostile[i], clean[i]) << "pixel " << i % w << "," << i / w;
    }
}

// ---- The glass world ----------------------------------------------------------

PF_EffectWorld MakeTemplate(int w, int h, int originX, int originY, PF_PixelFormat format) {
    PF_EffectWorld t{};
    t.width = w;
    t.height = h;
    t.origin_x = originX;
    t.origin_y = originY;
    const int64_t rowbytes = static_cast<int64_t>(w) * std::max(4, PixelBytesOf(PixelCodeOfFormat(format)));
    t.rowbytes = static_cast<A_long>(std::min<int64_t>(rowbytes, INT32_MAX));
    t.extent_hint = PF_LRect{1, 1, w - 1, h - 1};
    t.pix_aspect_ratio = PF_RationalScale{1, 1};
    t.world_flags = PF_WorldFlag_WRITEABLE;
    t.dephault = 77;  // a field the glass world must carry over unchanged
    return t;
}

const uint8_t* PixelAt(const PF_EffectWorld& world, int x, int y, int bytesPerPixel) {
    return static_cast<const uint8_t*>(world.data) + static_cast<size_t>(y) * world.rowbytes +
           static_cast<size_t>(x) * bytesPerPixel;
}

TEST(ShapeRasterWorld, MarginsFollowThePaints) {
    const struct {
        const char* name;
        std::vector<PointArray> polylines;
        int left, top, right, bottom;
    } cases[] = {
        {"inside", {Rect(2, 2, 18, 8)}, 0, 0, 0, 0},
        {"on the template's border", {Rect(0, 0, 20, 10)}, 0, 0, 0, 0},
        {"left to -10", {Rect(-10, 2, 5, 8)}, 58, 0, 0, 0},
        {"left to -0.5", {Rect(-0.5, 2, 5, 8)}, 48, 0, 0, 0},
        {"left to -10000, capped", {Rect(-10000, 2, 5, 8)}, 4096, 0, 0, 0},
        {"up to -3.25", {Rect(2, -3.25, 5, 8)}, 0, 51, 0, 0},
        {"right to 23.5", {Rect(2, 2, 23.5, 8)}, 0, 0, 51, 0},
        {"down to 10.75", {Rect(2, 2, 5, 10.75)}, 0, 0, 0, 48},
        {"every side", {Rect(-1, -2, 21, 13)}, 49, 50, 49, 51},
        {"an undrawn two-point line counts", {Rect(2, 2, 5, 8), {-2, 1, 3, 1}}, 50, 0, 0, 0},
        {"no paints", {}, 0, 0, 0, 0},
        {"NaN points only", {{kNaN, -5, -5, kNaN, kNaN, kNaN}}, 0, 0, 0, 0},
        {"an infinite point claims no margin", {{2, 2, 5, 2, 5, 8, -kInf, 4, 2, 8}}, 0, 0, 0, 0},
        {"huge coordinates", {Rect(-1e300, 2, 1e300, 8)}, 4096, 0, 4096, 0},
    };
    const PF_EffectWorld templ = MakeTemplate(20, 10, 5, 7, PF_PixelFormat_ARGB32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ShapePaint> paints;
        if (!c.polylines.empty()) paints.push_back(Paint(c.polylines));
        PF_EffectWorld out{};
        ASSERT_EQ(RasterizePaints(paints, &templ, kPixelArgb8, &out, "SS", 1.0, 0.0), 1);
        EXPECT_EQ(out.width, 20 + c.left + c.right);
        EXPECT_EQ(out.height, 10 + c.top + c.bottom);
        EXPECT_EQ(out.origin_x, 5 - c.left);
        EXPECT_EQ(out.origin_y, 7 - c.top);
        EXPECT_EQ(out.rowbytes, out.width * 4);
        EXPECT_EQ(out.extent_hint.left, 0);
        EXPECT_EQ(out.extent_hint.top, 0);
        EXPECT_EQ(out.extent_hint.right, out.width);
        EXPECT_EQ(out.extent_hint.bottom, out.height);
        EXPECT_EQ(out.dephault, 77);
        EXPECT_EQ(out.data, CurrentThreadScratch().shapePixels.get());
        if (paints.empty()) continue;
        const PointArray& moved = paints[0].polylines[0];
        if (std::isfinite(c.polylines[0][0])) {
            EXPECT_EQ(moved[0], c.polylines[0][0] + c.left);
        }
        if (std::isfinite(c.polylines[0][1])) {
            EXPECT_EQ(moved[1], c.polylines[0][1] + c.top);
        }
        // Template pixel (3, 5) lies inside every drawn case; the glass keeps
        // it in place in layer space.
        if (std::isfinite(moved[0])) {
            EXPECT_EQ(PixelAt(out, 3 + c.left, 5 + c.top, 4)[0], 255);
        }
    }
    // Beyond a capped margin the paint is clipped: the glass's first column
    // is fully covered, as the paint reaches further still.
    std::vector<ShapePaint> far = {Paint({Rect(-10000, 2, 5, 8)})};
    PF_EffectWorld out{};
    ASSERT_EQ(RasterizePaints(far, &templ, kPixelArgb8, &out, "SS", 1.0, 0.0), 1);
    EXPECT_EQ(PixelAt(out, 0, 4, 4)[0], 255);
}

// Half coverage is 127 at 8 bits: 128 would read as above half, where the
// 16-bit and float glass of the same shape read it as not above.
TEST(ShapeRasterWorld, PixelsHoldTheCoverageInAllFourChannels) {
    const struct {
        int32_t depth;
        PF_PixelFormat templateFormat;
        int32_t bytesPerPixel;
        double full, half;
    } cases[] = {
        {kPixelArgb8, PF_PixelFormat_ARGB32, 4, 255, 127},
        {kPixelBgra8, PF_PixelFormat_BGRA32, 4, 255, 127},
        {kPixelArgb16, PF_PixelFormat_ARGB64, 8, 32768, 16384},
        {kPixelArgbFloat, PF_PixelFormat_ARGB128, 16, 1.0, 0.5},
        {9, PF_PixelFormat_ARGB32, 4, 255, 127},
        // A depth other than the template's: the header's row bytes and depth
        // flag must follow the buffer, or a reader stepping by the template's
        // would run past it.
        {kPixelArgb8, PF_PixelFormat_ARGB128, 4, 255, 127},
        {kPixelArgbFloat, PF_PixelFormat_BGRA32, 16, 1.0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " template format " << c.templateFormat);
        const PF_EffectWorld templ = MakeTemplate(4, 2, 0, 0, c.templateFormat);
        std::vector<ShapePaint> paints = {Paint({Rect(0, 0, 1, 1), Rect(1, 0, 1.5, 1)})};
        PF_EffectWorld out{};
        ASSERT_EQ(RasterizePaints(paints, &templ, c.depth, &out, "ST", 0.5, 0.0), 1);
        EXPECT_EQ(out.rowbytes, 4 * c.bytesPerPixel);
        EXPECT_EQ((out.world_flags & PF_WorldFlag_DEEP) != 0, c.bytesPerPixel > 4);
        const double want[3] = {c.full, c.half, 0};
        for (int x = 0; x < 3; ++x) {
            const uint8_t* px = PixelAt(out, x, 0, c.bytesPerPixel);
            for (int ch = 0; ch < 4; ++ch) {
                double v = 0;
                if (c.bytesPerPixel == 4) {
                    v = px[ch];
                } else if (c.bytesPerPixel == 8) {
                    uint16_t s;
                    std::memcpy(&s, px + 2 * ch, 2);
                    v = s;
                } else {
                    float f;
                    std::memcpy(&f, px + 4 * ch, 4);
                    v = f;
                }
                EXPECT_EQ(v, want[x]) << "pixel " << x << " channel " << ch;
            }
        }
    }
}

// The distance field seeds a sample by two coverages: above half it is
// inside, and from 0.995 on (without sub-pixel seeding) fully inside rather
// than an edge. A coverage stored at 8 or 16 bits seeds as the coverage itself
// does, and stays within a level and a half of it (the nearest level where
// that seeds the same): over a fine sweep of [0, 1] and the few floats around
// each threshold and each point halfway between two levels.
TEST(ShapeRasterWorld, StoredLevelsSeedTheFieldAsTheCoverageDoes) {
    auto seedClass = [](float a) {
        const float s = EdtSeedValue(a, false);
        return s == 0.0f ? 0 : (s >= kEdtInfinity ? 2 : 1);
    };
    std::vector<float> coverages;
    for (int i = 0; i <= 1 << 18; ++i) coverages.push_back(static_cast<float>(i) / (1 << 18));
    auto around = [&](float c) {
        float lo = c, hi = c;
        for (int k = 0; k < 4; ++k) {
            coverages.push_back(lo = std::nextafter(lo, 0.0f));
            coverages.push_back(hi = std::nextafter(hi, 1.0f));
        }
        coverages.push_back(c);
    };
    around(0.5f);
    around(0.995f);
    for (const int full : {255, 32768})
        for (int l = 0; l < full; ++l) around(static_cast<float>((l + 0.5) / full));
    for (const int32_t bytes : {4, 8}) {
        const double full = bytes == 4 ? 255.0 : 32768.0;
        for (const float c : coverages) {
            uint8_t px[16] = {};
            StoreGlassCoverage(px, bytes, c);
            double level = px[0];
            if (bytes == 8) {
                uint16_t v = 0;
                std::memcpy(&v, px, 2);
                level = v;
            }
            const float read = static_cast<float>(level / full);  // as the field reads the world
            ASSERT_EQ(seedClass(read), seedClass(c)) << "coverage " << c << " stored as " << level;
            const double nearest = std::trunc(static_cast<double>(c) * full + 0.5);
            if (seedClass(static_cast<float>(nearest / full)) == seedClass(c)) {
                ASSERT_EQ(level, nearest) << c;
            } else {
                ASSERT_LE(std::fabs(level - static_cast<double>(c) * full), 1.5) << c;
            }
        }
    }
}

// The thread's buffers are reused: a smaller world after a larger one keeps
// both blocks, and nothing of the larger world shows through.
TEST(ShapeRasterWorld, ScratchBuffersOnlyGrowAndAreClearedPerWorld) {
    ThreadScratch& scratch = CurrentThreadScratch();
    const PF_EffectWorld big = MakeTemplate(30, 30, 0, 0, PF_PixelFormat_ARGB128);
    std::vector<ShapePaint> full = {Paint({Rect(0, 0, 30, 30)})};
    PF_EffectWorld out{};
    ASSERT_EQ(RasterizePaints(full, &big, kPixelArgbFloat, &out, "SS", 1.0, 0.0), 1);
    const float* coverage = scratch.shapeCoverage.get();
    const uint8_t* pixels = scratch.shapePixels.get();
    const int64_t coverageCap = scratch.shapeCoverageCap, pixelsCap = scratch.shapePixelsCap;
    EXPECT_GE(coverageCap, 900);
    EXPECT_GE(pixelsCap, 900 * 16);

    const PF_EffectWorld small = MakeTemplate(4, 4, 0, 0, PF_PixelFormat_ARGB32);
    std::vector<ShapePaint> none;
    ASSERT_EQ(RasterizePaints(none, &small, kPixelArgb8, &out, "SS", 1.0, 0.0), 1);
    EXPECT_EQ(scratch.shapeCoverage.get(), coverage);
    EXPECT_EQ(scratch.shapePixels.get(), pixels);
    EXPECT_EQ(scratch.shapeCoverageCap, coverageCap);
    EXPECT_EQ(scratch.shapePixelsCap, pixelsCap);
    EXPECT_EQ(out.width, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(PixelAt(out, x, y, 4)[ch], 0);
}

// Worlds the header cannot describe are refused before anything is allocated,
// and the caller's header stays as it was.
TEST(ShapeRasterWorld, RefusedWorldLeavesTheHeaderUntouched) {
    const PF_EffectWorld wide = MakeTemplate(INT32_MAX, 1, 0, 0, PF_PixelFormat_ARGB32);
    const PF_EffectWorld wideFloat = MakeTemplate(1 << 28, 1, 0, 0, PF_PixelFormat_ARGB128);
    const PF_EffectWorld nearRowLimit = MakeTemplate(INT32_MAX / 4 - 10, 1, 0, 0, PF_PixelFormat_ARGB32);
    const PF_EffectWorld negative = MakeTemplate(-4, 4, 0, 0, PF_PixelFormat_ARGB32);
    const PF_EffectWorld lowOrigin = MakeTemplate(4, 4, INT32_MIN + 10, 0, PF_PixelFormat_ARGB32);
    const struct {
        const char* name;
        const PF_EffectWorld* templ;
        int32_t depth;
        PointArray polygon;
    } cases[] = {
        {"no template", nullptr, kPixelArgb8, Rect(0, 0, 1, 1)},
        {"negative width", &negative, kPixelArgb8, Rect(0, 0, 1, 1)},
        {"row bytes beyond 32 bits", &wide, kPixelArgb8, Rect(0, 0, 1, 1)},
        {"float row bytes beyond 32 bits", &wideFloat, kPixelArgbFloat, Rect(0, 0, 1, 1)},
        {"a right margin past the row limit", &nearRowLimit, kPixelArgb8, Rect(0, 0, INT32_MAX / 4.0, 1)},
        {"origin below the 32-bit range", &lowOrigin, kPixelArgb8, Rect(-5, 0, 1, 1)},
    };
    ThreadScratch& scratch = CurrentThreadScratch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t coverageCap = scratch.shapeCoverageCap, pixelsCap = scratch.shapePixelsCap;
        std::vector<ShapePaint> paints = {Paint({c.polygon})};
        PF_EffectWorld out;
        std::memset(&out, 0xA5, sizeof out);
        PF_EffectWorld before;
        std::memcpy(&before, &out, sizeof out);
        EXPECT_EQ(RasterizePaints(paints, c.templ, c.depth, &out, "SS", 1.0, 0.0), 0);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
        EXPECT_EQ(scratch.shapeCoverageCap, coverageCap);
        EXPECT_EQ(scratch.shapePixelsCap, pixelsCap);
    }
    std::vector<ShapePaint> paints;
    EXPECT_EQ(RasterizePaints(paints, &negative, kPixelArgb8, nullptr, "SS", 1.0, 0.0), 0);
}

// ---- The stroker ----------------------------------------------------------------

double SignedAreaSum(const PointArray& p) {
    const size_t n = p.size() / 2;
    double s = 0;
    for (size_t j = 0; j < n; ++j) {
        const size_t k = (j + 1) % n;
        s += p[2 * j] * p[2 * k + 1] - p[2 * k] * p[2 * j + 1];
    }
    return s;
}

std::vector<std::pair<double, double>> SortedPoints(const PointArray& p) {
    std::vector<std::pair<double, double>> v;
    for (size_t i = 0; i + 1 < p.size(); i += 2) v.emplace_back(p[i], p[i + 1]);
    std::sort(v.begin(), v.end());
    return v;
}

struct StrokeCase {
    const char* name;
    PointArray points;
    int32_t closed;
    double width;
    int32_t cap;
    int quads, discs;
    PointArray firstQuad;  // its corners in any order; empty: not checked
    PointArray discCentres;
};

TEST(ShapeStroke, PiecesOfEachCapAndJoin) {
    // Points and closure side by side, not a nested contour: g++ 12 at -O3
    // warns falsely (-Wmaybe-uninitialized) on nested aggregates of vectors.
    const StrokeCase cases[] = {
        {"butt", {0, 0, 10, 0}, 0, 2, StrokeCap_Butt, 1, 0, {0, -1, 10, -1, 10, 1, 0, 1}, {}},
        {"round", {0, 0, 10, 0}, 0, 2, StrokeCap_Round, 1, 2, {0, -1, 10, -1, 10, 1, 0, 1}, {0, 0, 10, 0}},
        {"projecting", {0, 0, 10, 0}, 0, 2, StrokeCap_Projecting, 1, 0, {-1, -1, 11, -1, 11, 1, -1, 1}, {}},
        {"unknown cap draws butt", {0, 0, 10, 0}, 0, 2, 0, 1, 0, {0, -1, 10, -1, 10, 1, 0, 1}, {}},
        {"closed triangle", {0, 0, 8, 0, 0, 6}, 1, 2, StrokeCap_Butt, 3, 3, {0, -1, 8, -1, 8, 1, 0, 1},
         {0, 0, 8, 0, 0, 6}},
        {"open polyline joins", {0, 0, 8, 0, 8, 6}, 0, 2, StrokeCap_Projecting, 2, 1,
         {-1, -1, 8, -1, 8, 1, -1, 1}, {8, 0}},
        {"coincident points", {0, 0, 0, 0, 10, 0}, 0, 2, StrokeCap_Butt, 1, 1, {0, -1, 10, -1, 10, 1, 0, 1},
         {0, 0}},
        {"width 0.01 draws nothing", {0, 0, 10, 0}, 0, 0.01, StrokeCap_Round, 0, 0, {}, {}},
        {"width 0.02 draws", {0, 0, 10, 0}, 0, 0.02, StrokeCap_Butt, 1, 0, {0, -0.01, 10, -0.01, 10, 0.01, 0, 0.01}, {}},
        {"NaN width", {0, 0, 10, 0}, 0, kNaN, StrokeCap_Round, 0, 0, {}, {}},
        {"infinite width", {0, 0, 10, 0}, 0, kInf, StrokeCap_Round, 0, 0, {}, {}},
        {"one point", {3, 3}, 1, 2, StrokeCap_Round, 0, 0, {}, {}},
        {"NaN point", {0, 0, kNaN, 0, 10, 0}, 0, 2, StrokeCap_Butt, 0, 0, {}, {}},
    };
    const Affine2D shift{1, 0, 0, 1, 100, 50};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PointArray> out = {{1, 2, 3, 4, 5, 6}};  // what the list held before stays
        EXPECT_EQ(StrokeContour(out, shift, ShapeContour{c.points, c.closed}, c.width, c.cap), 1);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], (PointArray{1, 2, 3, 4, 5, 6}));
        int quads = 0, discs = 0;
        std::vector<PointArray> discList;
        for (size_t i = 1; i < out.size(); ++i) {
            // Every piece is wound alike: the sum is non-negative in the contour's space.
            PointArray back = out[i];
            for (size_t k = 0; k + 1 < back.size(); k += 2) {
                back[k] -= 100;
                back[k + 1] -= 50;
            }
            EXPECT_GE(SignedAreaSum(back), 0);
            if (back.size() == 8) {
                if (quads++ == 0 && !c.firstQuad.empty()) {
                    const auto got = SortedPoints(back), want = SortedPoints(c.firstQuad);
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t k = 0; k < got.size(); ++k) {
                        EXPECT_NEAR(got[k].first, want[k].first, 1e-12);
                        EXPECT_NEAR(got[k].second, want[k].second, 1e-12);
                    }
                }
            } else if (back.size() == 32) {
                ++discs;
                discList.push_back(back);
            } else {
                ADD_FAILURE() << "piece of " << back.size() / 2 << " points";
            }
        }
        EXPECT_EQ(quads, c.quads);
        EXPECT_EQ(discs, c.discs);
        for (size_t d = 0; d < discList.size() && 2 * d + 1 < c.discCentres.size(); ++d) {
            double cx = 0, cy = 0;
            for (size_t k = 0; k < 16; ++k) {
                cx += discList[d][2 * k] / 16;
                cy += discList[d][2 * k + 1] / 16;
            }
            EXPECT_NEAR(cx, c.discCentres[2 * d], 1e-12);
            EXPECT_NEAR(cy, c.discCentres[2 * d + 1], 1e-12);
            for (size_t k = 0; k < 16; ++k)
                EXPECT_NEAR(std::hypot(discList[d][2 * k] - cx, discList[d][2 * k + 1] - cy), c.width / 2, 1e-12);
        }
    }
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The stroke, filled by the non-zero rule, must be the union of its pieces:
// every point within the discs' inner radius h·cos(π/16) of the polyline is
// covered, every point beyond h is not. Distance is 1-Lipschitz, so a pixel
// whose centre is 0.7072 further inside (or outside) lies wholly inside (or
// outside). Mirrored maps reverse every piece alike, so they unite too.
TEST(ShapeStroke, StrokeIsTheUnionOfItsPiecesUnderAnyMap) {
    const double kPi = 3.14159265358979323846;
    const double angle = 0.4;
    const struct {
        const char* name;
        Affine2D map;
    } maps[] = {
        {"identity", {1, 0, 0, 1, 0, 0}},
        {"mirror", {-1, 0, 0, 1, 40, 0}},
        // A reflection turned by 0.4 radians about the grid's centre (20, 20).
        {"rotated mirror",
         {std::cos(angle), std::sin(angle), std::sin(angle), -std::cos(angle),
          20 - 20 * std::cos(angle) - 20 * std::sin(angle), 20 - 20 * std::sin(angle) + 20 * std::cos(angle)}},
    };
    const struct {
        const char* name;
        ShapeContour contour;
        int32_t cap;
    } contours[] = {
        {"closed zigzag", {{8, 8, 30, 12, 14, 16, 32, 24, 10, 30}, 1}, StrokeCap_Butt},
        {"open hairpin", {{8, 10, 30, 10, 30, 18, 9, 19, 28, 27}, 0}, StrokeCap_Round},
    };
    const int w = 40, h = 40;
    const double half = 3;
    for (const auto& m : maps) {
        for (const auto& c : contours) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << c.name);
            ShapePaint paint;
            ASSERT_EQ(StrokeContour(paint.polylines, m.map, c.contour, 2 * half, c.cap), 1);
            const Plane plane = FillAll({paint}, w, h);
            PointArray mapped;
            for (size_t i = 0; i + 1 < c.contour.points.size(); i += 2) {
                double x, y;
                MapPoint(m.map, c.contour.points[i], c.contour.points[i + 1], &x, &y);
                mapped.push_back(x);
                mapped.push_back(y);
            }
            const size_t n = mapped.size() / 2;
            const size_t segments = c.contour.closed != 0 ? n : n - 1;
            int inside = 0, outside = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    double dist = 1e30;
                    for (size_t s = 0; s < segments; ++s) {
                        const size_t k = (s + 1) % n;
                        dist = std::min(dist, DistanceToSegment(x + 0.5, y + 0.5, mapped[2 * s], mapped[2 * s + 1],
                                                                mapped[2 * k], mapped[2 * k + 1]));
                    }
                    const float v = plane[y * w + x];
                    if (dist + 0.7072 <= half * std::cos(kPi / 16)) {
                        ++inside;
                        EXPECT_GE(v, 1.0f - 1e-5f) << "pixel " << x << "," << y;
                    } else if (dist - 0.7072 >= half) {
                        ++outside;
                        EXPECT_EQ(v, 0.0f) << "pixel " << x << "," << y;
                    }
                }
            }
            EXPECT_GT(inside, 100);
            EXPECT_GT(outside, 400);
        }
    }
}

}  // namespace
