/*
 * Turns one group of a shape tree into paints, in two phases. The items are first read in order
 * into a GroupState, where outlines, operators, one fill, one stroke and one repeater collect,
 * while nested groups recurse and append their paints at once. Only then do the queued operators
 * rewrite the outlines, and each repeater copy is mapped and emitted as a fill and a stroke.
 * ShapeStats is shared through the whole recursion, so its point total limits all groups together,
 * and work is measured against that total before it is done.
 */
#include "shapes/shape_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "shapes/glass_world.h"
#include "shapes/path_reshape.h"
#include "shapes/path_trim_offset.h"
#include "shapes/shape_primitives.h"
#include "shapes/shape_streams.h"
#include "shapes/shape_stroke.h"
#include "shapes/stream_hold.h"

namespace {

// The state of one group while its items are read.
struct GroupState {
    // These stay in the group's own space until EmitCopy maps them, so operator amounts such as a
    // radius are in unscaled group units.
    std::vector<ShapeContour> contours;
    // Queued while items are read and run only after the last one, in item order, so an operator
    // also reaches outlines that stand after it in the group.
    std::vector<ShapeModifier> modifiers;
    // There is one slot for the fill and one for the stroke, so several items of a kind share it
    // and still give one paint per copy.
    bool hasFill = false, hasStroke = false, evenOdd = false, hasTrim = false, hasNested = false;
    // Opacities here are percentages; EmitCopy multiplies by 0.01 to reach the fraction a
    // ShapePaint holds.
    double fillOpacity = 100;
    // A width still at 0 emits no stroke even with hasStroke set, because EmitCopy asks for more
    // than 0.01.
    double strokeWidth = 0, strokeOpacity = 100, lineCap = 1;
    double trimStart = 0, trimEnd = 100, trimOffset = 0, trimType = 1;
    RepeaterParams repeater;
};

// Whether a host value rounds (half up) to target, compared as a double so
// that a huge value never meets an integer conversion.
bool RoundsTo(double value, double target) { return std::trunc(value + 0.5) == target; }

bool StartsWith(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The array interleaves x and y, so point j sits at 2j and 2j + 1 and six doubles are three
// points.
size_t PointCount(const PointArray& p) { return p.size() / 2; }

int64_t ContourPoints(const std::vector<ShapeContour>& contours) {
    int64_t n = 0;
    for (const ShapeContour& c : contours) n += static_cast<int64_t>(PointCount(c.points));
    return n;
}

// The sum is compared as doubles, so a huge estimate is refused without ever being converted to an
// integer. A NaN estimate fails the comparison and is refused too.
bool FitsBudget(const ShapeStats& stats, double more) {
    return static_cast<double>(stats.points) + more <= static_cast<double>(kShapeReadPointBudget);
}

// Points the twist's resampling makes of the contours, by its own piece rule.
double ResampledPoints(const std::vector<ShapeContour>& contours) {
    const double step = std::max(kResampleMinStep, kTwistResampleStep);
    double total = 0;
    for (const ShapeContour& c : contours) {
        const size_t n = PointCount(c.points);
        // With fewer than two points there is no segment to measure, and the points count as they
        // are.
        if (n < 2) {
            total += static_cast<double>(n);
            continue;
        }
        // A closed contour has one more segment than an open one, from its last point back to the
        // first; the modulo below makes that wrap.
        const size_t segments = c.closed != 0 ? n : n - 1;
        for (size_t s = 0; s < segments; ++s) {
            const size_t k = (s + 1) % n;
            const double len = std::hypot(c.points[2 * k] - c.points[2 * s],
                                          c.points[2 * k + 1] - c.points[2 * s + 1]);
            // Whole steps that fit in the segment: a length of 2.5 steps counts 2 pieces. The
            // negated test in the next line gives a short segment, or one of NaN length, a single
            // piece, and the minimum caps an enormous one.
            const double pieces = std::trunc(len / step);
            total += !(pieces >= 1.0) ? 1.0 : std::min(pieces, static_cast<double>(kResampleMaxPieces));
        }
        // Closed contours receive this extra point as well, which can only raise the estimate and
        // so keeps it an upper bound.
        total += 1;  // the end point of an open contour
    }
    return total;
}

// The most points an operator can leave, from the rules of each operator.
double ModifierPointBound(const ShapeModifier& m, const std::vector<ShapeContour>& contours) {
    // Twist is the one operator whose output depends on segment lengths; the others are bounded
    // from the point counts alone.
    if (m.kind == ShapeModifier_Twist) return ResampledPoints(contours);
    double total = 0;
    for (const ShapeContour& c : contours) {
        const double n = static_cast<double>(PointCount(c.points));
        switch (m.kind) {
            case ShapeModifier_Trim:  // at most two windows, each the span plus its two ends
                // A four-point contour is counted as 2 · (4 + 3) = 14 points.
                total += 2 * (n + 3);
                break;
            case ShapeModifier_RoundCorners:
                total += kRoundCornerPoints * n;
                break;
            case ShapeModifier_PuckerBloat:
                // Contours of fewer than eight points are counted as if they had eight, so a
                // triangle and an octagon get the same bound.
                total += kPuckerMaxSamples * std::max(n, 8.0);
                break;
            case ShapeModifier_Zigzag:
                // Each point counts for its largest number of ridges plus itself, again with a
                // floor of eight points, and one more point closes the contour's total.
                total += (kZigzagMaxRidges + 1) * std::max(n, 8.0) + 1;
                break;
            default:  // offset moves points only
                total += n;
                break;
        }
    }
    return total;
}

// Rewrites the contours in place. The meaning of each p slot depends on the kind and must match
// the order in which ReadItem fills it; an unknown kind changes nothing.
void ApplyModifier(const ShapeModifier& m, std::vector<ShapeContour>* contours) {
    switch (m.kind) {
        case ShapeModifier_Trim:
            // The type is a host double, so values from 0.5 up to but not including 1.5 select the
            // trim that treats the contours together.
            TrimContours(contours, m.p[0], m.p[1], m.p[2], RoundsTo(m.p[3], 1.0));
            break;
        case ShapeModifier_RoundCorners:
            RoundCornerContours(contours, m.p[0]);
            break;
        case ShapeModifier_Offset:
            OffsetContours(contours, m.p[0], m.p[1]);
            break;
        case ShapeModifier_Twist:
            TwistContours(contours, m.p[0]);
            break;
        case ShapeModifier_PuckerBloat:
            PuckerBloatContours(contours, m.p[0]);
            break;
        case ShapeModifier_Zigzag:
            ZigzagContours(contours, m.p[0], m.p[1]);
            break;
        default:
            break;
    }
}

// The cap code of a line cap value: 1 butt, 2 round, 3 projecting; any other
// value (the stroker draws it as butt) becomes 1 before it is an integer.
int32_t CapCode(double lineCap) {
    // 1.5 becomes 2 and draws round, while 3.5 becomes 4 and falls back to butt. NaN equals
    // neither number and also ends as butt.
    const double c = std::trunc(lineCap + 0.5);
    return c == 2.0 ? StrokeCap_Round : c == 3.0 ? StrokeCap_Projecting : StrokeCap_Butt;
}

// One outline built by a primitive: appended while the budget holds it.
void KeepOutline(std::vector<PointArray>& built, int32_t closed, GroupState& g, ShapeStats& stats) {
    for (PointArray& p : built) {
        const int64_t n = static_cast<int64_t>(PointCount(p));
        // Only the outline that does not fit is dropped; a smaller one later in the list can still
        // be kept.
        if (!FitsBudget(stats, static_cast<double>(n))) continue;
        stats.points += n;
        ShapeContour c;
        c.points = std::move(p);
        c.closed = closed;
        g.contours.push_back(std::move(c));
    }
    // The kept arrays have been moved from, so the list is emptied to leave no husks or dropped
    // outlines for the caller.
    built.clear();
}

// Dispatches on the match name, and the branches either add to g or, for a nested group, recurse.
// A name that matches no branch is ignored.
void ReadItem(AEGP_SuiteHandler& suites, AEGP_PluginID id, AEGP_StreamRefH item, const char* name,
              const A_Time& t, const Affine2D& groupMap, double groupOpacity,
              std::vector<ShapePaint>& paints, ShapeStats& stats, int32_t depth, GroupState& g) {
    // Outlines are built with the identity because operators and repeater steps must act before
    // the group's map is applied.
    const Affine2D identity;
    std::vector<PointArray> built;
    if (std::strcmp(name, "ADBE Vector Group") == 0) {
        // The nested group gets this group's complete map and opacity and writes straight to
        // paints. Its paints therefore precede this group's own, which are emitted after the item
        // loop, and its outlines never enter g.contours.
        ReadShapeGroup(suites, id, item, t, groupMap, groupOpacity, paints, stats, depth + 1);
        g.hasNested = true;
    } else if (std::strcmp(name, "ADBE Vector Shape - Rect") == 0) {
        // These starting values describe the rectangle when a stream supplies nothing; the other
        // primitives below work the same way.
        double w = 100, h = 100, x = 0, y = 0, round = 0;
        ReadPointStream(suites, id, item, "ADBE Vector Rect Size", t, &w, &h);
        ReadPointStream(suites, id, item, "ADBE Vector Rect Position", t, &x, &y);
        ReadScalarStream(suites, id, item, "ADBE Vector Rect Roundness", t, &round);
        AddRectContour(built, identity, x, y, w, h, round);
        KeepOutline(built, 1, g, stats);
    } else if (std::strcmp(name, "ADBE Vector Shape - Ellipse") == 0) {
        double w = 100, h = 100, x = 0, y = 0;
        ReadPointStream(suites, id, item, "ADBE Vector Ellipse Size", t, &w, &h);
        ReadPointStream(suites, id, item, "ADBE Vector Ellipse Position", t, &x, &y);
        AddEllipseContour(built, identity, x, y, w, h);
        KeepOutline(built, 1, g, stats);
    } else if (std::strcmp(name, "ADBE Vector Shape - Star") == 0) {
        double type = 1, points = 5, x = 0, y = 0, rotation = 0, inner = 50, outer = 100;
        ReadScalarStream(suites, id, item, "ADBE Vector Star Type", t, &type);
        ReadScalarStream(suites, id, item, "ADBE Vector Star Points", t, &points);
        ReadPointStream(suites, id, item, "ADBE Vector Star Position", t, &x, &y);
        ReadScalarStream(suites, id, item, "ADBE Vector Star Rotation", t, &rotation);
        ReadScalarStream(suites, id, item, "ADBE Vector Star Inner Radius", t, &inner);
        ReadScalarStream(suites, id, item, "ADBE Vector Star Outer Radius", t, &outer);
        // Only the flag is rounded here; the number of points goes on as the fractional host
        // value.
        AddStarContour(built, identity, RoundsTo(type, 1.0) ? 1 : 0, points, x, y, rotation, inner, outer);
        KeepOutline(built, 1, g, stats);
    } else if (std::strcmp(name, "ADBE Vector Shape - Group") == 0) {
        // The path call reports openness once for all outlines it builds, and the flag is inverted
        // below because contours store closedness.
        int32_t open = 0;
        if (ReadShapePath(suites, id, item, t, identity, built, &open) == 1)
            KeepOutline(built, open != 0 ? 0 : 1, g, stats);
    } else if (std::strcmp(name, "ADBE Vector Graphic - Fill") == 0) {
        double rule = 1;
        ReadScalarStream(suites, id, item, "ADBE Vector Fill Rule", t, &rule);
        ReadScalarStream(suites, id, item, "ADBE Vector Fill Opacity", t, &g.fillOpacity);
        g.hasFill = true;
        // A rule that rounds to 2 selects even-odd; any other value leaves the flag false.
        g.evenOdd = RoundsTo(rule, 2.0);
    } else if (std::strcmp(name, "ADBE Vector Graphic - Stroke") == 0) {
        ReadScalarStream(suites, id, item, "ADBE Vector Stroke Width", t, &g.strokeWidth);
        ReadScalarStream(suites, id, item, "ADBE Vector Stroke Opacity", t, &g.strokeOpacity);
        ReadScalarStream(suites, id, item, "ADBE Vector Stroke Line Cap", t, &g.lineCap);
        g.hasStroke = true;
    } else if (std::strcmp(name, "ADBE Vector Filter - Trim") == 0) {
        ReadScalarStream(suites, id, item, "ADBE Vector Trim Start", t, &g.trimStart);
        ReadScalarStream(suites, id, item, "ADBE Vector Trim End", t, &g.trimEnd);
        ReadScalarStream(suites, id, item, "ADBE Vector Trim Offset", t, &g.trimOffset);
        ReadScalarStream(suites, id, item, "ADBE Vector Trim Type", t, &g.trimType);
        // The values are copied into the queue, so a second trim item that overwrites the fields
        // of g leaves the first queued trim intact.
        g.modifiers.push_back({ShapeModifier_Trim, {g.trimStart, g.trimEnd, g.trimOffset, g.trimType, 0}});
        g.hasTrim = true;
    } else if (std::strcmp(name, "ADBE Vector Filter - RC") == 0) {
        double radius = 0;
        ReadScalarStream(suites, id, item, "ADBE Vector RoundCorner Radius", t, &radius);
        g.modifiers.push_back({ShapeModifier_RoundCorners, {radius, 0, 0, 0, 0}});
    } else if (std::strcmp(name, "ADBE Vector Filter - Offset") == 0) {
        double amount = 0, miter = 4;
        ReadScalarStream(suites, id, item, "ADBE Vector Offset Amount", t, &amount);
        ReadScalarStream(suites, id, item, "ADBE Vector Offset Miter Limit", t, &miter);
        g.modifiers.push_back({ShapeModifier_Offset, {amount, miter, 0, 0, 0}});
    } else if (std::strcmp(name, "ADBE Vector Filter - Twist") == 0) {
        double angle = 0;
        ReadScalarStream(suites, id, item, "ADBE Vector Twist Angle", t, &angle);
        g.modifiers.push_back({ShapeModifier_Twist, {angle, 0, 0, 0, 0}});
    } else if (std::strcmp(name, "ADBE Vector Filter - PB") == 0) {
        double amount = 0;
        ReadScalarStream(suites, id, item, "ADBE Vector PuckerBloat Amount", t, &amount);
        g.modifiers.push_back({ShapeModifier_PuckerBloat, {amount, 0, 0, 0, 0}});
    } else if (std::strcmp(name, "ADBE Vector Filter - Zigzag") == 0) {
        double size = 0, ridges = 1;
        ReadScalarStream(suites, id, item, "ADBE Vector Zigzag Size", t, &size);
        ReadScalarStream(suites, id, item, "ADBE Vector Zigzag Detail", t, &ridges);
        g.modifiers.push_back({ShapeModifier_Zigzag, {size, ridges, 0, 0, 0}});
    } else if (std::strcmp(name, "ADBE Vector Filter - Repeater") == 0) {
        // ReadRepeater replaces the whole struct, so the last repeater item of a group is the one
        // that counts.
        ReadRepeater(suites, id, item, t, &g.repeater);
    } else if (StartsWith(name, "ADBE Vector Filter")) {
        // This test has to stay after the named filters, since their names carry the same prefix
        // and would be counted as unsupported. Unknown items without the prefix pass uncounted.
        ++stats.unsupported;
    }
}

// The fill and stroke paints of one copy of the group's outlines.
void EmitCopy(const GroupState& g, const Affine2D& copyMap, double copyOpacity,
              std::vector<ShapePaint>& paints, ShapeStats& stats) {
    // The fill is pushed before the stroke, so the stroke follows it in the paint list.
    if (g.hasFill) {
        // Counts exactly the contours the loop below emits, those with at least three points, so
        // the amount checked equals the amount charged. A need of 0 also prevents an empty paint.
        double need = 0;
        for (const ShapeContour& c : g.contours)
            if (PointCount(c.points) >= 3) need += static_cast<double>(PointCount(c.points));
        if (need > 0 && FitsBudget(stats, need)) {
            ShapePaint fill;
            fill.evenOdd = g.evenOdd ? 1 : 0;
            // A copy opacity of 0.5 with a fill at 80 percent gives 0.4.
            fill.opacity = copyOpacity * g.fillOpacity * 0.01;
            for (const ShapeContour& c : g.contours) {
                const size_t n = PointCount(c.points);
                if (n < 3) continue;
                // Mapped points go to a new array because the next copy starts again from the
                // unmapped contours.
                PointArray mapped(2 * n);
                for (size_t j = 0; j < n; ++j)
                    MapPoint(copyMap, c.points[2 * j], c.points[2 * j + 1], &mapped[2 * j], &mapped[2 * j + 1]);
                fill.polylines.push_back(std::move(mapped));
            }
            stats.points += static_cast<int64_t>(need);
            paints.push_back(std::move(fill));
        }
    }
    if (g.hasStroke && g.strokeWidth > 0.01) {
        // A quad per segment and a 16-gon per point at most.
        const double need = 20.0 * static_cast<double>(ContourPoints(g.contours));
        // The estimate is a ceiling: 100 points need room for 2000. Giving up here leaves the
        // copy's fill, already pushed, in place.
        if (!FitsBudget(stats, need)) return;
        ShapePaint stroke;
        // The pieces of a stroke overlap at its joints, and even-odd would cut holes where they
        // do.
        stroke.evenOdd = 0;
        stroke.opacity = copyOpacity * g.strokeOpacity * 0.01;
        const int32_t cap = CapCode(g.lineCap);
        for (const ShapeContour& c : g.contours)
            if (StrokeContour(stroke.polylines, copyMap, c, g.strokeWidth, cap) == 0) GlassOutOfMemory();
        if (stroke.polylines.empty()) return;
        // The stroke is charged for the points it really produced, not for the estimate checked
        // above.
        for (const PointArray& p : stroke.polylines) stats.points += static_cast<int64_t>(PointCount(p));
        paints.push_back(std::move(stroke));
    }
}

}  // namespace

int32_t RepeaterCopyCount(const RepeaterParams& params) {
    // 2.5 gives 3 copies and 0.4 gives 1. The negated comparison also sends NaN to 1, and the
    // upper limit is tested before the cast so that a huge value never reaches it.
    const double q = std::trunc(params.copies + 0.5);
    if (!(q >= 1.0)) return 1;
    return q >= 200.0 ? 200 : static_cast<int32_t>(q);
}

int32_t RepeaterCopyIndex(const RepeaterParams& params, int32_t w) {
    const double o = params.offset;
    // 1.5 gives 2 and -1.5 gives -2; adding 0.5 on both sides would turn -1.5 into -1.
    double r = o >= 0 ? std::trunc(o + 0.5) : std::trunc(o - 0.5);
    // Beyond the step limit every index gives the same map, so a huge offset
    // is held where converting it to an integer stays defined.
    const double limit = 4.0 * kRepeaterMaxSteps;
    // NaN counts as no offset. The limit is 1600, so even the last copy, w = 199, at the lowest
    // offset has index -1401, still far past the 400 steps that RepeaterCopyMatrix applies.
    r = !(r == r) ? 0.0 : std::clamp(r, -limit, limit);
    return w + static_cast<int32_t>(r);
}

double RepeaterCopyOpacity(const RepeaterParams& params, int32_t w, int32_t count, double opacity) {
    if (count >= 2) {
        // Linear over the copies: going from 100 to 0 with three copies, copy 1 gets half of
        // opacity. The count test above keeps the divisor from being 0.
        return 0.01 * opacity *
               (params.startOpacity + (params.endOpacity - params.startOpacity) * w / (count - 1));
    }
    return 0.01 * opacity * params.endOpacity;
}

void ReadRepeater(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH repeater,
                  const A_Time& time, RepeaterParams* out) {
    RepeaterParams p;
    p.present = 1;
    // The suite is fetched before the transform stream is opened, so a missing suite throws while
    // there is nothing to dispose.
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    ReadScalarStream(suites, plugin_id, repeater, "ADBE Vector Repeater Copies", time, &p.copies);
    ReadScalarStream(suites, plugin_id, repeater, "ADBE Vector Repeater Offset", time, &p.offset);
    AEGP_StreamRefH tr = nullptr;
    if (FindChildStreamByMatchName(suites, plugin_id, repeater, "ADBE Vector Repeater Transform", &tr) == 1) {
        StreamHold hold(streams, tr);
        ReadPointStream(suites, plugin_id, tr, "ADBE Vector Repeater Anchor Point", time, &p.anchorX, &p.anchorY);
        ReadPointStream(suites, plugin_id, tr, "ADBE Vector Repeater Position", time, &p.positionX, &p.positionY);
        ReadPointStream(suites, plugin_id, tr, "ADBE Vector Repeater Scale", time, &p.scaleX, &p.scaleY);
        ReadScalarStream(suites, plugin_id, tr, "ADBE Vector Repeater Rotation", time, &p.rotation);
        ReadScalarStream(suites, plugin_id, tr, "ADBE Vector Repeater Start Opacity", time, &p.startOpacity);
        ReadScalarStream(suites, plugin_id, tr, "ADBE Vector Repeater End Opacity", time, &p.endOpacity);
    }
    p.copies = std::clamp(p.copies, 1.0, 200.0);
    // Written in one go at the end, so an exception during the reads leaves the caller's struct as
    // it was.
    if (out != nullptr) *out = p;
}

Affine2D RepeaterCopyMatrix(const RepeaterParams& params, int32_t k) {
    Affine2D result;
    if (k == 0) return result;
    // The anchor lands on anchor plus position, so a zero position with full scale and no rotation
    // is the identity, and the default position of 100 moves copy 2 by 200.
    const Affine2D t = ComposeTransform2D(params.anchorX, params.anchorY, params.scaleX, params.scaleY,
                                          params.rotation, params.anchorX + params.positionX,
                                          params.anchorY + params.positionY);
    Affine2D step = t;
    int64_t times = k;
    if (k < 0) {
        const double det = t.a * t.d - t.b * t.c;
        // The matrix has collapsed to a line or a point and dividing by its determinant would blow
        // up; the negated test catches a NaN determinant as well.
        if (!(std::fabs(det) >= 1e-12)) return result;
        step.a = t.d / det;
        step.b = -t.b / det;
        step.c = -t.c / det;
        step.d = t.a / det;
        // The inverse translation is the original one sent through the inverted linear part and
        // negated, so step.a to step.d must be set first.
        step.tx = -(step.a * t.tx + step.c * t.ty);
        step.ty = -(step.b * t.tx + step.d * t.ty);
        // Widened before negating, because the lowest 32-bit integer has no positive counterpart.
        times = -static_cast<int64_t>(k);
    }
    times = std::min<int64_t>(times, kRepeaterMaxSteps);
    // Steps compound instead of adding up: a scale of 50 percent gives 12.5 percent at k = 3.
    for (int64_t i = 0; i < times; ++i) result = ComposeAffine(step, result);
    return result;
}

void ReadShapeGroup(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH group,
                    const A_Time& time, const Affine2D& parent_map, double parent_opacity,
                    std::vector<ShapePaint>& paints, ShapeStats& stats, int32_t depth) {
    // Depths 0 to 8 are read; this check is also what bounds the recursion.
    if (depth >= kShapeMaxGroupDepth) return;
    // Both suites before any stream is opened.
    const AEGP_DynamicStreamSuite5* dynamic = suites.Get<AEGP_DynamicStreamSuite5>();
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    if (group == nullptr || StreamEyeballOn(suites, group) == 0) return;

    // A group without a transform stream keeps the identity and full opacity.
    Affine2D local;
    double groupOpacity = 1.0;
    AEGP_StreamRefH tr = nullptr;
    if (FindChildStreamByMatchName(suites, plugin_id, group, "ADBE Vector Transform Group", &tr) == 1) {
        StreamHold hold(streams, tr);
        double ax = 0, ay = 0, px = 0, py = 0, sx = 100, sy = 100, rotation = 0, opacity = 100;
        ReadPointStream(suites, plugin_id, tr, "ADBE Vector Anchor", time, &ax, &ay);
        ReadPointStream(suites, plugin_id, tr, "ADBE Vector Position", time, &px, &py);
        ReadPointStream(suites, plugin_id, tr, "ADBE Vector Scale", time, &sx, &sy);
        ReadScalarStream(suites, plugin_id, tr, "ADBE Vector Rotation", time, &rotation);
        ReadScalarStream(suites, plugin_id, tr, "ADBE Vector Group Opacity", time, &opacity);
        local = ComposeTransform2D(ax, ay, sx, sy, rotation, px, py);
        groupOpacity = opacity * 0.01;
    }
    // The group's own transform acts first and the parent's map after it; swapping the arguments
    // would move and scale nested groups wrongly.
    const Affine2D m = ComposeAffine(parent_map, local);
    const double o = groupOpacity * parent_opacity;

    AEGP_StreamRefH contentsRef = nullptr;
    if (FindChildStreamByMatchName(suites, plugin_id, group, "ADBE Vectors Group", &contentsRef) == 0) return;
    StreamHold contents(streams, contentsRef);
    ++stats.groups;

    // Fresh for each group, so fills, strokes and operators reach neither nested groups nor
    // siblings.
    GroupState g;
    A_long count = 0;
    // A failed count is treated as an empty group, and a failed item below is skipped while the
    // rest are still read.
    if (dynamic->AEGP_GetNumStreamsInGroup(contents.stream, &count) != 0) count = 0;
    count = std::min(count, kMaxStreamChildren);
    for (A_long i = 0; i < count; ++i) {
        AEGP_StreamRefH itemRef = nullptr;
        if (dynamic->AEGP_GetNewStreamRefByIndex(plugin_id, contents.stream, i, &itemRef) != 0 ||
            itemRef == nullptr)
            continue;
        StreamHold item(streams, itemRef);
        // One character more than the host may write, so the name always ends.
        char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};
        // An empty name matches no branch of ReadItem, so an item that cannot be named is ignored.
        if (dynamic->AEGP_GetMatchName(item.stream, name) != 0) name[0] = '\0';
        // Hidden items drop out before they are read, so they are not counted as unsupported
        // either.
        if (StreamEyeballOn(suites, item.stream) == 0) continue;
        ReadItem(suites, plugin_id, item.stream, name, time, m, o, paints, stats, depth, g);
    }
    // Everything needed is now in g, so the stream is released before the operators and copies
    // run.
    contents.Dispose();

