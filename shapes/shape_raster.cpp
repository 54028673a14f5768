#include "shapes/shape_raster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "shapes/glass_world.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

struct FillEdge {
    double x0, y0, x1, y1;
    double yLow, yHigh;  // crossing when yLow <= ys < yHigh
    int32_t dir;         // +1 downwards, -1 upwards
};

// An edge as the scan reads it, what finding its crossings needs: dx = x1 − x0
// and dy = y1 − y0 as CrossingX forms them. The scan keeps these in the order
// of the crossings, laid out again on every sub-scanline, so that it reads
// them in turn rather than all over the paint's edge list.
struct ScanEdge {
    double x0, y0, dx, dy, yHigh;
    int32_t dir;
    uint32_t edge;  // the edge's place in the paint
};

struct Crossing {
    double x;
    int32_t dir;
    uint32_t edge;  // the edge's place in the paint: equal x keep this order
    uint32_t scan;  // its ScanEdge
};

bool FinitePoint(const PointArray& p, size_t i) { return std::isfinite(p[2 * i]) && std::isfinite(p[2 * i + 1]); }

// Where the edge meets the sub-scanline ys (yLow <= ys < yHigh, so y0 != y1).
// The first form is the plain interpolation. Only coordinates near the limits
// of a double can make it overflow, and an overflow can meet a zero (inf·0)
// and give NaN, which would sort arbitrarily and reach the integer pixel
// conversion; there the interpolation is redone on halved coordinates, which
// cannot overflow before the final scaling and yields a finite or signed
// infinite x, never NaN.
double CrossingX(const FillEdge& e, double ys) {
    const double x = e.x0 + (e.x1 - e.x0) * (ys - e.y0) / (e.y1 - e.y0);
    if (std::isfinite(x)) return x;
    double t = (0.5 * ys - 0.5 * e.y0) / (0.5 * e.y1 - 0.5 * e.y0);
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    return e.x0 + (0.5 * e.x1 - 0.5 * e.x0) * t * 2.0;
}

// CrossingX of the scan's edge, in its plain form from the values kept there.
double ScanCrossingX(const ScanEdge& s, const std::vector<FillEdge>& edges, double ys) {
    const double x = s.x0 + s.dx * (ys - s.y0) / s.dy;
    return std::isfinite(x) ? x : CrossingX(edges[s.edge], ys);
}

// The paint's edges in polyline order, then edge order (the closing edge
// last), horizontal ones left out: the order equal crossings keep in the sort.
void CollectEdges(const ShapePaint& paint, std::vector<FillEdge>& edges) {
    for (const PointArray& poly : paint.polylines) {
        const size_t n = poly.size() / 2;
        size_t finite = 0;
        for (size_t i = 0; i < n; ++i) finite += FinitePoint(poly, i) ? 1 : 0;
        if (finite < 3) continue;
        size_t first = n, prev = n;
        for (size_t i = 0; i <= n; ++i) {
            size_t cur;
            if (i < n) {
                if (!FinitePoint(poly, i)) continue;
                cur = i;
                if (first == n) {
                    first = prev = cur;
                    continue;
                }
            } else {
                cur = first;  // the implied closing edge
            }
            const double x0 = poly[2 * prev], y0 = poly[2 * prev + 1];
            const double x1 = poly[2 * cur], y1 = poly[2 * cur + 1];
            prev = cur;
            if (y0 == y1) continue;
            edges.push_back(FillEdge{x0, y0, x1, y1, std::min(y0, y1), std::max(y0, y1), y1 > y0 ? 1 : -1});
        }
    }
}

// By x; equal x keep the order of their edges in the paint (polyline order,
// then edge order), as a stable sort of the crossings in edge order would.
bool CrossingBefore(const Crossing& a, const Crossing& b) { return a.x < b.x || (a.x == b.x && a.edge < b.edge); }

void SortCrossings(Crossing* c, size_t count) {
    if (count > 32) {
        std::sort(c, c + count, CrossingBefore);
        return;
    }
    for (size_t i = 1; i < count; ++i) {
        const Crossing v = c[i];
        size_t j = i;
        while (j > 0 && CrossingBefore(v, c[j - 1])) {
            c[j] = c[j - 1];
            --j;
        }
        c[j] = v;
    }
}

