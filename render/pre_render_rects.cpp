/*
 * Turns plain numbers into the pads and rectangles of pre-render, keeping no state, so the
 * functions can be called in any order and from several threads. Edge sums that could leave the
 * 32-bit range are made in 64 bits and held at its ends, so a huge rectangle saturates instead of
 * wrapping round. The two linear mappings share one corner walk, which refuses coordinates too
 * large to cast. Empty rectangles are a normal input: they add nothing to a union, switch off the
 * bump clip and are replaced in the final result.
 */
#include "render/pre_render_rects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fields/caustics_field.h"

namespace {

// Far inside the 32-bit range, so the floor, ceiling and 2 pixel margin applied after mapping
// cannot overflow the cast.
constexpr double kMappedLimit = 1e7;

int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The halving truncates toward zero, so a centre below zero leans to the right: -3 and 0 give -1,
// not -2.
int32_t Center(int32_t lo, int32_t hi) {
    return static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
}

// Floor and ceiling to a multiple of 64, also below zero.
int32_t FloorTo64(int32_t v) {
    // Integer division truncates toward zero, so below zero the magnitude is rounded up instead:
    // -1 gives -((1 + 63) / 64) = -1 and so -64, while -64 stays -64.
    const int64_t q = static_cast<int64_t>(v) >= 0 ? v / 64 : -((-static_cast<int64_t>(v) + 63) / 64);
    return Clamp32(q * 64);
}
// Ceiling as the negated floor of the negated value: 65 becomes -65, floors to -128 and comes back
// as 128. Close to the upper end the result is held at INT32_MAX, which is no multiple of 64.
int32_t CeilTo64(int32_t v) { return Clamp32(-static_cast<int64_t>(FloorTo64(Clamp32(-static_cast<int64_t>(v))))); }

PF_Rect Square(int32_t cx, int32_t cy, int32_t half) {
    return {Clamp32(static_cast<int64_t>(cx) - half), Clamp32(static_cast<int64_t>(cy) - half),
            Clamp32(static_cast<int64_t>(cx) + half), Clamp32(static_cast<int64_t>(cy) + half)};
}

// Bounding box of the four mapped corners; all four are needed because a rotation or a negative
// scale can make any of them the extreme one. On false the outputs may hold only some of the
// corners and must not be used.
bool MapCorners(const ColumnLinearMap& m, const PF_Rect& r, double* min_x, double* min_y,
                double* max_x, double* max_y) {
    const double xs[2] = {static_cast<double>(r.left), static_cast<double>(r.right)};
    const double ys[2] = {static_cast<double>(r.top), static_cast<double>(r.bottom)};
    *min_x = *min_y = HUGE_VAL;
    *max_x = *max_y = -HUGE_VAL;
    for (double x : xs) {
        for (double y : ys) {
            double u = 0, v = 0;
            ApplyColumnLinearMap(m, x, y, &u, &v);
            // Written as a negated "less than" so that NaN is refused too.
            if (!(std::fabs(u) < kMappedLimit) || !(std::fabs(v) < kMappedLimit)) return false;
            *min_x = std::min(*min_x, u);
            *min_y = std::min(*min_y, v);
            *max_x = std::max(*max_x, u);
            *max_y = std::max(*max_y, v);
        }
    }
    return true;
}

}  // namespace

