#include "fields/shape_statistics.h"

#include <algorithm>
#include <cmath>

#include "fields/field_alloc.h"
#include "fields/parallel_range.h"
#include "shading/pixel_access.h"

namespace {

// What one row contributes that does not depend on the order rows are taken
// in: counts, extents, and where its positive coverage lies.
struct RowStatistics {
    int64_t counted;
    int64_t minX, maxX;              // of the pixels above 5 % (maxX -1: none)
    double minXf, maxXf, minYf, maxYf;
    int64_t firstPositive, lastPositive;  // of the pixels above 0 (last -1: none)
};

template <class L>
double CoverageAt(const uint8_t* row, int64_t x) {
    const double a = L::template Alpha<double>(row + x * L::kBytes) / L::kDivisor;
    return std::isfinite(a) ? a : 0.0;
}

template <class L>
void MeasureRow(const PF_EffectWorld& world, int64_t y, RowStatistics& r) {
    const uint8_t* row = WorldRow(world, y);
    r = RowStatistics{0, world.width, -1, 1e30, -1e30, 1e30, -1e30, world.width, -1};
    for (int64_t x = 0; x < world.width; ++x) {
        const double a = CoverageAt<L>(row, x);
        if (a > 0.05) {
            ++r.counted;
            r.minX = std::min(r.minX, x);
            r.maxX = std::max(r.maxX, x);
            r.minXf = std::min(r.minXf, x + 1.0 - a);
            r.maxXf = std::max(r.maxXf, x + a);
            r.minYf = std::min(r.minYf, y + 1.0 - a);
            r.maxYf = std::max(r.maxYf, y + a);
        }
        if (a > 0.0) {
            r.firstPositive = std::min(r.firstPositive, x);
            r.lastPositive = x;
        }
    }
}

// Nothing counted yet in a w x h world.
ShapeStatistics EmptyStatistics(int32_t w, int32_t h) {
    ShapeStatistics s{};
    s.minX = w;
    s.maxX = -1;
    s.minY = h;
    s.maxY = -1;
    s.minXf = s.minYf = 1e30;
    s.maxXf = s.maxYf = -1e30;
    return s;
}

template <class L>
ShapeStatistics Measure(const PF_EffectWorld& world, RowStatistics* rows) {
    const int32_t w = world.width, h = world.height;
    if (rows != nullptr) {
        ParallelFor(h, PixelJobThreadCount(w, h), [&](int32_t begin, int32_t end, int32_t) {
            for (int64_t y = begin; y < end; ++y) MeasureRow<L>(world, y, rows[y]);
        });
    }
    ShapeStatistics s = EmptyStatistics(w, h);
    RowStatistics own{};
    for (int64_t y = 0; y < h; ++y) {
        // Without the rows' plane each row is measured here, one at a time.
        if (rows == nullptr) MeasureRow<L>(world, y, own);
        const RowStatistics& r = rows != nullptr ? rows[y] : own;
        if (r.counted > 0) {
            s.counted += r.counted;
            s.minX = std::min(s.minX, r.minX);
            s.maxX = std::max(s.maxX, r.maxX);
            s.minY = std::min<int64_t>(s.minY, y);
            s.maxY = std::max<int64_t>(s.maxY, y);
            s.minXf = std::min(s.minXf, r.minXf);
            s.maxXf = std::max(s.maxXf, r.maxXf);
            s.minYf = std::min(s.minYf, r.minYf);
            s.maxYf = std::max(s.maxYf, r.maxYf);
        }
        // The sums are rounded at every step, so they stay one running sum in
        // row-major order; only the stretch of the row that holds coverage is
        // read again.
        const uint8_t* row = WorldRow(world, y);
        for (int64_t x = r.firstPositive; x <= r.lastPositive; ++x) {
            const double a = CoverageAt<L>(row, x);
            if (a > 0.0) {
                s.weight += a;
                s.momentX += (x + 0.5) * a;
                s.momentY += (y + 0.5) * a;
            }
        }
    }
    return s;
}

}  // namespace

ShapeStatistics MeasureShapeStatistics(const PF_EffectWorld* world, int32_t format) {
    if (world == nullptr || world->data == nullptr || world->width <= 0 || world->height <= 0) return ShapeStatistics{};
    // A format with no coverage to read counts nothing.
    if (!WorldSampleable(world, format)) return EmptyStatistics(world->width, world->height);
    RowStatistics* rows = FieldAllocArray<RowStatistics>(world->height);
    const ShapeStatistics s = WithPixelLayout(format, [&](auto layout) {
        return Measure<decltype(layout)>(*world, rows);
    });
    FieldFree(rows);
    return s;
}

bool RotatedMinHalf(const PF_EffectWorld* world, int32_t format, double rotation, double cx, double cy,
                    double* minHalf) {
    if (world == nullptr || world->data == nullptr || world->width <= 0 || world->height <= 0) return false;
    const double c = std::cos(rotation), s = std::sin(rotation);
    double minU = 1e30, maxU = -1e30, minV = 1e30, maxV = -1e30;
    for (int32_t y = 0; y < world->height; ++y) {
        for (int32_t x = 0; x < world->width; ++x) {
            const double a = WorldAlphaBilinear(world, format, x + 0.5, y + 0.5);
            if (!(a > 0.05)) continue;
            const double dx = x - cx, dy = y - cy;
            const double u = dx * c + dy * s;
            const double v = dy * c - dx * s;
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minV = std::min(minV, v);
            maxV = std::max(maxV, v);
        }
    }
    if (!(maxU > minU) || !(maxV > minV)) return false;
    *minHalf = std::min((maxU - minU) / 2.0, (maxV - minV) / 2.0);
    return true;
}
