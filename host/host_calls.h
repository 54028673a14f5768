// What every suite function of the simulated host does around its work: record
// the call, fail it when a test asks, and count the records it hands out.
#pragma once

#include <string>

#include "host/host.h"

namespace vhost {

inline Host& H() { return *Host::Current(); }

// Records the call and says whether it should fail.
inline bool Enter(const char* name) {
    H().Record(name);
    return H().ShouldFail(name);
}

// Disposes a record the host handed out as a handle, and counts it back in.
template <class Record, class Handle>
A_Err DisposeCounted(const char* call, Handle handle) {
    H().Record(call);
    if (handle == nullptr) return A_Err_PARAMETER;
    delete reinterpret_cast<Record*>(handle);
    H().CountOpen(-1);
    return 0;
}

// The setters layer and item render options share: both records carry a
// time, a world type and a downsample factor.
template <class Options>
A_Err SetOptionsTime(Options* o, A_Time time) {
    if (Enter("AEGP_SetTime") || o == nullptr || time.scale == 0) return A_Err_GENERIC;
    o->time = time;
    return 0;
}
template <class Options>
A_Err SetOptionsWorldType(Options* o, AEGP_WorldType type) {
    if (Enter("AEGP_SetWorldType") || o == nullptr) return A_Err_GENERIC;
    o->type = type;
    return 0;
}
template <class Options>
A_Err SetOptionsDownsample(Options* o, A_short x, A_short y) {
    H().Record("AEGP_SetDownsampleFactor " + std::to_string(x) + "x" + std::to_string(y));
    if (H().ShouldFail("AEGP_SetDownsampleFactor") || o == nullptr || x < 1 || y < 1) return A_Err_GENERIC;
    o->downX = x;
    o->downY = y;
    return 0;
}

}  // namespace vhost
