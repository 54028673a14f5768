// The record behind every stream handle the host hands out: a transform
// stream of a layer, a parameter stream of an effect instance, or a property
// of a layer's tree. The stream suite and the property-tree suites share it.
#pragma once

#include "host/host.h"
#include "host/host_calls.h"

namespace vhost {

struct HostStream {
    Layer* layer = nullptr;  // transform streams: their layer; properties: the tree's layer
    AEGP_LayerStream which = AEGP_LayerStream_ANCHORPOINT;
    EffectInstance* instance = nullptr;  // parameter streams: their instance
    PF_ParamIndex index = 0;
    Property* property = nullptr;  // property streams: the node of the layer's tree
    bool parade = false;       // the layer's effect stack ("ADBE Effect Parade")
    bool effectGroup = false;  // one effect of the stack: `instance`
};

// The track behind a stream's value: a transform stream's, a property's, or
// a parameter's (made when create is set and the parameter has none yet);
// null for streams without one.
Track* StreamTrack(const HostStream& s, bool create);

inline HostStream* StreamRecord(AEGP_StreamRefH h) { return reinterpret_cast<HostStream*>(h); }

// A new counted handle; AEGP_DisposeStream counts it back in.
inline AEGP_StreamRefH NewStreamHandle(const HostStream& s) {
    H().CountOpen(1);
    return reinterpret_cast<AEGP_StreamRefH>(new HostStream(s));
}

// The stream suite's answers for property streams (host_property_streams.cpp).
A_Err PropertyStreamType(const HostStream& s, AEGP_StreamType* type);
// The value at a time; counted open on success like every stream value.
A_Err PropertyStreamValue(const HostStream& s, AEGP_LTimeMode mode, const A_Time& time,
                          AEGP_StreamValue2* value);
// Frees the outline a path value holds, if it holds one the host handed out.
void ReleaseValueOutline(const AEGP_StreamValue2& value);

}  // namespace vhost
