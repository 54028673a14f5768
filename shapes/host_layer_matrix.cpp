/*
 * Turns a layer's anchor point, scale, rotation and position, as the host reports them at one
 * composition time, into a single affine matrix for an input world's pixel grid. FrameCompTime and
 * FrameDownsample yield the time and factor that BuildHostLayerMatrix takes as arguments. That
 * function reads the four streams one by one, hands the numbers to ComposeTransform2D and then
 * applies downsample and world origin. Nothing is kept between calls.
 */
#include "shapes/host_layer_matrix.h"

#include <cmath>

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// One transform stream's value: x and y (one-dimensional streams use x only).
// False when the host gives no stream, no value, or a value that is not finite.
bool ReadTransformValue(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer,
                        AEGP_LayerStream which, const A_Time& comp_time, bool two_d, double* x,
                        double* y) {
    const AEGP_StreamSuite11* ss = suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH stream = nullptr;
    if (ss->AEGP_GetNewLayerStream(plugin_id, layer, which, &stream) != 0 || stream == nullptr)
        return false;
    bool ok = false;
    AEGP_StreamValue2 value{};
    // The value is disposed inside this branch because it exists only after a successful read,
    // while the stream is disposed on both outcomes.
    if (ss->AEGP_GetNewStreamValue(plugin_id, stream, AEGP_LTimeMode_CompTime, &comp_time, 0,
                                   &value) == 0) {
        const double vx = two_d ? value.val.two_d.x : value.val.one_d;
        const double vy = two_d ? value.val.two_d.y : 0.0;
        // A NaN or infinity would poison every pixel of the glass: such a value counts as unread.
        if (std::isfinite(vx) && std::isfinite(vy)) {
            *x = vx;
            if (two_d) *y = vy;
            ok = true;
        }
        ss->AEGP_DisposeStreamValue(&value);
    }
    ss->AEGP_DisposeStream(stream);
    return ok;
}

}  // namespace

Affine2D ComposeTransform2D(double anchor_x, double anchor_y, double scale_x, double scale_y,
                            double rotation_degrees, double position_x, double position_y) {
    const double sx = scale_x * 0.01, sy = scale_y * 0.01;
    const double theta = rotation_degrees * kDegreesToRadians;
    const double cs = std::cos(theta), sn = std::sin(theta);
    Affine2D m;
    // A point maps to (a*x + c*y + tx, b*x + d*y + ty). Scale 200 by 100 with 90 degrees gives a =
    // 0, b = 2, c = -1, d = 0.
    m.a = sx * cs;
    m.b = sx * sn;
    m.c = -sy * sn;
    m.d = sy * cs;
    // The translation is chosen so that the anchor lands exactly on the position. With the matrix
    // above, anchor (10, 0) and position (100, 50) give tx = 100 and ty = 30.
    m.tx = position_x - (m.a * anchor_x + m.c * anchor_y);
    m.ty = position_y - (m.b * anchor_x + m.d * anchor_y);
    return m;
}

double FrameDownsample(const PF_InData* in_data) {
    if (in_data == nullptr || in_data->downsample_x.den == 0) return 1.0;
    return static_cast<double>(in_data->downsample_x.num) /
           static_cast<double>(in_data->downsample_x.den);
}

A_Time FrameCompTime(AEGP_SuiteHandler& suites, const PF_InData* in_data) {
    A_Time own{in_data->current_time, in_data->time_scale};
    A_Time comp = own;
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_ConvertEffectToCompTime(
            in_data->effect_ref, in_data->current_time, in_data->time_scale, &comp) != 0)
        return own;
    return comp;
}

Affine2D BuildHostLayerMatrix(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id,
                              AEGP_LayerH layer, const A_Time& comp_time,
                              const PF_EffectWorld& templ, double ds) {
    // These starting values survive a failed read, so scale must start at 100 percent: a zero
    // would collapse the layer to a point.
    double ax = 0, ay = 0, px = 0, py = 0, sx = 100, sy = 100, rot = 0, unused = 0;
    ReadTransformValue(suites, plugin_id, layer, AEGP_LayerStream_ANCHORPOINT, comp_time, true, &ax,
                       &ay);
    ReadTransformValue(suites, plugin_id, layer, AEGP_LayerStream_POSITION, comp_time, true, &px,
                       &py);
    ReadTransformValue(suites, plugin_id, layer, AEGP_LayerStream_SCALE, comp_time, true, &sx, &sy);
    ReadTransformValue(suites, plugin_id, layer, AEGP_LayerStream_ROTATION, comp_time, false, &rot,
                       &unused);
    const Affine2D m = ComposeTransform2D(ax, ay, sx, sy, rot, px, py);
    Affine2D h;
    h.a = ds * m.a;
    h.b = ds * m.b;
    h.c = ds * m.c;
    h.d = ds * m.d;
    // The origin is subtracted after downsampling, in world pixels: tx 100 at ds 0.5 with origin_x
    // -8 gives 58.
    h.tx = ds * m.tx - templ.origin_x;
    h.ty = ds * m.ty - templ.origin_y;
    return h;
}
