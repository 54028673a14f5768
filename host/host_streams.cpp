// Streams are handed out as small records the host owns until the effect
// disposes them; every one is counted so tests can check the balance.
#include "host/host_streams.h"

#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_calls.h"
#include "host/host_stream_record.h"

namespace vhost {
namespace {

struct HostEffect {
    EffectInstance* instance;
};

HostStream* S(AEGP_StreamRefH h) { return StreamRecord(h); }

AEGP_StreamRefH NewStream(const HostStream& s) { return NewStreamHandle(s); }

const Track* TrackOf(const HostStream& s) {
    if (s.layer == nullptr || s.property != nullptr) return nullptr;
    switch (s.which) {
        case AEGP_LayerStream_ANCHORPOINT: return &s.layer->transform.anchor;
        case AEGP_LayerStream_POSITION: return &s.layer->transform.position;
        case AEGP_LayerStream_SCALE: return &s.layer->transform.scale;
        case AEGP_LayerStream_ROTATION: return &s.layer->transform.rotation;
        default: return nullptr;
    }
}

A_Err GetNewLayerStream(AEGP_PluginID, AEGP_LayerH layer, AEGP_LayerStream which,
                        AEGP_StreamRefH* out) {
    // A single stream can be made to fail by naming its number after the call.
    if (Enter("AEGP_GetNewLayerStream") ||
        H().ShouldFail("AEGP_GetNewLayerStream " + std::to_string(which)) || layer == nullptr ||
        out == nullptr)
        return A_Err_GENERIC;
    *out = nullptr;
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
    if (s.property != nullptr) return PropertyStreamType(s, type);
    if (s.instance != nullptr) {
        *type = s.instance->params[static_cast<size_t>(s.index)].param_type == PF_Param_LAYER
                    ? AEGP_StreamType_LAYER_ID
                    : AEGP_StreamType_OneD;
        return 0;
    }
    const Track* t = TrackOf(s);
    *type = t->dims == 1   ? AEGP_StreamType_OneD
            : t->dims == 3 ? AEGP_StreamType_ThreeD_SPATIAL
                           : AEGP_StreamType_TwoD_SPATIAL;
    return 0;
}

// The number a parameter stream holds: sliders, checkboxes, popups and angles.
double ParamNumber(const PF_ParamDef& p) {
    switch (p.param_type) {
        case PF_Param_FLOAT_SLIDER: return p.u.fs_d.value;
        case PF_Param_CHECKBOX: return p.u.bd.value;
        case PF_Param_POPUP: return p.u.pd.value;
        case PF_Param_SLIDER: return p.u.sd.value;
        case PF_Param_ANGLE: return p.u.ad.value / 65536.0;
        default: return 0;
    }
}

A_Err GetNewStreamValue(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                        const A_Time* time, A_Boolean, AEGP_StreamValue2* value) {
    if (Enter("AEGP_GetNewStreamValue") || stream == nullptr || time == nullptr || value == nullptr)
        return A_Err_GENERIC;
    *value = AEGP_StreamValue2{};
    value->streamH = stream;
    const HostStream& s = *S(stream);
    if (s.property != nullptr) return PropertyStreamValue(s, mode, *time, value);
    if (s.instance != nullptr) {
        const PF_ParamDef& p = s.instance->params[static_cast<size_t>(s.index)];
        if (p.param_type == PF_Param_LAYER) {
            auto it = s.instance->layerChoices.find(s.index);
            value->val.layer_id = it == s.instance->layerChoices.end() ? 0 : it->second;
        } else {
            value->val.one_d = ParamNumber(p);
        }
    } else {
        const double seconds =
            time->scale == 0 ? 0.0 : static_cast<double>(time->value) / time->scale;
        const Keyframe k = TrackOf(s)->ValueAt(seconds);
        if (TrackOf(s)->dims == 1)
            value->val.one_d = k.v[0];
        else
            value->val.three_d = {k.v[0], k.v[1], TrackOf(s)->dims == 3 ? k.v[2] : 0.0};
    }
    H().CountOpen(1);
    return 0;
}

A_Err DisposeStreamValue(AEGP_StreamValue2* value) {
    H().Record("AEGP_DisposeStreamValue");
    if (value == nullptr) return A_Err_PARAMETER;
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
    if (index < 0 || static_cast<size_t>(index) >= l.effects.size()) return A_Err_PARAMETER;
    H().CountOpen(1);
    *effect = reinterpret_cast<AEGP_EffectRefH>(new HostEffect{l.effects[static_cast<size_t>(index)]});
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
    if (n.empty() || n.size() >= AEGP_MAX_EFFECT_MATCH_NAME_SIZE) return A_Err_PARAMETER;
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 0;
}

}  // namespace

A_Err NewEffectForEffect(AEGP_PluginID, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
    if (Enter("AEGP_GetNewEffectForEffect") || effect == nullptr) return A_Err_GENERIC;
    *effect = nullptr;
    EffectInstance* inst = InstanceFromRef(effect_ref);
    if (inst == nullptr) return A_Err_PARAMETER;
    H().CountOpen(1);
    *effect = reinterpret_cast<AEGP_EffectRefH>(new HostEffect{inst});
    return 0;
}

const AEGP_StreamSuite11 kStreamSuite = {GetNewLayerStream,  GetNewEffectStreamByIndex,
                                         DisposeStream,      GetStreamType,
                                         GetNewStreamValue,  DisposeStreamValue};
const AEGP_EffectSuite5 kEffectSuite = {DisposeEffect, LayerNumEffects, LayerEffectByIndex,
                                         InstalledKeyOfEffect, EffectMatchName};

EffectInstance* EffectOfRef(AEGP_EffectRefH effect) {
    return effect == nullptr ? nullptr : reinterpret_cast<HostEffect*>(effect)->instance;
}

}  // namespace vhost
