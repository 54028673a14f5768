/*
 * Computes the distance field in place in four stages: seeding, the squared transform down
 * columns, the same along rows, then the square root with border caps. Each stage reads what the
 * one before left in the field, so a stage must be complete over the whole plane before the next
 * starts. Within a stage, calls may share the work if their ranges are disjoint and, in the two
 * transform passes, their indexes differ, because the index picks the scratch slice. A slice must
 * hold the longer of width and height.
 */
#include "fields/edt_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "fields/distance_transform_1d.h"
#include "fields/field_alloc.h"

namespace {

constexpr int64_t kStripColumns = 16;

// True when the block of columns x0 .. x0 + 16 holds only 0 and 1e20.
bool BinaryBlock(const float* field, int64_t w, int64_t h) {
    // Gathered without an early exit, so the inner loop has no branch. A NaN differs from both
    // values and makes the block non-binary.
    int32_t other = 0;
    for (int64_t y = 0; y < h; ++y) {
        const float* row = field + y * w;
        for (int64_t c = 0; c < kStripColumns; ++c) other |= (row[c] != 0.0f) & (row[c] != kEdtInfinity);
    }
    return other == 0;
}

// BinaryDistanceTransform1D on each of 16 neighbouring columns in place: the
// same float expressions, so the same bits, without copying into the strip.
void BinaryBlockTransform(float* field, int64_t w, int64_t h) {
    float last[kStripColumns];
    // Row numbers start at 0, so -1 can mark a column that has met no source yet.
    for (float& l : last) l = -1.0f;
    for (int64_t y = 0; y < h; ++y) {
        float* row = field + y * w;
        const float yf = static_cast<float>(y);
        for (int64_t c = 0; c < kStripColumns; ++c) {
            last[c] = row[c] == 0.0f ? yf : last[c];
            const float dq = yf - last[c];
            row[c] = last[c] < 0.0f ? kEdtInfinity : dq * dq;
        }
    }
    // A source is the only cell the forward scan left at 0.
    float next[kStripColumns];
    for (float& n : next) n = -1.0f;
    for (int64_t y = h - 1; y >= 0; --y) {
        float* row = field + y * w;
        const float yf = static_cast<float>(y);
        for (int64_t c = 0; c < kStripColumns; ++c) {
            next[c] = row[c] == 0.0f ? yf : next[c];
            const float dq = next[c] - yf;
            const float back = dq * dq;
            // A column 0, 1e20, 1e20, 0 leaves the forward scan as 0, 1, 4, 0; here the 4 becomes
            // 1 and the 1 stays, since 4 is not nearer. A column without a source stays at 1e20.
            row[c] = (next[c] >= 0.0f && back < row[c]) ? back : row[c];
        }
    }
}

}  // namespace

float EdtSeed(double coverage, bool subpixel) {
    return EdtSeedValue(static_cast<float>(coverage), subpixel);
}

void EdtInitRows(EdtPassClosure& c, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = c.width;
    const bool subpixel = c.subpixel != 0;
    for (int64_t y = begin; y < end; ++y) {
        float* row = c.field + PlaneIndex(0, y, w);
        if (c.alpha.plane != nullptr) {
            // Non-finite coverage seeds an outside source, like a 0.
            const float* a = c.alpha.plane + PlaneIndex(0, y, w);
            for (int64_t x = 0; x < w; ++x) row[x] = EdtSeedValue(std::isfinite(a[x]) ? a[x] : 0.0f, subpixel);
            continue;
        }
        for (int64_t x = 0; x < w; ++x) row[x] = EdtSeed(FieldAlphaAt(c.alpha, x, y), subpixel);
    }
}

