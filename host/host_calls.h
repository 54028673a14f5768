// What every suite function of the simulated host does around its work: record
// the call, fail it when a test asks, and count the records it hands out.
#pragma once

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

}  // namespace vhost
