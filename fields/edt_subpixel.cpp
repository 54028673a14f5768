/*
 * Rewrites rows begin to end - 1 of the field from the uncorrected copy, handing EdtSubpixelSample
 * each sample's source coverage. Rows depend on no other output row, provided copy and field are
 * separate planes.
 */
#include "fields/edt_subpixel.h"

#include "fields/edt_rules.h"
#include "fields/field_alloc.h"

namespace {

// The coverage the seeding read, at a field sample.
struct SourceCoverage {
    const FieldAlphaSource* alpha;
    float operator()(int64_t x, int64_t y) const { return static_cast<float>(FieldAlphaAt(*alpha, x, y)); }
};

}  // namespace

void EdtSubpixelRows(EdtSubpixelClosure& c, int32_t begin, int32_t end, int32_t /*index*/) {
    const SourceCoverage coverage{&c.alpha};
    for (int64_t y = begin; y < end; ++y) {
        float* out = c.field + PlaneIndex(0, y, c.width);
        for (int64_t x = 0; x < c.width; ++x) out[x] = EdtSubpixelSample(c.copy, c.width, c.height, x, y, coverage, 0.5f);
    }
}