void EdtColumnPass(EdtPassClosure& c, int32_t begin, int32_t end, int32_t index) {
    const int64_t w = c.width;
    const int64_t h = c.height;
    float* f = c.f + static_cast<int64_t>(index) * c.slice;
    float* d = c.d + static_cast<int64_t>(index) * c.slice;
    int32_t* v = c.v + static_cast<int64_t>(index) * c.slice;
    // The stride is one longer than for the others because an envelope of n parabolas writes its
    // closing boundary to z[n].
    float* z = c.z + static_cast<int64_t>(index) * (c.slice + 1);
    float* strip = FieldAllocPlane<float>(h, kStripColumns);
    for (int64_t x0 = begin; x0 < end; x0 += kStripColumns) {
        // With begin 64 and end 90 the strips are 16 and 10 columns wide. The narrow one must not
        // take the block path, which touches 16 columns and would run into columns outside this
        // call's range.
        const int64_t sw = std::min<int64_t>(kStripColumns, end - x0);
        // Sub-pixel seeding and hard masks give binary columns, which need
        // no envelope: two scans over 16 columns at once, in place.
        if (sw == kStripColumns && BinaryBlock(c.field + x0, w, h)) {
            BinaryBlockTransform(c.field + x0, w, h);
            continue;
        }
        if (strip == nullptr) {
            // Without the strip the columns are read in place, more slowly.
            for (int64_t x = x0; x < x0 + sw; ++x) {
                // The copy makes the column contiguous and keeps input and output apart, as the
                // transform requires.
                for (int64_t y = 0; y < h; ++y) f[y] = c.field[PlaneIndex(x, y, w)];
                DistanceTransform1D(f, d, static_cast<int32_t>(h), v, z);
                for (int64_t y = 0; y < h; ++y) c.field[PlaneIndex(x, y, w)] = d[y];
            }
            continue;
        }
        // In the strip, neighbouring values of a column lie 16 floats apart instead of a whole
        // row, so the repeated walks down it stay within a small piece of memory.
        for (int64_t y = 0; y < h; ++y) {
            std::memcpy(strip + y * kStripColumns, c.field + PlaneIndex(x0, y, w),
                        static_cast<size_t>(sw) * sizeof(float));
        }
        for (int64_t s = 0; s < sw; ++s) {
            for (int64_t y = 0; y < h; ++y) f[y] = strip[y * kStripColumns + s];
            // Tested again per column: one partly covered pixel sends the whole block here, though
            // its other columns may still be binary.
            if (IsBinarySeedLine(f, static_cast<int32_t>(h))) {
                BinaryDistanceTransform1D(f, d, static_cast<int32_t>(h));
            } else {
                DistanceTransform1D(f, d, static_cast<int32_t>(h), v, z);
            }
            for (int64_t y = 0; y < h; ++y) strip[y * kStripColumns + s] = d[y];
        }
        // Only sw columns are written back, which leaves the columns of other calls untouched.
        for (int64_t y = 0; y < h; ++y) {
            std::memcpy(c.field + PlaneIndex(x0, y, w), strip + y * kStripColumns,
                        static_cast<size_t>(sw) * sizeof(float));
        }
    }
    FieldFree(strip);
}

void EdtRowPass(EdtPassClosure& c, int32_t begin, int32_t end, int32_t index) {
    const int64_t w = c.width;
    float* d = c.d + static_cast<int64_t>(index) * c.slice;
    int32_t* v = c.v + static_cast<int64_t>(index) * c.slice;
    float* z = c.z + static_cast<int64_t>(index) * (c.slice + 1);
    for (int64_t y = begin; y < end; ++y) {
        float* row = c.field + PlaneIndex(0, y, w);
        // The row holds squared vertical distances by now, and the envelope adds the horizontal
        // part: a value of 9 four pixels away offers 16 + 9 = 25. The result goes to d first
        // because the input is still being read.
        DistanceTransform1D(row, d, static_cast<int32_t>(w), v, z);
        std::memcpy(row, d, static_cast<size_t>(w) * sizeof(float));
    }
}

// Must run exactly once per row, since it overwrites squared values with their roots.
void EdtFinalizeRows(EdtPassClosure& c, int32_t begin, int32_t end, int32_t /*index*/) {
    const int32_t w = c.width;
    const int32_t h = c.height;
    const int32_t sides = c.replicatedSides;
    // An open side's cap is pushed past every distance by adding 1e20 (which
    // absorbs x + 1 exactly), so the row loop has no branch and runs in
    // vector lanes.
    const float leftLift = (sides & kSideLeft) ? kEdtInfinity : 0.0f;
    const float rightLift = (sides & kSideRight) ? kEdtInfinity : 0.0f;
    for (int32_t y = begin; y < end; ++y) {
        float* row = c.field + PlaneIndex(0, y, w);
        float rowCap = kEdtInfinity;
        if (!(sides & kSideTop)) rowCap = std::min(rowCap, static_cast<float>(y + 1));
        if (!(sides & kSideBottom)) rowCap = std::min(rowCap, static_cast<float>(h - y));
        for (int32_t x = 0; x < w; ++x) {
            const float capLeft = static_cast<float>(x + 1) + leftLift;
            const float capRight = static_cast<float>(w - x) + rightLift;
            float cap = capLeft < capRight ? capLeft : capRight;
            cap = rowCap < cap ? rowCap : cap;
            // In a 100 x 100 field with no replicated sides, pixel (2, 40) has side caps 3 and 98
            // and row cap 41, so a squared value of 25 ends as 3, not 5. A value still at 1e20
            // ends as 0 whatever the cap.
            row[x] = EdtFinalValue(row[x], cap);
        }
    }
}