// Sorts crossings that were nearly in order by moving each past those it
// overtook, at most moves times in all: about a pass when few changed
// places. False, with the crossings in some order, when that was not enough.
bool SortOvertaken(Crossing* c, size_t count, size_t moves) {
    for (size_t i = 1; i < count; ++i) {
        const Crossing v = c[i];
        size_t j = i;
        for (; j > 0 && CrossingBefore(v, c[j - 1]); --j) {
            c[j] = c[j - 1];
            if (--moves == 0) {
                c[j - 1] = v;
                return false;
            }
        }
        c[j] = v;
    }
    return true;
}

// Sorts the crossings of edges that were in this order on the sub-scanline
// before. Where many overtook each other (the pieces of a stroke far wider
// than its outline overlap by the thousand, and cross one another on every
// sub-scanline) they are first dealt into their pixel columns, keeping their
// order, which leaves only those within a column to sort; where even that
// leaves much (many edges meeting at one point) a full sort. Every way gives
// the same order. columns holds width + 3 counts, spare room for them all.
void SortCrossingsOfScan(std::vector<Crossing>& c, std::vector<Crossing>& spare, std::vector<uint32_t>& columns,
                         int32_t width) {
    const size_t count = c.size();
    if (SortOvertaken(c.data(), count, count + 64)) return;
    const auto w = static_cast<size_t>(width);
    auto column = [&](double x) -> size_t {
        return x <= 0 ? 0 : x >= width ? w + 1 : static_cast<size_t>(x) + 1;
    };
    std::fill(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(w + 3), 0u);
    for (const Crossing& k : c) ++columns[column(k.x) + 1];
    for (size_t b = 1; b < w + 3; ++b) columns[b] += columns[b - 1];
    spare.resize(count);
    for (const Crossing& k : c) spare[columns[column(k.x)]++] = k;
    c.swap(spare);
    if (!SortOvertaken(c.data(), count, 4 * count + 64)) std::sort(c.begin(), c.end(), CrossingBefore);
}

// One inside span [left, right] of a sub-scanline, weighted by its quarter:
// dropped when it lies outside [0, width], clamped to it otherwise.
bool AddSpan(double left, double right, int32_t width, float* acc) {
    const double w = width;
    if (right <= 0 || left >= w) return false;
    left = std::max(0.0, left);
    right = std::min(w, right);
    if (!(right > left)) return false;
    const int32_t p0 = static_cast<int32_t>(left);
    const int32_t p1 = static_cast<int32_t>(right);
    if (p0 == p1) {
        acc[p0] = static_cast<float>(acc[p0] + 0.25 * (right - left));
    } else {
        acc[p0] = static_cast<float>(acc[p0] + 0.25 * (p0 + 1 - left));
        for (int32_t p = p0 + 1; p < p1; ++p) acc[p] += 0.25f;
        if (p1 < width) acc[p1] = static_cast<float>(acc[p1] + 0.25 * (right - p1));
    }
    return true;
}

// Where the crossings of one sub-scanline lie: those at or left of the row
// only count (how many, and their winding), those at or right of its end only
// end a span there; spans are added only between those inside, so a paint far
// larger than its world (a wide stroke, a huge star) adds no spans beyond it.
struct SubScanline {
    size_t before = 0;        // crossings at x <= 0
    int32_t windingBefore = 0;
    bool beyond = false;      // a crossing at x >= width
};

// Adds the inside spans of one sub-scanline to the row accumulator: the
// spans between consecutive crossings of the whole sorted line, of which
// those left of 0 or right of width are dropped and the rest clamped, as if
// every crossing were sorted. c holds the sorted crossings inside the row.
// Returns whether a span was added.
bool AddSpans(const Crossing* c, size_t count, const SubScanline& line, bool evenOdd, int32_t width, float* acc) {
    bool touched = false;
    int32_t winding = line.windingBefore;
    size_t index = line.before;  // the place of the next crossing in the whole line
    if (line.before > 0) {
        const bool inside = evenOdd ? (line.before - 1) % 2 == 0 : winding != 0;
        if (inside && (count > 0 || line.beyond))
            touched |= AddSpan(0.0, count > 0 ? c[0].x : static_cast<double>(width), width, acc);
    }
    for (size_t j = 0; j < count; ++j, ++index) {
        winding += c[j].dir;
        const bool inside = evenOdd ? index % 2 == 0 : winding != 0;
        if (!inside) continue;
        if (j + 1 < count)
            touched |= AddSpan(c[j].x, c[j + 1].x, width, acc);
        else if (line.beyond)
            touched |= AddSpan(c[j].x, static_cast<double>(width), width, acc);
    }
    return touched;
}

}  // namespace

