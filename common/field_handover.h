// What the field stage of either road hands the shading kernels about the
// glass: the field's largest distance and its floor, the dome's height, the
// smoothing radius, the shape's centre and half sizes, the field's bits of the
// kernel mask and the pixel scale. One function (HandOverField,
// fields/field_handover.h) fills it on both roads from the same inputs; the
// GPU's own work is only the field it measures. Comparing the two roads'
// records points at the stage a difference starts in.
//
// Lengths are in pixels of the glass the kernel shades (on the GPU its grid
// supersampled n times, where they are n times the processor's), and the
// pixel scale is that grid's: the Resolution's downsample times n.
#pragma once

#include <cstdint>

// Bits of the kernel mask the record holds.
constexpr int32_t kHandoverSideBits = 0xF;  // the sides the field runs across: 1 left, 2 right, 4 top, 8 bottom
constexpr int32_t kHandoverPerShape = 0x80;  // the render asked for a per-shape field
// Liquid Glass shapes a lens wider than its field reaches with a field of its own.
constexpr int32_t kHandoverLiquidOwnField = 0x100;

struct FieldHandover {
    double fieldMax;     // the field's largest distance as built (0 without a field)
    double maxD;         // ... at least 4 pixels of the full-size layer
    double domeInflate;  // the dome's height, from maxD and the smoothness
    double blurRadius;   // the smoothing radius the field was asked for
    double shapeCx, shapeCy, halfW, halfH;
    double pixelScale;
    int32_t mask;
};
