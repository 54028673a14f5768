// The reader of a shape layer's vector groups: it walks one group of the
// host's shape tree at one composition time, builds flattened outlines from
// its primitives and free paths, applies its path operators, repeats the
// result for its repeater and appends the fill and stroke paints, mapped into
// the glass grid, to the caller's paint list. Nested groups are read
// recursively. Layer transforms use ComposeTransform2D of host_layer_matrix.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"
#include "shapes/host_layer_matrix.h"
#include "shapes/shape_geometry.h"

// Path operators a group queues, by the order its items stand in.
enum ShapeModifierKind : int32_t {
    ShapeModifier_Trim = 1,          // p0 start %, p1 end %, p2 offset degrees, p3 type (1 together)
    ShapeModifier_RoundCorners = 2,  // p0 radius
    ShapeModifier_Offset = 3,        // p0 amount, p1 miter limit
    ShapeModifier_Twist = 4,         // p0 angle degrees
    ShapeModifier_PuckerBloat = 5,   // p0 amount %
    ShapeModifier_Zigzag = 6,        // p0 size, p1 ridges per segment
};

struct ShapeModifier {
    int32_t kind = 0;  // a ShapeModifierKind
    double p[5] = {0, 0, 0, 0, 0};
};

// Every point a read generates (outlines, operator results, paint polylines)
// counts against this budget. Copies (up to 200 at the root times 200 in a
// group) and operators that multiply points (twist, zigzag, pucker, round
// corners, in chains) could otherwise ask for more memory than any machine
// has. What would pass it is left out: an outline is dropped, an operator
// passed over, a copy's fill or stroke not emitted.
inline constexpr int64_t kShapeReadPointBudget = int64_t{1} << 23;

// Counters shared by a whole read; the caller zeroes them once.
struct ShapeStats {
    int32_t groups = 0;       // groups that had a contents group
    int32_t shapes = 0;       // outlines from primitives and free paths, before operators and copies
    int32_t unsupported = 0;  // operators not read, and trims that cannot reach nested groups
    int64_t points = 0;       // points generated so far, against kShapeReadPointBudget
};

// One repeater; every read starts from these values with present 0.
struct RepeaterParams {
    int32_t present = 0;
    double copies = 3;
    double offset = 0;
    double anchorX = 0, anchorY = 0;
    double positionX = 100, positionY = 0;
    double scaleX = 100, scaleY = 100;  // percent
    double rotation = 0;                // degrees
    double startOpacity = 100, endOpacity = 100;  // percent
};

// Groups nested deeper than this (depth 0 directly under the layer's root)
// are ignored.
inline constexpr int32_t kShapeMaxGroupDepth = 9;
// A repeater's copy step is applied at most this many times.
inline constexpr int32_t kRepeaterMaxSteps = 400;

// Reads one "ADBE Vector Group" stream and appends its paints and those of
// its nested groups to paints. parent_map takes the group's parent space to
// the glass grid; parent_opacity is a fraction. The group stream stays the
// caller's; every stream the reader opens it disposes, also when a suite the
// host cannot supply throws MissingSuiteError.
void ReadShapeGroup(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH group,
                    const A_Time& time, const Affine2D& parent_map, double parent_opacity,
                    std::vector<ShapePaint>& paints, ShapeStats& stats, int32_t depth);

// Reads an "ADBE Vector Filter - Repeater" item: defaults first (present 1),
// then what the host has; copies clamped to [1, 200], not rounded.
void ReadRepeater(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH repeater,
                  const A_Time& time, RepeaterParams* out);

// The map of copy k: the identity for k = 0, the copy step (scale and rotation
// about the anchor, then the position) applied k times, or its inverse -k
// times; at most kRepeaterMaxSteps times either way. A step that cannot be
// inverted gives the identity for negative k.
Affine2D RepeaterCopyMatrix(const RepeaterParams& params, int32_t k);

// The number of copies and the index of copy w, as the repeater's values say:
// copies rounded half up, the offset rounded half away from zero.
int32_t RepeaterCopyCount(const RepeaterParams& params);
int32_t RepeaterCopyIndex(const RepeaterParams& params, int32_t w);
// Opacity factor of copy w of count (start to end, or end alone for one copy)
// as a fraction, times opacity.
double RepeaterCopyOpacity(const RepeaterParams& params, int32_t w, int32_t count, double opacity);