int32_t FillPaintCoverage(const ShapePaint& paint, float* plane, int32_t width, int32_t height) {
    if (plane == nullptr || width <= 0 || height <= 0) return 1;
    // A NaN opacity draws nothing; the clamp keeps every value in [0, 1].
    if (!(paint.opacity > 0)) return 1;
    const float opacity = static_cast<float>(std::min(paint.opacity, 1.0));

    // The row accumulator, the edge list and the crossing buffers are the
    // filler's own. When any cannot be allocated the paint is not drawn at all
    // and 0 tells the caller, which gives up the whole glass: a glass with a
    // paint silently missing would look valid and be wrong.
    std::vector<float> acc;
    std::vector<FillEdge> edges;
    std::vector<Crossing> order, joining, merged;
    std::vector<uint32_t> byTop;
    std::vector<ScanEdge> scan, laid;
    std::vector<uint32_t> columns;
    try {
        CollectEdges(paint, edges);
        if (edges.empty()) return 1;
        acc.resize(static_cast<size_t>(width) + 2);
        byTop.resize(edges.size());
        scan.resize(edges.size());
        laid.resize(edges.size());
        columns.resize(static_cast<size_t>(width) + 3);
        order.reserve(edges.size());
        joining.reserve(edges.size());
        merged.reserve(edges.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }

    // Only the rows the paint reaches, and on each sub-scanline only the edges
    // that span it: the sub-scanlines rise steadily, so an edge joins when the
    // scan reaches its upper end and leaves after its lower end. The edges in
    // the scan stay in the order of their crossings from one sub-scanline to
    // the next, where few change places: the pieces of a stroke far wider than
    // its outline overlap by the thousand, and a fresh sort of every
    // sub-scanline would cost far more than filling them. The crossings and
    // spans are those of testing every edge and sorting them anew.
    double top = edges[0].yLow, bottom = edges[0].yHigh;
    for (size_t i = 0; i < edges.size(); ++i) {
        byTop[i] = static_cast<uint32_t>(i);
        top = std::min(top, edges[i].yLow);
        bottom = std::max(bottom, edges[i].yHigh);
    }
    std::sort(byTop.begin(), byTop.end(), [&](uint32_t a, uint32_t b) { return edges[a].yLow < edges[b].yLow; });
    const auto firstRow = static_cast<int32_t>(std::clamp(std::floor(top) - 1.0, 0.0, static_cast<double>(height)));
    const auto endRow = static_cast<int32_t>(std::clamp(std::ceil(bottom) + 1.0, 0.0, static_cast<double>(height)));
    size_t next = 0;

    for (int32_t y = firstRow; y < endRow; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        bool touched = false;
        for (int k = 0; k < 4; ++k) {
            const double ys = y + (k + 0.5) * 0.25;
            // The edges passed for good leave; the rest move to this sub-scanline.
            size_t kept = 0;
            for (const Crossing& c : order) {
                const ScanEdge& e = scan[c.scan];
                if (!(ys < e.yHigh)) continue;
                laid[kept] = e;
                order[kept] = Crossing{ScanCrossingX(e, edges, ys), c.dir, c.edge, static_cast<uint32_t>(kept)};
                ++kept;
            }
            order.resize(kept);
            scan.swap(laid);
            size_t used = kept;
            SortCrossingsOfScan(order, merged, columns, width);
            // The edges reached, sorted among themselves and merged in.
            joining.clear();
            for (; next < byTop.size() && edges[byTop[next]].yLow <= ys; ++next) {
                const FillEdge& e = edges[byTop[next]];
                if (!(ys < e.yHigh)) continue;
                scan[used] = ScanEdge{e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0, e.yHigh, e.dir, byTop[next]};
                joining.push_back(Crossing{CrossingX(e, ys), e.dir, byTop[next], static_cast<uint32_t>(used++)});
            }
            if (!joining.empty()) {
                SortCrossings(joining.data(), joining.size());
                merged.resize(order.size() + joining.size());
                std::merge(order.begin(), order.end(), joining.begin(), joining.end(), merged.begin(), CrossingBefore);
                order.swap(merged);
            }
            if (order.size() < 2) continue;
            SubScanline line;
            size_t first = 0, last = order.size();
            for (; first < last && order[first].x <= 0; ++first) {
                ++line.before;
                line.windingBefore += order[first].dir;
            }
            while (last > first && order[last - 1].x >= width) --last;
            line.beyond = last < order.size();
            touched |= AddSpans(order.data() + first, last - first, line, paint.evenOdd != 0, width, acc.data());
        }
        if (!touched) continue;
        float* row = plane + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            const float a = std::min(acc[x], 1.0f) * opacity;
            const float d = row[x];
            row[x] = a * (1.0f - d) + d;
        }
    }
    return 1;
}

