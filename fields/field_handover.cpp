#include "fields/field_handover.h"

#include <algorithm>

#include "fields/dome_inflate.h"

FieldHandover HandOverField(const FieldHandoverInputs& in) {
    FieldHandover h{};
    h.fieldMax = in.fieldMax;
    h.maxD = FlooredMaxDistance(in.fieldMax, in.pixelScale);
    h.domeInflate = DomeInflateFor(h.maxD, in.smoothness, in.pixelScale);
    h.blurRadius = in.blurRadius;
    h.shapeCx = in.shapeCx, h.shapeCy = in.shapeCy, h.halfW = in.halfW, h.halfH = in.halfH;
    h.pixelScale = in.pixelScale;
    h.mask = in.sides & kHandoverSideBits;
    if (in.perShape) h.mask |= kHandoverPerShape;
    // A Liquid Glass lens three quarters of whose half size lies beyond the
    // field's (floored) depth is shaped by a field of its own.
    const double m = std::min(in.halfW, in.halfH);
    if (in.distortMode == 1 && m > in.pixelScale && 0.75 * m > h.maxD) h.mask |= kHandoverLiquidOwnField;
    return h;
}
