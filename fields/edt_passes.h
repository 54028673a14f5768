// The line passes of the exact distance transform over a w x h field plane:
// seeding from coverage, the squared transform down columns and along rows,
// and the square root with the border caps.
#pragma once

#include <cstdint>

#include "fields/field_alpha_source.h"

// Border sides taken to continue beyond the image (no cap there).
enum : int32_t { kSideLeft = 1, kSideRight = 2, kSideTop = 4, kSideBottom = 8 };

struct EdtPassClosure {
    FieldAlphaSource alpha;
    float* field;
    int32_t width;
    int32_t height;
    int32_t subpixel;        // 1: partial coverage seeds no source of its own
    int32_t replicatedSides;
    // One-dimensional scratch, one slice of `slice` entries per chunk index:
    // f and d of slice floats, v of slice ints, z of slice + 1 floats.
    float* f;
    float* d;
    int32_t* v;
    float* z;
    int64_t slice;
};

// Seeds rows begin <= y < end: outside sources 0, inside 1e20, and without
// sub-pixel mode a partly covered pixel a source at (a - 0.5)^2.
void EdtInitRows(EdtPassClosure& c, int32_t begin, int32_t end, int32_t index);
// Columns per block the launcher hands the column pass: whole strips.
constexpr int32_t kEdtColumnGrain = 64;

// Squared transform down columns begin <= x < end, in strips of 16 columns.
void EdtColumnPass(EdtPassClosure& c, int32_t begin, int32_t end, int32_t index);
// Squared transform along rows begin <= y < end.
void EdtRowPass(EdtPassClosure& c, int32_t begin, int32_t end, int32_t index);
// Square root and border caps on rows begin <= y < end.
void EdtFinalizeRows(EdtPassClosure& c, int32_t begin, int32_t end, int32_t index);

// Seed value of one coverage value.
float EdtSeed(double coverage, bool subpixel);