    // Taken before the operators run, since those may change the number of contours.
    stats.shapes += static_cast<int32_t>(g.contours.size());
    if (g.contours.empty()) return;
    if (g.hasTrim && g.hasNested) ++stats.unsupported;

    for (const ShapeModifier& mod : g.modifiers) {
        // An operator whose worst case does not fit is skipped, and later, cheaper ones still get
        // their turn on the unchanged contours.
        if (!FitsBudget(stats, ModifierPointBound(mod, g.contours))) continue;
        ApplyModifier(mod, &g.contours);
        // The total only grows: 100 points twisted into 300 leave 400 charged, so a chain of
        // operators pays for every intermediate result.
        stats.points += ContourPoints(g.contours);
    }

    const bool repeated = g.repeater.present != 0;
    const int32_t copies = repeated ? RepeaterCopyCount(g.repeater) : 1;
    for (int32_t w = 0; w < copies; ++w) {
        Affine2D copyMap = m;
        double copyOpacity = o;
        if (repeated) {
            // The copy step acts in group space, inside the group's map, so a scaled or rotated
            // group scales and rotates the spacing of its copies too.
            copyMap = ComposeAffine(m, RepeaterCopyMatrix(g.repeater, RepeaterCopyIndex(g.repeater, w)));
            copyOpacity = RepeaterCopyOpacity(g.repeater, w, copies, o);
            // Copies at 0.2 percent or less are left out before they cost points. The test applies
            // to repeated groups only and does not include the fill or stroke opacity.
            if (copyOpacity <= 0.002) continue;
        }
        EmitCopy(g, copyMap, copyOpacity, paints, stats);
    }
}
