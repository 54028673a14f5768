// The one function that fills the hand-over record (common/field_handover.h)
// on both roads.
#pragma once

#include <cstdint>

#include "common/field_handover.h"

// What the record is made from, in the units of the record.
struct FieldHandoverInputs {
    double fieldMax;  // the field's largest distance, 0 without a field
    double smoothness;
    double pixelScale;
    double blurRadius;
    double shapeCx, shapeCy, halfW, halfH;
    int32_t distortMode;
    int32_t sides;  // the sides the field runs across
    bool perShape;  // the render asked for a per-shape field
};

FieldHandover HandOverField(const FieldHandoverInputs& in);

// Whether the kernels take a per-shape field: asked for, or a Liquid Glass
// lens that the field's reach does not cover.
inline bool PerShapeFieldOf(const FieldHandover& h) {
    return (h.mask & (kHandoverPerShape | kHandoverLiquidOwnField)) != 0;
}
