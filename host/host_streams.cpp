// Streams are handed out as small records the host owns until the effect
// disposes them; every one is counted so tests can check the balance.
#include "host/host_streams.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_calls.h"
#include "host/host_edits.h"
#include "host/host_stream_record.h"
#include "host/host_text_layers.h"

namespace vhost {
namespace {

// What an effect ref points at: one pointer to the instance, which the record does not own.
// NewEffectRef makes a fresh record per call, so two refs to the same effect differ as handles;
// compare them through EffectOfRef.
struct HostEffect {
    EffectInstance* instance;
};

HostStream* S(AEGP_StreamRefH h) { return StreamRecord(h); }

AEGP_StreamRefH NewStream(const HostStream& s) { return NewStreamHandle(s); }

// Answers for a layer's transform streams alone. The first test is needed because `which` defaults
// to the anchor point: without it a property, effect stack or effect group record would pass for
// the layer's anchor. The pointer leads into the layer itself, so writing through it edits the
// layer.
Track* TrackOf(const HostStream& s) {
    if (s.layer == nullptr || s.property != nullptr || s.parade || s.effectGroup) return nullptr;
    switch (s.which) {
        case AEGP_LayerStream_ANCHORPOINT: return &s.layer->transform.anchor;
        case AEGP_LayerStream_POSITION: return &s.layer->transform.position;
        case AEGP_LayerStream_SCALE: return &s.layer->transform.scale;
        case AEGP_LayerStream_ROTATION: return &s.layer->transform.rotation;
        case AEGP_LayerStream_OPACITY: return &s.layer->transform.opacity;
        default: return nullptr;
    }
}

// An effect group record carries an instance too, with index 0 by default; without the second test
// it would be read as parameter 0.
bool IsParamStream(const HostStream& s) { return s.instance != nullptr && !s.effectGroup; }

// The composition a stream's expression is evaluated in.
const Comp* CompOf(const HostStream& s) {
    // Parameter streams are made without a layer, so their composition is reached through the
    // instance. On null, ExpressionValue evaluates nothing.
    if (s.layer != nullptr) return s.layer->comp;
    if (s.instance != nullptr && s.instance->layer != nullptr) return s.instance->layer->comp;
    return nullptr;
}

A_Err GetNewLayerStream(AEGP_PluginID, AEGP_LayerH layer, AEGP_LayerStream which,
                        AEGP_StreamRefH* out) {
    // A single stream can be made to fail by naming its number after the call.
    if (Enter("AEGP_GetNewLayerStream") ||
        H().ShouldFail("AEGP_GetNewLayerStream " + std::to_string(which)) || layer == nullptr ||
        out == nullptr)
        return A_Err_GENERIC;
    *out = nullptr;
    // The record is built on the stack and tried with TrackOf first, so a stream number without a
    // track is refused before a handle is allocated and counted.
    HostStream s{reinterpret_cast<Layer*>(layer), which, nullptr, 0};
    if (TrackOf(s) == nullptr) return A_Err_PARAMETER;
    *out = NewStream(s);
    return 0;
}

A_Err GetNewEffectStreamByIndex(AEGP_PluginID, AEGP_EffectRefH effect, PF_ParamIndex index,
                                AEGP_StreamRefH* out) {
    if (Enter("AEGP_GetNewEffectStreamByIndex") || effect == nullptr || out == nullptr)
        return A_Err_GENERIC;
    *out = nullptr;
    EffectInstance* inst = reinterpret_cast<HostEffect*>(effect)->instance;
    // The one range check on a parameter index: the functions below index params with the stored
    // number unchecked. With 5 parameters, 0 to 4 pass and 5 is refused.
    if (index < 0 || static_cast<size_t>(index) >= inst->params.size()) return A_Err_PARAMETER;
    *out = NewStream({nullptr, AEGP_LayerStream_ANCHORPOINT, inst, index});
    return 0;
}

A_Err DisposeStream(AEGP_StreamRefH stream) {
    return DisposeCounted<HostStream>("AEGP_DisposeStream", stream);
}

A_Err GetStreamType(AEGP_StreamRefH stream, AEGP_StreamType* type) {
    if (Enter("AEGP_GetStreamType") || stream == nullptr || type == nullptr) return A_Err_GENERIC;
    const HostStream& s = *S(stream);
    // Property streams go first, because they carry a layer as well and TrackOf answers null for
    // them.
    if (s.property != nullptr) return PropertyStreamType(s, type);
    if (IsParamStream(s)) {
        switch (s.instance->params[static_cast<size_t>(s.index)].param_type) {
            case PF_Param_LAYER: *type = AEGP_StreamType_LAYER_ID; break;
            case PF_Param_COLOR: *type = AEGP_StreamType_COLOR; break;
            case PF_Param_POINT: *type = AEGP_StreamType_TwoD_SPATIAL; break;
            case PF_Param_BUTTON:
            case PF_Param_GROUP_START:
            case PF_Param_GROUP_END: *type = AEGP_StreamType_NO_DATA; break;
            // Sliders, checkboxes, popups and angles all travel as a single number, matching the
            // one_d that GetNewStreamValue fills in.
            default: *type = AEGP_StreamType_OneD; break;
        }
        return 0;
    }
    // Null here means the effect stack or one effect in it, neither of which has a value type.
    // Otherwise the track's dimensions decide, and anything but 1 or 3 counts as two-dimensional.
    const Track* t = TrackOf(s);
    if (t == nullptr) return A_Err_PARAMETER;
    *type = t->dims == 1   ? AEGP_StreamType_OneD
            : t->dims == 3 ? AEGP_StreamType_ThreeD_SPATIAL
                           : AEGP_StreamType_TwoD_SPATIAL;
    return 0;
}

// The number a parameter stream holds: sliders, checkboxes, popups and angles.
double ParamNumber(const PF_ParamDef& p) {
    // SetParamNumber is the inverse and must cover the same kinds. Angles are 16.16 fixed point
    // degrees: 45 degrees is stored as 2949120, and dividing by 65536 gives 45 back. Kinds without
    // a number read as 0.
    switch (p.param_type) {
        case PF_Param_FLOAT_SLIDER: return p.u.fs_d.value;
        case PF_Param_CHECKBOX: return p.u.bd.value;
        case PF_Param_POPUP: return p.u.pd.value;
        case PF_Param_SLIDER: return p.u.sd.value;
        case PF_Param_ANGLE: return p.u.ad.value / 65536.0;
        default: return 0;
    }
}

// The expression's result, when the stream has an enabled one the host can evaluate.
bool ExpressionValue(const HostStream& s, const Track* t, int dims, double out[3]) {
    const Comp* comp = CompOf(s);
    // The evaluator runs only after the cheaper tests pass. On false the caller must not read out;
    // it falls back to keyframes or the stored value.
    return t != nullptr && t->expressionOn && !t->expression.empty() && comp != nullptr &&
           EvaluateExpression(t->expression, *comp, dims, out);
}

A_Err GetNewStreamValue(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                        const A_Time* time, A_Boolean pre_expression, AEGP_StreamValue2* value) {
    if (Enter("AEGP_GetNewStreamValue") || stream == nullptr || time == nullptr || value == nullptr)
        return A_Err_GENERIC;
    *value = AEGP_StreamValue2{};
    value->streamH = stream;
    const HostStream& s = *S(stream);
    // PropertyStreamValue counts its own value open on success, so this branch returns before the
    // count at the end; passing through both would count the value twice.
    if (s.property != nullptr) return PropertyStreamValue(s, mode, *time, value);
    // The cast keeps the division from being an integer one: 45 at scale 30 is 1.5 seconds, not 1.
    // A zero scale reads as time 0 instead of dividing by zero.
    const double seconds = time->scale == 0 ? 0.0 : static_cast<double>(time->value) / time->scale;
    double e[3];
    if (IsParamStream(s)) {
        const PF_ParamDef& p = s.instance->params[static_cast<size_t>(s.index)];
        const Track* t = StreamTrack(s, false);
        if (p.param_type == PF_Param_LAYER) {
            // A layer parameter's choice is kept in the instance's map, not in its PF_ParamDef. No
            // entry reads as id 0, which stands for no layer.
            auto it = s.instance->layerChoices.find(s.index);
            value->val.layer_id = it == s.instance->layerChoices.end() ? 0 : it->second;
        } else if (p.param_type == PF_Param_COLOR) {
            const PF_Pixel8 c = p.u.cd.value;
            // Channels go out as fractions of 255, and Byte undoes this on the way in: 128 becomes
            // about 0.502, which comes back as 128.
            value->val.color = {c.alpha / 255.0, c.red / 255.0, c.green / 255.0, c.blue / 255.0};
        } else if (p.param_type == PF_Param_POINT) {
            // From here the order is the precedence: an enabled expression that evaluates, then
            // keyframes, then the stored number. Layer, colour and point parameters take the
            // stored value whatever their track holds.
            value->val.two_d = {p.u.td.x_value / 65536.0, p.u.td.y_value / 65536.0};
        } else if (!pre_expression && ExpressionValue(s, t, 1, e)) {
            value->val.one_d = e[0];
        } else if (t != nullptr && t->animated) {
            value->val.one_d = t->ValueAt(seconds).v[0];
        } else {
            // A track that is not animated is passed over, since one made just to carry an
            // expression holds a copy of the number from when it was made, while SetStreamValue
            // changes the parameter itself.
            value->val.one_d = ParamNumber(p);
        }
    } else {
        const Track* t = TrackOf(s);
        if (t == nullptr) return A_Err_PARAMETER;
        // Before expressions the track is sampled directly; otherwise TrackValue also gets the
        // composition an expression needs.
        const Keyframe k = pre_expression ? t->ValueAt(seconds) : TrackValue(*t, CompOf(s), seconds);
        if (t->dims == 1)
            value->val.one_d = k.v[0];
        else
            value->val.three_d = {k.v[0], k.v[1], t->dims == 3 ? k.v[2] : 0.0};
    }
    // The error returns above leave the count alone, so a value is to be disposed only when this
    // call succeeded.
    H().CountOpen(1);
    return 0;
}

// Writes a number into a parameter the way the host stores that kind.
void SetParamNumber(PF_ParamDef& p, double v) {
    // The casts to whole numbers drop the fraction: a popup given 2.9 stores 2. An angle of 1.5
    // degrees is stored as 98304.
    switch (p.param_type) {
        case PF_Param_FLOAT_SLIDER: p.u.fs_d.value = v; break;
        case PF_Param_CHECKBOX: p.u.bd.value = v != 0 ? 1 : 0; break;
        case PF_Param_POPUP: p.u.pd.value = static_cast<A_long>(v); break;
        case PF_Param_SLIDER: p.u.sd.value = static_cast<A_long>(v); break;
        case PF_Param_ANGLE: p.u.ad.value = static_cast<A_long>(v * 65536.0); break;
        default: break;
    }
}

uint8_t Byte(double v) {
    // Clamped before scaling, so 1.2 gives 255 instead of overflowing the byte. Adding 0.5 rounds
    // to nearest: 0.5 scales to 127.5 and becomes 128.
    const double c = v < 0 ? 0 : v > 1 ? 1 : v;
    return static_cast<uint8_t>(c * 255.0 + 0.5);
}

A_Err SetStreamValue(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_StreamValue2* value) {
    if (Enter("AEGP_SetStreamValue") || stream == nullptr || value == nullptr) return A_Err_GENERIC;
    const HostStream& s = *S(stream);
    // Looked up without creating, so setting a plain value does not leave a track behind on a
    // parameter that had none.
    Track* t = StreamTrack(s, false);
    if (t != nullptr && t->animated) return A_Err_PARAMETER;  // keyframes are edited one by one
    if (IsParamStream(s)) {
        PF_ParamDef& p = s.instance->params[static_cast<size_t>(s.index)];
        switch (p.param_type) {
            case PF_Param_LAYER: s.instance->layerChoices[s.index] = value->val.layer_id; break;
            case PF_Param_COLOR: {
                const AEGP_ColorVal& c = value->val.color;
                p.u.cd.value = PF_Pixel8{Byte(c.alphaF), Byte(c.redF), Byte(c.greenF), Byte(c.blueF)};
                break;
            }
            case PF_Param_POINT:
                // Points are stored as 16.16 fixed point: 12.5 becomes 819200. Fractions finer
                // than 1/65536 are cut off.
                p.u.td.x_value = static_cast<PF_Fixed>(value->val.two_d.x * 65536.0);
                p.u.td.y_value = static_cast<PF_Fixed>(value->val.two_d.y * 65536.0);
                break;
            case PF_Param_BUTTON:
            case PF_Param_GROUP_START:
            // These kinds hold no value, so they are refused before the journal entry below, which
            // is written only for an edit that was made.
            case PF_Param_GROUP_END: return A_Err_PARAMETER;
            default: SetParamNumber(p, value->val.one_d); break;
        }
        H().Journal("AEGP_SetStreamValue", DescribeParamStream(*s.instance, s.index));
        return 0;
    }
    // No track means the effect stack, one of its effects or a property group. A path property
    // does have a track, but its outlines are kept in pathKeys, so a number written to the track
    // would not change the path.
    if (t == nullptr || (s.property != nullptr && s.property->kind == PropertyKind::Path)) return A_Err_PARAMETER;
    // A colour property keeps red, green and blue as the track's three components; the alpha
    // passed in is not stored.
    if (s.property != nullptr && s.property->kind == PropertyKind::Color)
        t->SetConstant(value->val.color.redF, value->val.color.greenF, value->val.color.blueF);
    else if (t->dims == 1)
        t->SetConstant(value->val.one_d);
    else
        t->SetConstant(value->val.three_d.x, value->val.three_d.y, t->dims == 3 ? value->val.three_d.z : 0.0);
    H().Journal("AEGP_SetStreamValue", DescribeStreamTarget(s.layer, s.property, s.which));
    return 0;
}

A_Err GetExpressionState(AEGP_PluginID, AEGP_StreamRefH stream, A_Boolean* enabled) {
    if (Enter("AEGP_GetExpressionState") || stream == nullptr || enabled == nullptr) return A_Err_GENERIC;
    // Asking does not create a track; a stream without one reports its expression as off.
    const Track* t = StreamTrack(*S(stream), false);
    *enabled = t != nullptr && t->expressionOn ? 1 : 0;
    return 0;
}

A_Err SetExpressionState(AEGP_PluginID, AEGP_StreamRefH stream, A_Boolean enabled) {
    if (Enter("AEGP_SetExpressionState") || stream == nullptr) return A_Err_GENERIC;
    const HostStream& s = *S(stream);
    // Creates the track when a parameter has none, because the switch is stored there; this
    // happens even when switching off.
    Track* t = StreamTrack(s, true);
    if (t == nullptr) return A_Err_PARAMETER;
    t->expressionOn = enabled != 0;
    H().Journal("AEGP_SetExpressionState", IsParamStream(s) ? DescribeParamStream(*s.instance, s.index)
                                                             : DescribeStreamTarget(s.layer, s.property, s.which));
    return 0;
}

A_Err GetExpression(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_MemHandle* text) {
    if (Enter("AEGP_GetExpression") || stream == nullptr || text == nullptr) return A_Err_GENERIC;
    // A stream without a track yields the handle of an empty string, so on success the caller has
    // a handle to free either way.
    const Track* t = StreamTrack(*S(stream), false);
    *text = NewMemory(Utf16Bytes(t != nullptr ? t->expression : std::string()));
    return 0;
}

A_Err SetExpression(AEGP_PluginID, AEGP_StreamRefH stream, const A_UTF16Char* text) {
    if (Enter("AEGP_SetExpression") || stream == nullptr || text == nullptr) return A_Err_GENERIC;
    const HostStream& s = *S(stream);
    Track* t = StreamTrack(s, true);
    if (t == nullptr) return A_Err_PARAMETER;
    // Only the text changes. Whether it is evaluated remains with SetExpressionState, so new text
    // on a switched-off stream has no effect on values yet.
    t->expression = Utf8FromUtf16(text);
    H().Journal("AEGP_SetExpression", IsParamStream(s) ? DescribeParamStream(*s.instance, s.index)
                                                        : DescribeStreamTarget(s.layer, s.property, s.which));
    return 0;
}

A_Err StreamNumKFs(AEGP_StreamRefH stream, A_long* count) {
    if (Enter("AEGP_GetStreamNumKFs") || stream == nullptr || count == nullptr) return A_Err_GENERIC;
    const HostStream& s = *S(stream);
    // Path keyframes are counted from pathKeys, not the track. A single entry is the constant
    // outline and reports 0; two entries report 2.
    if (s.property != nullptr && s.property->kind == PropertyKind::Path) {
        *count = s.property->pathKeys.size() > 1 ? static_cast<A_long>(s.property->pathKeys.size()) : 0;
        return 0;
    }
    const Track* t = StreamTrack(s, false);
    *count = t != nullptr ? t->KeyframeCount() : 0;
    return 0;
}

// ---- Effects on layers ---------------------------------------------------------------

A_Err NextInstalledEffect(AEGP_InstalledEffectKey key, AEGP_InstalledEffectKey* next) {
    if (Enter("AEGP_GetNextInstalledEffect") || next == nullptr) return A_Err_GENERIC;
    *next = H().NextInstalledKey(key);
    return 0;
}

A_Err ApplyEffect(AEGP_PluginID, AEGP_LayerH layer, AEGP_InstalledEffectKey key, AEGP_EffectRefH* effect) {
    if (Enter("AEGP_ApplyEffect") || layer == nullptr || effect == nullptr) return A_Err_GENERIC;
    *effect = nullptr;
    if (!H().IsInstalled(key)) return A_Err_PARAMETER;
    Layer* l = reinterpret_cast<Layer*>(layer);
    const std::string match = H().InstalledMatchName(key);
    // Journalled before the effect is applied, so the entry stands even when no instance results
    // and the call fails below.
    H().Journal("AEGP_ApplyEffect", DescribeLayer(*l) + " " + match);
    // A negative index means the effect is installed but not loaded in this host. It then becomes
    // a bare instance, whose match name must be set by hand because InstalledKeyOfEffect refuses
    // an empty one.
    const int loaded = H().FindEffect(match);
    EffectInstance* inst = nullptr;
    if (loaded >= 0) {
        inst = H().ApplyEffect(loaded, l);
    } else {
        inst = H().project.AddEffect(l);  // another maker's effect: nothing of ours runs
        inst->matchName = match;
    }
    if (inst == nullptr) return A_Err_GENERIC;
    *effect = NewEffectRef(inst);
    return 0;
}

A_Err DeleteLayerEffect(AEGP_EffectRefH effect) {
    if (Enter("AEGP_DeleteLayerEffect") || effect == nullptr) return A_Err_GENERIC;
    EffectInstance* inst = reinterpret_cast<HostEffect*>(effect)->instance;
    // The instance must be the very one the project lists under its uid; anything else is refused
    // before the journal and the project are touched.
    if (inst == nullptr || H().project.FindEffect(inst->uid) != inst) return A_Err_PARAMETER;
    // Must come before the deletion, since the description reads the instance's layer and match
    // name. The effect ref is not given back here; that is left to AEGP_DisposeEffect.
    H().Journal("AEGP_DeleteLayerEffect",
                (inst->layer != nullptr ? DescribeLayer(*inst->layer) + " " : std::string()) + inst->matchName);
    H().DeleteEffect(inst);
    return 0;
}

A_Err DisposeStreamValue(AEGP_StreamValue2* value) {
    // Recorded directly rather than through Enter, so there is no failure exit ahead of the
    // release as in the other calls.
    H().Record("AEGP_DisposeStreamValue");
    if (value == nullptr) return A_Err_PARAMETER;
    // A path value may hold an outline of its own, which has to be freed along with the count.
    ReleaseValueOutline(*value);
    H().CountOpen(-1);
    return 0;
}

A_Err DisposeEffect(AEGP_EffectRefH effect) {
    return DisposeCounted<HostEffect>("AEGP_DisposeEffect", effect);
}

A_Err LayerNumEffects(AEGP_LayerH layer, A_long* count) {
    if (Enter("AEGP_GetLayerNumEffects") || layer == nullptr || count == nullptr) return A_Err_GENERIC;
    *count = static_cast<A_long>(reinterpret_cast<Layer*>(layer)->effects.size());
    return 0;
}

A_Err LayerEffectByIndex(AEGP_PluginID, AEGP_LayerH layer, A_long index, AEGP_EffectRefH* effect) {
    if (Enter("AEGP_GetLayerEffectByIndex") || layer == nullptr || effect == nullptr)
        return A_Err_GENERIC;
    *effect = nullptr;
    const Layer& l = *reinterpret_cast<Layer*>(layer);
    // Indices start at 0 in the layer's effect order. Each successful call hands out a new counted
    // ref, even for an effect already referenced.
    if (index < 0 || static_cast<size_t>(index) >= l.effects.size()) return A_Err_PARAMETER;
    *effect = NewEffectRef(l.effects[static_cast<size_t>(index)]);
    return 0;
}

A_Err InstalledKeyOfEffect(AEGP_EffectRefH effect, AEGP_InstalledEffectKey* key) {
    if (Enter("AEGP_GetInstalledKeyFromLayerEffect") || effect == nullptr || key == nullptr)
        return A_Err_GENERIC;
    const EffectInstance* inst = reinterpret_cast<HostEffect*>(effect)->instance;
    if (inst == nullptr || inst->matchName.empty()) return A_Err_PARAMETER;
    *key = H().InstalledKey(inst->matchName);
    return 0;
}

A_Err EffectMatchName(AEGP_InstalledEffectKey key, char* name) {
    if (Enter("AEGP_GetEffectMatchName") || name == nullptr) return A_Err_GENERIC;
    const std::string n = H().InstalledMatchName(key);
    // A name as long as the limit is refused too, because the terminating zero needs a byte; the
    // copy below takes size + 1 bytes to include it.
    if (n.empty() || n.size() >= AEGP_MAX_EFFECT_MATCH_NAME_SIZE) return A_Err_PARAMETER;
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 0;
}

}  // namespace

Track* StreamTrack(const HostStream& s, bool create) {
    // Every property but a group yields its track, path properties included, so callers handling
    // numbers must rule out paths themselves.
    if (s.property != nullptr) return s.property->kind == PropertyKind::Group ? nullptr : &s.property->track;
    if (IsParamStream(s)) {
        auto& tracks = s.instance->paramTracks;
        auto it = tracks.find(s.index);
        if (it != tracks.end()) return &it->second;
        if (!create) return nullptr;
        Track& t = tracks[s.index];
        t.dims = 1;
        // The new track starts from the parameter's current number, so it agrees with the
        // parameter when an expression is first attached.
        t.SetConstant(ParamNumber(s.instance->params[static_cast<size_t>(s.index)]));
        return &t;
    }
    return TrackOf(s);
}

AEGP_EffectRefH NewEffectRef(EffectInstance* effect) {
    // Paired with AEGP_DisposeEffect: each ref must be given back separately, even when several
    // name the same instance.
    H().CountOpen(1);
    return reinterpret_cast<AEGP_EffectRefH>(new HostEffect{effect});
}

A_Err NewEffectForEffect(AEGP_PluginID, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
    if (Enter("AEGP_GetNewEffectForEffect") || effect == nullptr) return A_Err_GENERIC;
    *effect = nullptr;
    EffectInstance* inst = InstanceFromRef(effect_ref);
    if (inst == nullptr) return A_Err_PARAMETER;
    *effect = NewEffectRef(inst);
    return 0;
}

// The tables are filled by position, so entries must keep the order of the suite's members.
const AEGP_StreamSuite11 kStreamSuite = {GetNewLayerStream,  GetNewEffectStreamByIndex,
                                         DisposeStream,      GetStreamType,
                                         GetNewStreamValue,  DisposeStreamValue,
                                         SetStreamValue,     GetExpressionState,
                                         SetExpressionState, GetExpression,
                                         SetExpression};
const AEGP_EffectSuite5 kEffectSuite = {DisposeEffect,        LayerNumEffects, LayerEffectByIndex,
                                         InstalledKeyOfEffect, EffectMatchName, NextInstalledEffect,
                                         ApplyEffect,          DeleteLayerEffect};
const AEGP_KeyframeSuite4 kKeyframeSuite = {StreamNumKFs};

EffectInstance* EffectOfRef(AEGP_EffectRefH effect) {
    // Only looks through the ref: the open count is unchanged and the caller's ref still has to be
    // disposed.
    return effect == nullptr ? nullptr : reinterpret_cast<HostEffect*>(effect)->instance;
}

}  // namespace vhost
