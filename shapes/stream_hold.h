// A stream of the host's property tree held for one scope: disposed when the
// scope ends, also when a suite the host cannot supply throws half-way.
#pragma once

#include "platform/aegp_api.h"

struct StreamHold {
    const AEGP_StreamSuite11* streams;
    AEGP_StreamRefH stream;

    StreamHold(const AEGP_StreamSuite11* s, AEGP_StreamRefH h) : streams(s), stream(h) {}
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;
    ~StreamHold() { Dispose(); }
    void Dispose() {
        if (stream != nullptr) streams->AEGP_DisposeStream(stream);
        stream = nullptr;
    }
};