int32_t RasterizePaints(std::vector<ShapePaint>& paints, const PF_EffectWorld* templ, int32_t depthCode,
                        PF_EffectWorld* out, const char* tag, double ds, double startMs) {
    if (templ == nullptr || out == nullptr || templ->width < 0 || templ->height < 0) return 0;
    const int64_t w = templ->width, h = templ->height;

    // Points with a NaN or infinite coordinate are skipped here as in the
    // filler: a NaN would slip through the comparisons anyway, and an
    // infinite one would claim the full margin for a point nothing draws.
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    for (const ShapePaint& paint : paints) {
        for (const PointArray& poly : paint.polylines) {
            for (size_t i = 0; i + 1 < poly.size(); i += 2) {
                const double x = poly[i], y = poly[i + 1];
                if (!std::isfinite(x) || !std::isfinite(y)) continue;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    const GlassMargins m =
        MarginsForBounds(minX, minY, maxX, maxY, static_cast<double>(w), static_cast<double>(h));
    const int32_t bytesPerPixel = GlassBytesPerPixel(depthCode);
    // A world the header's 32-bit fields cannot describe is no world.
    if (!GlassWorldFits(*templ, m, bytesPerPixel)) return 0;
    const int64_t glassW = w + m.left + m.right;
    const int64_t glassH = h + m.top + m.bottom;
    const int32_t left = m.left, top = m.top;

    if (left != 0 || top != 0) {
        for (ShapePaint& paint : paints) {
            for (PointArray& poly : paint.polylines) {
                for (size_t i = 0; i + 1 < poly.size(); i += 2) {
                    poly[i] += left;
                    poly[i + 1] += top;
                }
            }
        }
    }

    ThreadScratch& scratch = CurrentThreadScratch();
    const int64_t pixelCount = glassW * glassH;
    if (!GrowGlassBuffer(scratch.shapeCoverage, scratch.shapeCoverageCap, pixelCount) ||
        !GrowGlassBuffer(scratch.shapePixels, scratch.shapePixelsCap, pixelCount * bytesPerPixel))
        GlassOutOfMemory();
    float* coverage = scratch.shapeCoverage.get();
    std::fill(coverage, coverage + pixelCount, 0.0f);
    for (const ShapePaint& paint : paints) {
        if (FillPaintCoverage(paint, coverage, static_cast<int32_t>(glassW), static_cast<int32_t>(glassH)) == 0)
            GlassOutOfMemory();
    }
    uint8_t* pixels = scratch.shapePixels.get();
    for (int64_t i = 0; i < pixelCount; ++i)
        StoreGlassCoverage(pixels + i * bytesPerPixel, bytesPerPixel, coverage[i]);
    PF_EffectWorld world{};
    FillGlassHeader(*templ, m, bytesPerPixel, pixels, &world);
    *out = world;

    SingleLayerTrace("%s: ok paints=%d %dx%d origin=%d,%d pad=%d,%d,%d,%d ds=%.3f %.2fms", tag ? tag : "",
                     static_cast<int>(std::min<size_t>(paints.size(), INT32_MAX)), world.width, world.height,
                     world.origin_x, world.origin_y, m.left, m.top, m.right, m.bottom, ds, NowMs() - startMs);
    return 1;
}
