// A layer's property tree through the dynamic stream suite, the values of its
// streams through the stream suite, and path values through the mask outline
// suite. Outlines live with the value that holds them: the host frees an
// outline when its value is disposed and refuses a handle it no longer knows,
// so a plug-in that keeps one too long gets an error instead of freed memory.
#include "host/host_property_streams.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "host/host_edits.h"
#include "host/host_stream_record.h"

namespace vhost {
namespace {

struct HostOutline {
    PathShape shape;
};

// Outlines handed out and not yet released, for every thread that renders.
std::mutex g_outlineLock;
std::map<const void*, std::unique_ptr<HostOutline>> g_outlines;

// Calls fn with the outline under the lock; A_Err_PARAMETER for an unknown handle.
template <class Fn>
A_Err WithOutline(AEGP_MaskOutlineValH h, Fn fn) {
    std::lock_guard<std::mutex> lock(g_outlineLock);
    auto it = g_outlines.find(h);
    if (h == nullptr || it == g_outlines.end()) return A_Err_PARAMETER;
    return fn(it->second->shape);
}

Property* PropertyOf(AEGP_StreamRefH h) {
    return h == nullptr ? nullptr : StreamRecord(h)->property;
}

// ---- AEGP Dynamic Stream Suite 5 ---------------------------------------------------

A_Err DsRootForLayer(AEGP_PluginID, AEGP_LayerH layer, AEGP_StreamRefH* out) {
    if (Enter("AEGP_GetNewStreamRefForLayer") || layer == nullptr || out == nullptr)
        return A_Err_GENERIC;
    Layer* l = reinterpret_cast<Layer*>(layer);
    HostStream s;
    s.layer = l;
    s.property = &l->properties;
    *out = NewStreamHandle(s);
    return 0;
}

// The layer's root lists its effect stack after its own properties.
bool IsLayerRoot(const HostStream& s) { return s.layer != nullptr && s.property == &s.layer->properties; }

A_Err DsNumStreams(AEGP_StreamRefH stream, A_long* count) {
    if (Enter("AEGP_GetNumStreamsInGroup") || stream == nullptr || count == nullptr)
        return A_Err_GENERIC;
    const HostStream& s = *StreamRecord(stream);
    if (s.parade) {
        *count = static_cast<A_long>(s.layer->effects.size());
        return 0;
    }
    const Property* p = PropertyOf(stream);
    if (p == nullptr || p->kind != PropertyKind::Group) return A_Err_PARAMETER;
    *count = static_cast<A_long>(p->children.size()) + (IsLayerRoot(s) ? 1 : 0);
    return 0;
}

// Opening one child can be made to fail by naming its match name after the call.
A_Err DsChildByIndex(AEGP_PluginID, AEGP_StreamRefH parent, A_long index, AEGP_StreamRefH* out) {
    if (Enter("AEGP_GetNewStreamRefByIndex") || parent == nullptr || out == nullptr)
        return A_Err_GENERIC;
    *out = nullptr;
    const HostStream& ps = *StreamRecord(parent);
    if (ps.parade) {
        if (index < 0 || static_cast<size_t>(index) >= ps.layer->effects.size()) return A_Err_PARAMETER;
        HostStream s;
        s.layer = ps.layer;
        s.instance = ps.layer->effects[static_cast<size_t>(index)];
        s.effectGroup = true;
        *out = NewStreamHandle(s);
        return 0;
    }
    const Property* p = PropertyOf(parent);
    if (p != nullptr && IsLayerRoot(ps) && static_cast<size_t>(index) == p->children.size()) {
        HostStream s;
        s.layer = ps.layer;
        s.parade = true;
        *out = NewStreamHandle(s);
        return 0;
    }
    if (p == nullptr || p->kind != PropertyKind::Group || index < 0 ||
        static_cast<size_t>(index) >= p->children.size())
        return A_Err_PARAMETER;
    Property* child = p->children[static_cast<size_t>(index)].get();
    if (H().ShouldFail("AEGP_GetNewStreamRefByIndex " + child->matchName)) return A_Err_GENERIC;
    HostStream s;
    s.layer = StreamRecord(parent)->layer;
    s.property = child;
    *out = NewStreamHandle(s);
    return 0;
}

A_Err DsMatchName(AEGP_StreamRefH stream, A_char* name) {
    if (Enter("AEGP_GetMatchName") || stream == nullptr || name == nullptr) return A_Err_GENERIC;
    const HostStream& s = *StreamRecord(stream);
    if (s.parade || s.effectGroup) {
        const std::string n = s.parade ? std::string("ADBE Effect Parade") : s.instance->matchName;
        if (n.size() >= AEGP_MAX_STREAM_MATCH_NAME_SIZE) return A_Err_PARAMETER;
        std::memcpy(name, n.c_str(), n.size() + 1);
        return 0;
    }
    const Property* p = PropertyOf(stream);
    if (p == nullptr || p->matchName.size() >= AEGP_MAX_STREAM_MATCH_NAME_SIZE)
        return A_Err_PARAMETER;
    std::memcpy(name, p->matchName.c_str(), p->matchName.size() + 1);
    return 0;
}

A_Err DsFlags(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags) {
    if (Enter("AEGP_GetDynamicStreamFlags") || stream == nullptr || flags == nullptr)
        return A_Err_GENERIC;
    const Property* p = PropertyOf(stream);
    *flags = p != nullptr && p->eyeball ? AEGP_DynStreamFlag_ACTIVE_EYEBALL : 0;
    return 0;
}

// Only an effect in the stack takes a name of the user's.
A_Err DsSetName(AEGP_StreamRefH stream, const A_UTF16Char* name) {
    if (Enter("AEGP_SetStreamName") || stream == nullptr || name == nullptr) return A_Err_GENERIC;
    const HostStream& s = *StreamRecord(stream);
    if (!s.effectGroup || s.instance == nullptr) return A_Err_PARAMETER;
    s.instance->stackName = Utf8FromUtf16(name);
    H().Journal("AEGP_SetStreamName", DescribeLayer(*s.layer) + " " + s.instance->matchName);
    return 0;
}

// ---- AEGP Mask Outline Suite 5 --------------------------------------------------------

A_Err MoIsOpen(AEGP_MaskOutlineValH outline, A_Boolean* open) {
    if (Enter("AEGP_IsMaskOutlineOpen") || open == nullptr) return A_Err_GENERIC;
    return WithOutline(outline, [&](const PathShape& s) {
        *open = s.open ? 1 : 0;
        return A_Err{0};
    });
}

A_Err MoNumSegments(AEGP_MaskOutlineValH outline, A_long* count) {
    if (Enter("AEGP_GetMaskOutlineNumSegments") || count == nullptr) return A_Err_GENERIC;
    return WithOutline(outline, [&](const PathShape& s) {
        const A_long n = static_cast<A_long>(s.vertices.size());
        *count = s.open ? (n > 0 ? n - 1 : 0) : n;
        return A_Err{0};
    });
}

A_Err MoVertex(AEGP_MaskOutlineValH outline, AEGP_VertexIndex index, AEGP_MaskVertex* vertex) {
    if (Enter("AEGP_GetMaskOutlineVertexInfo") || vertex == nullptr) return A_Err_GENERIC;
    return WithOutline(outline, [&](const PathShape& s) {
        const A_long n = static_cast<A_long>(s.vertices.size());
        // A closed outline's last segment ends where it began.
        const A_long at = index == n && !s.open && n > 0 ? 0 : index;
        if (at < 0 || at >= n) return A_Err{A_Err_PARAMETER};
        const PathVertex& v = s.vertices[static_cast<size_t>(at)];
        *vertex = {v.x, v.y, v.inX, v.inY, v.outX, v.outY};
        return A_Err{0};
    });
}

}  // namespace

A_Err PropertyStreamType(const HostStream& s, AEGP_StreamType* type) {
    switch (s.property->kind) {
        case PropertyKind::Group: *type = AEGP_StreamType_NO_DATA; break;
        case PropertyKind::Scalar: *type = AEGP_StreamType_OneD; break;
        case PropertyKind::Point: *type = AEGP_StreamType_TwoD_SPATIAL; break;
        case PropertyKind::Color: *type = AEGP_StreamType_COLOR; break;
        case PropertyKind::Path: *type = AEGP_StreamType_MASK; break;
    }
    return 0;
}

// One property's value can be made to fail by naming its match name after the call.
A_Err PropertyStreamValue(const HostStream& s, AEGP_LTimeMode mode, const A_Time& time,
                          AEGP_StreamValue2* value) {
    const Property& p = *s.property;
    if (H().ShouldFail("AEGP_GetNewStreamValue " + p.matchName)) return A_Err_GENERIC;
    double seconds = time.scale == 0 ? 0.0 : static_cast<double>(time.value) / time.scale;
    if (mode == AEGP_LTimeMode_LayerTime && s.layer != nullptr) seconds += s.layer->offsetSeconds;
    switch (p.kind) {
        case PropertyKind::Group: return A_Err_PARAMETER;  // a group has no value
        case PropertyKind::Scalar: value->val.one_d = p.track.ValueAt(seconds).v[0]; break;
        case PropertyKind::Point: {
            const Keyframe k = p.track.ValueAt(seconds);
            value->val.two_d = {k.v[0], k.v[1]};
            break;
        }
        case PropertyKind::Color: {
            const Keyframe k = p.track.ValueAt(seconds);
            value->val.color = {1.0, k.v[0], k.v[1], k.v[2]};
            break;
        }
        case PropertyKind::Path: {
            auto outline = std::make_unique<HostOutline>(HostOutline{p.PathAt(seconds)});
            value->val.mask = reinterpret_cast<AEGP_MaskOutlineValH>(outline.get());
            std::lock_guard<std::mutex> lock(g_outlineLock);
            g_outlines[outline.get()] = std::move(outline);
            break;
        }
    }
    H().CountOpen(1);
    return 0;
}

void ReleaseValueOutline(const AEGP_StreamValue2& value) {
    // The value's kind is not in the record: look its bits up as an outline handle.
    const void* h = nullptr;
    std::memcpy(&h, &value.val, sizeof h);
    std::lock_guard<std::mutex> lock(g_outlineLock);
    g_outlines.erase(h);
}

const AEGP_DynamicStreamSuite5 kDynamicStreamSuite = {DsRootForLayer, DsNumStreams, DsChildByIndex,
                                                      DsMatchName, DsFlags, DsSetName};
const AEGP_MaskOutlineSuite5 kMaskOutlineSuite = {MoIsOpen, MoNumSegments, MoVertex};

}  // namespace vhost
