// Sub-pixel edge correction of an exact distance field seeded without partial
// coverage: each inside distance is pulled back by how far the point it came
// from still lies outside the half-coverage line.
#pragma once

#include <cstdint>

#include "fields/field_alpha_source.h"

struct EdtSubpixelClosure {
    FieldAlphaSource alpha;  // the same source the seeding read
    const float* copy;       // the uncorrected field
    float* field;            // written
    int32_t width;
    int32_t height;
};

void EdtSubpixelRows(EdtSubpixelClosure& c, int32_t begin, int32_t end, int32_t index);
