/*
 * Looks up one property inside a stream group and copies its value out as plain numbers. Both
 * value readers pass a small callback to a shared helper, which searches for the child, evaluates
 * it, lets the callback accept or reject the value, then releases value and stream in that order.
 * No state is kept between calls, so each read repeats the search.
 */
#include "shapes/shape_streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Opens the child, fetches its value, hands it to take (which says whether it
// was usable), and releases the value and the child.
template <class Take>
int32_t ReadChildValue(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH parent,
                       const char* match_name, const A_Time& time, Take take) {
    AEGP_StreamRefH child = nullptr;
    if (FindChildStreamByMatchName(suites, plugin_id, parent, match_name, &child) == 0) return 0;
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();  // held since the search
    int32_t read = 0;
    AEGP_StreamValue2 value{};
    // The 0 declines the pre-expression value. On failure there is no value to dispose, but the
    // child is still open and must be closed below.
    if (streams->AEGP_GetNewStreamValue(plugin_id, child, AEGP_LTimeMode_CompTime, &time, 0,
                                        &value) == 0) {
        // take has to copy the numbers out here, because the value is disposed next; a rejected
        // value is released the same way.
        read = take(value.val) ? 1 : 0;
        streams->AEGP_DisposeStreamValue(&value);
    }
    streams->AEGP_DisposeStream(child);
    return read;
}

}  // namespace

int32_t StreamEyeballOn(AEGP_SuiteHandler& suites, AEGP_StreamRefH stream) {
    const AEGP_DynamicStreamSuite5* dynamic = suites.Get<AEGP_DynamicStreamSuite5>();
    // The suite is fetched first, so a missing one throws even for a null stream.
    if (stream == nullptr) return 1;
    AEGP_DynStreamFlags flags = 0;
    if (dynamic->AEGP_GetDynamicStreamFlags(stream, &flags) != 0) return 1;
    return (flags & AEGP_DynStreamFlag_ACTIVE_EYEBALL) != 0 ? 1 : 0;
}

int32_t FindChildStreamByMatchName(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id,
                                   AEGP_StreamRefH parent, const char* match_name,
                                   AEGP_StreamRefH* out_child) {
    if (out_child == nullptr) return 0;
    *out_child = nullptr;
    // Both suites before the first child is opened: a missing one must not
    // strand an open stream.
    const AEGP_DynamicStreamSuite5* dynamic = suites.Get<AEGP_DynamicStreamSuite5>();
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    if (parent == nullptr || match_name == nullptr) return 0;
    A_long count = 0;
    if (dynamic->AEGP_GetNumStreamsInGroup(parent, &count) != 0) return 0;
    // A claimed 70000 becomes 65536, so indices 0 to 65535 are tried; a negative count runs no
    // pass.
    count = std::min(count, kMaxStreamChildren);
    for (A_long i = 0; i < count; ++i) {
        AEGP_StreamRefH child = nullptr;
        if (dynamic->AEGP_GetNewStreamRefByIndex(plugin_id, parent, i, &child) != 0 ||
            child == nullptr)
            continue;
        // One character more than the host may write, so the name always ends.
        char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};
        // A child whose name cannot be read counts as no match and is disposed below.
        if (dynamic->AEGP_GetMatchName(child, name) == 0 && std::strcmp(name, match_name) == 0) {
            *out_child = child;
            return 1;
        }
        streams->AEGP_DisposeStream(child);
    }
    return 0;
}

int32_t ReadScalarStream(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id,
                         AEGP_StreamRefH parent, const char* match_name, const A_Time& time,
                         double* value) {
    if (value == nullptr) return 0;
    return ReadChildValue(suites, plugin_id, parent, match_name, time, [&](const AEGP_StreamVal2& v) {
        // The stream's type is not checked, so match_name must denote a one-dimensional property.
        if (!std::isfinite(v.one_d)) return false;
        *value = v.one_d;
        return true;
    });
}

int32_t ReadPointStream(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH parent,
                        const char* match_name, const A_Time& time, double* x, double* y) {
    if (x == nullptr || y == nullptr) return 0;
    return ReadChildValue(suites, plugin_id, parent, match_name, time, [&](const AEGP_StreamVal2& v) {
        // Both are tested before either is written: x = 5 with y = NaN stores neither.
        if (!std::isfinite(v.two_d.x) || !std::isfinite(v.two_d.y)) return false;
        *x = v.two_d.x;
        *y = v.two_d.y;
        return true;
    });
}