int32_t RoundHalfTrunc(double v) {
    if (std::isnan(v)) return 0;
    // Halves go up and negative values move toward zero: 2.5 gives 3, -0.5 gives 0 and -1.2 gives
    // 0.
    const double r = std::trunc(v + 0.5);
    // Compared as doubles before the cast, since casting a value outside the range is undefined.
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

bool RectIsEmpty(const PF_Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// A negative amount shrinks and may turn the rectangle inside out; check such a result with
// RectIsEmpty.
PF_Rect GrowRect(const PF_Rect& r, int32_t by) {
    return {Clamp32(static_cast<int64_t>(r.left) - by), Clamp32(static_cast<int64_t>(r.top) - by),
            Clamp32(static_cast<int64_t>(r.right) + by), Clamp32(static_cast<int64_t>(r.bottom) + by)};
}

PF_Rect UniteRect(const PF_Rect& a, const PF_Rect& b) {
    if (RectIsEmpty(b)) return a;
    if (RectIsEmpty(a)) return b;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// At d = 1 the floor is 512, the kept part 16 and the cut 496. The minimum of 8 takes over below d
// = 1/64.
int32_t PadFloorForScale(double d) { return std::max(8, RoundHalfTrunc(512.0 * d)); }

int32_t CutPadKeepForScale(double d) { return std::max(2, RoundHalfTrunc(16.0 * d)); }

int32_t CutPadForScale(double d) { return std::max(0, PadFloorForScale(d) - CutPadKeepForScale(d)); }

PadResult ComputePad(const PadInputs& in, double d) {
    PadResult out{};
    // On as the render counts them (its values are the sliders' / 100): a pad
    // cut here and not there moves a flat environment map by the cut.
    out.shadowOn = !(in.dropShadowOk && in.dropShadow / 100.0 <= 0.001);
    out.causticsOn = !(in.causticsOk && in.caustics / 100.0 <= 0.001);
    double offset = 0.0;
    // A failed checkout leaves its effect on, but without all three shape values the shadow's
    // reach is unknown, so the small base and a zero offset are used.
    if (out.shadowOn && in.thicknessOk && in.spreadOk && in.distanceOk) {
        const double s = in.spread, t = in.thickness;
        // With spread 100, thickness 50 and d = 1, a is 59 and b is 80; the first form, 100.65,
        // beats the second, about 96.2, so reach is 164.65. A distance of 400 then gives a pad of
        // 565.
        const double a = 0.48 * s + 0.10 * t + 6.0;
        const double b = 0.72 * s + 0.08 * t + 4.0;
        const double reach = std::max(0.35 * a + b, std::sqrt(0.82 * a * a + b * b)) + 64.0;
        out.base = std::min(1536.0 * d, reach * d);
        offset = in.distance * d;
    } else {
        out.base = 16.0 * d;
    }
    // The floor stays in padBase even when both effects are off; only pad is cut. At d = 1 such a
    // frame has padBase 512 and pad 16.
    out.padBase = std::max(PadFloorForScale(d), std::max(2, RoundHalfTrunc(out.base)));
    if (out.shadowOn)
        out.pad = std::max(out.padBase, RoundHalfTrunc(offset + out.base));
    else if (out.causticsOn)
        out.pad = out.padBase;
    else
        out.pad = std::max(2, out.padBase - CutPadForScale(d));
    if (out.causticsOn) {
        // Cast Shadow Distance away (at most; a low dome pulls it nearer) and
        // blurred at most as widely as the plane's largest radius spreads.
        const double distance = in.distanceOk && in.distance > 0.0 ? std::min(in.distance, 1.0e6) : 0.0;
        const int32_t spread = CausticsPlaneShapeFor(10.0, HUGE_VAL, d).pad;
        // Taken as a maximum, so caustics can widen the pad of a shadow but not narrow it.
        out.pad = std::max(out.pad, RoundHalfTrunc(distance * d) + spread);
    }
    return out;
}

PF_Rect RotationPaddedRect(const PF_Rect& r, double rot, int32_t* pad_x, int32_t* pad_y) {
    const double w = static_cast<double>(r.right) - r.left;
    const double h = static_cast<double>(r.bottom) - r.top;
    const double c = std::fabs(std::cos(rot)), s = std::fabs(std::sin(rot));
    // Half of what the turned bounding box gains in width, per side. A 200 x 100 rectangle at a
    // quarter turn gets narrower, so px is held at 0, while py is (200 - 100) / 2 + 2 = 52.
    const int32_t px = std::max(0, RoundHalfTrunc(std::ceil((c * w + s * h - w) / 2.0)) + 2);
    const int32_t py = std::max(0, RoundHalfTrunc(std::ceil((c * h + s * w - h) / 2.0)) + 2);
    if (pad_x != nullptr) *pad_x = px;
    if (pad_y != nullptr) *pad_y = py;
    return {Clamp32(static_cast<int64_t>(r.left) - px), Clamp32(static_cast<int64_t>(r.top) - py),
            Clamp32(static_cast<int64_t>(r.right) + px), Clamp32(static_cast<int64_t>(r.bottom) + py)};
}

PF_Rect WorldLockShiftedRect(const PF_Rect& r, int32_t dx, int32_t dy) {
    PF_Rect out = r;
    if (dx < 0) out.left = Clamp32(static_cast<int64_t>(out.left) + dx);
    if (dx > 0) out.right = Clamp32(static_cast<int64_t>(out.right) + dx);
    if (dy < 0) out.top = Clamp32(static_cast<int64_t>(out.top) + dy);
    if (dy >= 0) out.bottom = Clamp32(static_cast<int64_t>(out.bottom) + dy);
    return out;
}

PF_Rect AlignOutward64(const PF_Rect& r) {
    return {FloorTo64(r.left), FloorTo64(r.top), CeilTo64(r.right), CeilTo64(r.bottom)};
}

PF_Rect BackgroundRequestRect(const BackgroundRectInputs& in) {
    PF_Rect r{};
    if (in.mapped) {
        const int32_t m = std::max(8, RoundHalfTrunc((in.highQuality ? 128.0 : 64.0) * in.d));
        r = GrowRect(in.mappedRect, m);
    } else {
        r = Square(Center(in.rect.left, in.rect.right), Center(in.rect.top, in.rect.bottom),
                   in.highQuality ? 640 : 384);
    }
    r = AlignOutward64(r);

    int32_t cx = Center(r.left, r.right), cy = Center(r.top, r.bottom);
    if (in.outputMapped) {
        cx = Center(in.outputMappedRect.left, in.outputMappedRect.right);
        cy = Center(in.outputMappedRect.top, in.outputMappedRect.bottom);
    }
    // The cap is applied after the alignment, so a capped side is generally no longer a multiple
    // of 64. It is centred on the mapped output if there is one, which keeps the part that is
    // seen.
    const int32_t cap = in.highQuality ? 1600 : 1400;
    if (static_cast<int64_t>(r.right) - r.left > cap) {
        r.left = Clamp32(static_cast<int64_t>(cx) - cap / 2);
        r.right = Clamp32(static_cast<int64_t>(cx) + cap / 2);
    }
    if (static_cast<int64_t>(r.bottom) - r.top > cap) {
        r.top = Clamp32(static_cast<int64_t>(cy) - cap / 2);
        r.bottom = Clamp32(static_cast<int64_t>(cy) + cap / 2);
    }

    // Done after the cap and allowed to exceed it: at high quality an output from 0 to 3000 is
    // capped to 700..2300, then widened by the shrunk 400..2600.
    if (in.outputMapped) {
        const PF_Rect shrunk = GrowRect(in.outputMappedRect, -400);
        if (!RectIsEmpty(shrunk)) r = UniteRect(r, shrunk);
    }
    return r;
}

PF_Rect EnvironmentRequestRect(const PF_Rect& out, bool high_quality) {
    return Square(Center(out.left, out.right), Center(out.top, out.bottom), high_quality ? 384 : 256);
}

bool MapRectThroughLinear(const ColumnLinearMap& m, const PF_Rect& r, PF_Rect* out) {
    double x0, y0, x1, y1;
    if (!MapCorners(m, r, &x0, &y0, &x1, &y1)) return false;
    *out = {static_cast<int32_t>(std::floor(x0)) - 2, static_cast<int32_t>(std::floor(y0)) - 2,
            static_cast<int32_t>(std::ceil(x1)) + 2, static_cast<int32_t>(std::ceil(y1)) + 2};
    return true;
}

bool MapRectBackThroughLinear(const ColumnLinearMap& m, const PF_Rect& r, PF_Rect* out) {
    const double det = m.a * m.d - m.b * m.c;
    // Also refuses a NaN determinant.
    if (!(std::fabs(det) > 1e-9)) return false;
    // Inverse of x' = a x + c y + tx, y' = b x + d y + ty.
    ColumnLinearMap inv{};
    inv.a = m.d / det;
    inv.c = -m.c / det;
    inv.b = -m.b / det;
    inv.d = m.a / det;
    // The inverse shift is the old shift sent through the inverse matrix and negated. For a pure
    // scale of 2 with tx = 10, inv.a is 0.5 and inv.tx is -5, so 30 goes back to 10.
    inv.tx = -(inv.a * m.tx + inv.c * m.ty);
    inv.ty = -(inv.b * m.tx + inv.d * m.ty);
    double x0, y0, x1, y1;
    if (!MapCorners(inv, r, &x0, &y0, &x1, &y1)) return false;
    *out = {static_cast<int32_t>(std::floor(x0)), static_cast<int32_t>(std::floor(y0)),
            static_cast<int32_t>(std::ceil(x1)), static_cast<int32_t>(std::ceil(y1))};
    return true;
}

PF_Rect BumpRequestRect(const PF_Rect& input_request, const PF_Rect& fit) {
    PF_Rect r = input_request;
    // An empty fit means no clip. A fit that lies wholly apart from the request leaves an
    // inverted, empty rectangle.
    if (!RectIsEmpty(fit)) {
        const PF_Rect f = GrowRect(fit, 640);
        r.left = std::max(r.left, f.left);
        r.top = std::max(r.top, f.top);
        r.right = std::min(r.right, f.right);
        r.bottom = std::min(r.bottom, f.bottom);
    }
    if (static_cast<int64_t>(r.right) - r.left > 8192) {
        const int32_t cx = Center(r.left, r.right);
        // No clamp is needed: with a width above 8192 the centre is at least 4096 from both ends.
        r.left = cx - 4096;
        r.right = cx + 4096;
    }
    if (static_cast<int64_t>(r.bottom) - r.top > 8192) {
        const int32_t cy = Center(r.top, r.bottom);
        r.top = cy - 4096;
        r.bottom = cy + 4096;
    }
    return r;
}

PF_Rect NonEmptyResultRect(const PF_Rect& result, const PF_Rect& output_request,
                           const PF_Rect& input_result, bool* fallback) {
    PF_Rect r = result;
    // Inverted sides are first collapsed, then an empty result is replaced by the output request,
    // the input result or a single pixel, in that order.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    bool fell = false;
    if (RectIsEmpty(r)) {
        fell = true;
        if (!RectIsEmpty(output_request))
            r = output_request;
        else if (!RectIsEmpty(input_result))
            r = input_result;
        else
            r = {output_request.left, output_request.top,
                 Clamp32(static_cast<int64_t>(output_request.left) + 1),
                 Clamp32(static_cast<int64_t>(output_request.top) + 1)};
    }
    if (fallback != nullptr) *fallback = fell;
    return r;
}
