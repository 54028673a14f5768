// Layer-parameter choices and transform values of the effect's layers.
#include <cmath>
#include <limits>

#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/sequence_data.h"
#include "shell/thread_scratch.h"

namespace {

// Pi / 180.
constexpr double kDegreesToRadians = 0.017453292519943295;

bool HasBasicSuite(const PF_InData* in_data) {
    return in_data != nullptr && in_data->pica_basicP != nullptr;
}


// Uses the command's own time and scale as they stand; unlike CurrentCompTime it asks the host
// nothing and cannot fail.
A_Time CommandTime(const PF_InData* in_data) {
    return {in_data->current_time, in_data->time_scale};
}

// Rounds value × scale to the nearest integer, halves away from zero. Values
// outside the integer range saturate and NaN gives 0, so a hostile stream value
// never reaches an undefined conversion.
int32_t FixedPoint(double value, double scale) {
    const double v = std::round(value * scale);
    // Tested first because NaN fails both range comparisons and would otherwise reach the cast.
    if (std::isnan(v)) return 0;
    // Both integer limits are exact as doubles, so what passes the two tests fits the cast below.
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

// 1.5 becomes 96.
int32_t FixedPoint64(double value) { return FixedPoint(value, 64.0); }
// 100 becomes 64000, and 0.5 becomes 320.
int32_t FixedPoint640(double value) { return FixedPoint(value, 640.0); }

// Gives false when the flags cannot be read, so an unknown layer is treated as not plain.
bool IsPlainLayer(const PF_InData* in_data) {
    if (!HasBasicSuite(in_data)) return false;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_LayerH layer = OwnLayerAndComp(in_data, suites, nullptr);
    AEGP_LayerFlags flags = 0;
    if (layer == nullptr || suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerFlags(layer, &flags) != 0)
        return false;
    return (flags & (AEGP_LayerFlag_ADJUSTMENT_LAYER | AEGP_LayerFlag_COLLAPSE)) == 0;
}

bool IsOtherLayer(const PF_InData* in_data, AEGP_LayerIDVal layer_id) {
    if (layer_id == 0) return false;
    const AEGP_LayerIDVal own = GetOwnLayerId(in_data);
    // GetOwnLayerId gives 0 for an unknown layer, also for a null in_data, so the check needs no
    // test of its own.
    return own == 0 || layer_id != own;
}

// A result of 0 does not prove that a layer was read: a null stream, or a time that cannot be
// converted, also returns no error and leaves the id at 0. The id is cleared once the arguments
// pass, so a later error leaves it at 0 too.
PF_Err ReadLayerParamId(const PF_InData* in_data, AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                        PF_ParamIndex index, AEGP_LayerIDVal* out_layer_id) {
    if (!HasBasicSuite(in_data) || effect == nullptr || out_layer_id == nullptr)
        return A_Err_PARAMETER;
    *out_layer_id = 0;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const auto* streams = suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH stream = nullptr;
    A_Err err = streams->AEGP_GetNewEffectStreamByIndex(plugin_id, effect, index, &stream);
    if (err != 0 || stream == nullptr) return err;
    // Given back on every way out, also when a suite the time needs is missing.
    struct StreamHeld {
        // suites is declared before keep and so is destroyed after it; the suite is still held
        // when the stream is given back.
        const AEGP_StreamSuite11* suite;
        AEGP_StreamRefH held;
        ~StreamHeld() { suite->AEGP_DisposeStream(held); }
    } keep{streams, stream};
    A_Time time{};
    if (CurrentCompTime(in_data, suites, &time)) {
        AEGP_StreamValue2 value{};
        // The 1 asks for the value before expressions; ReadLayerStreamValue passes 0 to get it
        // after them.
        err = streams->AEGP_GetNewStreamValue(plugin_id, stream, AEGP_LTimeMode_CompTime, &time, 1,
                                              &value);
        if (err == 0) {
            *out_layer_id = value.val.layer_id;
            // The id was copied out first, because the value must not be read once it is disposed.
            streams->AEGP_DisposeStreamValue(&value);
        }
    }
    return err;
}

// Turns each failure into 0, the same answer as for a parameter with no layer chosen.
AEGP_LayerIDVal LayerParamLayerId(const PF_InData* in_data, PF_ParamIndex index) {
    AEGP_PluginID plugin = 0;
    if (EnsureAegpPluginId(in_data, &plugin) != 0) return 0;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    // The suite that gives the reference back is had before it is taken.
    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    AEGP_EffectRefH effect = nullptr;
    // The host hands out a new effect reference that this function owns, so it has to be disposed.
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetNewEffectForEffect(
            plugin, in_data->effect_ref, &effect) != 0 ||
        effect == nullptr)
        return 0;
    struct EffectHeld {
        const AEGP_EffectSuite5* suite;
        AEGP_EffectRefH held;
        // Runs after the id was read into a local, also when ReadLayerParamId fails or leaves by
        // an exception.
        ~EffectHeld() { suite->AEGP_DisposeEffect(held); }
    } keep{effects, effect};
    AEGP_LayerIDVal id = 0;
    if (ReadLayerParamId(in_data, plugin, effect, index, &id) != 0) id = 0;
    return id;
}

// Reads the stored ids without asking AEGP. The lock is held until the chosen id is copied into
// the return value, so no pointer into the sequence data leaves this function.
AEGP_LayerIDVal CachedLayerParamId(const PF_InData* in_data, PF_ParamIndex index) {
    SequenceDataLock lock(in_data);
    const SequenceData* d = lock.get();
    // Without the valid mark the stored ids are not used; the caller gets 0, as it does for an
    // index outside the four cases.
    if (d == nullptr || d->layerIdsValid == 0) return 0;
    switch (index) {
        case 3: return d->cachedBgLayerId;
        case 4: return d->cachedEnvLayerId;
        case 27: return d->cachedBumpLayerId;
        case 90: return d->cachedShapeLayerId;
        default: return 0;
    }
}

// Opens the stream, copies its value into the outputs and gives both back. Callers must go by the
// result, not by the outputs: these stay untouched when no value was read, but they are written
// even when only the type query failed and the result is false.
bool ReadLayerStreamValue(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer,
                          const A_Time& time, AEGP_LayerStream which, double* out_x,
                          double* out_y, double* out_z) {
    const auto* streams = suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH stream = nullptr;
    if (layer == nullptr ||
        streams->AEGP_GetNewLayerStream(plugin_id, layer, which, &stream) != 0 || stream == nullptr)
        return false;
    AEGP_StreamValue2 value{};
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    bool ok = streams->AEGP_GetNewStreamValue(plugin_id, stream, AEGP_LTimeMode_CompTime, &time, 0,
                                              &value) == 0;
    if (ok) {
        // On failure type may still be AEGP_StreamType_NO_DATA; z is then 0 for positions and
        // anchors.
        ok = streams->AEGP_GetStreamType(stream, &type) == 0;
        const bool threeD =
            type == AEGP_StreamType_ThreeD || type == AEGP_StreamType_ThreeD_SPATIAL;
        double x = 0, y = 0, z = 0;
        switch (which) {
            case AEGP_LayerStream_ROTATION:
                // Rotation is a single number, so only the one_d member of the value is
                // meaningful; y and z stay 0.
                x = value.val.one_d;
                break;
            case AEGP_LayerStream_ANCHORPOINT:
            case AEGP_LayerStream_POSITION:
                x = value.val.three_d.x;
                y = value.val.three_d.y;
                // A two-dimensional stream fills only x and y, so z is taken only when the type
                // says it exists.
                z = threeD ? value.val.three_d.z : 0.0;
                break;
            default:
                x = value.val.three_d.x;
                y = value.val.three_d.y;
                z = value.val.three_d.z;
                break;
        }
        if (out_x != nullptr) *out_x = x;
        if (out_y != nullptr) *out_y = y;
        if (out_z != nullptr) *out_z = z;
        // Follows the copies above and runs only when a value was obtained; the stream below is
        // given back in either case.
        streams->AEGP_DisposeStreamValue(&value);
    }
    streams->AEGP_DisposeStream(stream);
    return ok;
}

bool GetOwnLayerAnchor(const PF_InData* in_data, double* out_x, double* out_y) {
    AEGP_PluginID plugin = 0;
    if (EnsureAegpPluginId(in_data, &plugin) != 0) return false;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    AEGP_CompH comp = nullptr;
    // Asking for comp makes the composition a condition: a layer without one gives false here,
    // although comp is not used further.
    const AEGP_LayerH layer = OwnLayerAndComp(in_data, suites, &comp);
    if (layer == nullptr) return false;
    return ReadLayerStreamValue(suites, plugin, layer, CommandTime(in_data),
                                AEGP_LayerStream_ANCHORPOINT, out_x, out_y, nullptr);
}

// The offset is position minus anchor: a position of 960 and an anchor of 100 give 860. Both
// streams must be readable; otherwise the outputs stay as they were.
bool GetOwnLayerOffset(const PF_InData* in_data, double* out_x, double* out_y) {
    AEGP_PluginID plugin = 0;
    if (EnsureAegpPluginId(in_data, &plugin) != 0) return false;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    // A null layer is not tested here because ReadLayerStreamValue rejects it.
    const AEGP_LayerH layer = OwnLayerAndComp(in_data, suites, nullptr);
    const A_Time t = CommandTime(in_data);
    double px = 0, py = 0, ax = 0, ay = 0;
    if (!ReadLayerStreamValue(suites, plugin, layer, t, AEGP_LayerStream_POSITION, &px, &py,
                              nullptr) ||
        !ReadLayerStreamValue(suites, plugin, layer, t, AEGP_LayerStream_ANCHORPOINT, &ax, &ay,
                              nullptr))
        return false;
    if (out_x != nullptr) *out_x = px - ax;
    if (out_y != nullptr) *out_y = py - ay;
    return true;
}

// Gives 0.0 on each failure, so callers cannot tell an unreadable rotation from an unrotated
// layer.
double GetGlassRotation(const PF_InData* in_data) {
    AEGP_PluginID plugin = 0;
    if (EnsureAegpPluginId(in_data, &plugin) != 0) return 0.0;
    const AEGP_LayerIDVal shapeId = LayerParamLayerId(in_data, 90);
    const AEGP_LayerIDVal ownId = GetOwnLayerId(in_data);
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    AEGP_LayerH layer = OwnLayerAndComp(in_data, suites, nullptr);
    if (layer == nullptr) return 0.0;
    if (shapeId != 0 && shapeId != ownId) {
        // An id that is not found in this composition leaves layer at the effect's own, so its
        // rotation is used instead.
        if (const AEGP_LayerH shape = FindLayerInOwnComp(in_data, suites, shapeId)) layer = shape;
    }
    A_Time time{};
    double degrees = 0;
    if (!CurrentCompTime(in_data, suites, &time) ||
        !ReadLayerStreamValue(suites, plugin, layer, time, AEGP_LayerStream_ROTATION, &degrees,
                              nullptr, nullptr))
        return 0.0;
    // A quarter turn of 90 degrees gives about 1.5708.
    return degrees * kDegreesToRadians;
}

// A memo hit needs the same render serial and the same effect. The serial keeps a value from an
// earlier render from being reused after parameters or time changed.
double GetGlassRotationCached(const PF_InData* in_data) {
    ThreadScratch& scratch = CurrentThreadScratch();
    GlassRotationMemo& memo = scratch.rotationMemo;
    const PF_ProgPtr ref = in_data != nullptr ? in_data->effect_ref : nullptr;
    // Serial 0 never hits the memo, so each call made under it asks the host again.
    if (scratch.renderSerial != 0 && memo.serial == scratch.renderSerial && memo.effectRef == ref)
        return memo.radians;
    const bool profiling = ProfilingOn();
    const double start = profiling ? NowMs() : 0.0;
    const double radians = GetGlassRotation(in_data);
    if (profiling) {
        // Only lookups that reach the host are timed and counted; memo hits return before this.
        scratch.aegpMs += NowMs() - start;
        ++scratch.aegpCount;
    }
    // Stored whatever the outcome, so a failed lookup's 0.0 is also repeated for the rest of that
    // render.
    memo = {scratch.renderSerial, ref, radians};
    return radians;
}

// An error is returned only when the AEGP registration fails. An id of 0, a layer that is not
// found or an unreadable position returns PF_Err_NONE with the preset values, so the code alone
// does not show that a transform was read.
PF_Err GetLayerTransformKey(const PF_InData* in_data, AEGP_LayerIDVal layer_id, int32_t* pos_x,
                            int32_t* pos_y, int32_t* scale_x, int32_t* scale_y,
                            int32_t* rotation) {
    int32_t px = 0, py = 0, sx = 1000, sy = 1000, rot = 0;
    // Captures the locals by reference, so the second call writes the values computed in between.
    // Outputs the caller left null are skipped.
    auto publish = [&] {
        if (pos_x != nullptr) *pos_x = px;
        if (pos_y != nullptr) *pos_y = py;
        if (scale_x != nullptr) *scale_x = sx;
        if (scale_y != nullptr) *scale_y = sy;
        if (rotation != nullptr) *rotation = rot;
    };
    // Run before the first check, so the early returns below leave defined values in the outputs.
    publish();
    if (layer_id == 0 || !HasBasicSuite(in_data)) return PF_Err_NONE;
    AEGP_PluginID plugin = 0;
    if (const PF_Err err = EnsureAegpPluginId(in_data, &plugin); err != 0) return err;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_LayerH layer = FindLayerInOwnComp(in_data, suites, layer_id);
    A_Time time{};
    double x = 0, y = 0;
    if (layer == nullptr || !CurrentCompTime(in_data, suites, &time) ||
        !ReadLayerStreamValue(suites, plugin, layer, time, AEGP_LayerStream_POSITION, &x, &y,
                              nullptr))
        return PF_Err_NONE;
    // A position of 960.5 becomes 61472.
    px = FixedPoint64(x);
    py = FixedPoint64(y);
    double scx = 100, scy = 100, deg = 0;
    // From here on a failure no longer ends the function: the position is kept, and scale and
    // rotation each fall back on their own.
    if (!ReadLayerStreamValue(suites, plugin, layer, time, AEGP_LayerStream_SCALE, &scx, &scy,
                              nullptr)) {
        // Set again because a failed read may already have overwritten them. 100 percent becomes
        // 64000 below.
        scx = 100;
        scy = 100;
    }
    if (!ReadLayerStreamValue(suites, plugin, layer, time, AEGP_LayerStream_ROTATION, &deg, nullptr,
                              nullptr))
        deg = 0;
    sx = FixedPoint640(scx);
    sy = FixedPoint640(scy);
    rot = FixedPoint640(deg);
    publish();
    return PF_Err_NONE;
}

// Both outputs are set even though the result is false, so a caller that ignores the result works
// with a zero offset.
bool GetGlassLayerOffset(const PF_InData*, double* out_x, double* out_y) {
    if (out_x != nullptr) *out_x = 0;
    if (out_y != nullptr) *out_y = 0;
    return false;
}
