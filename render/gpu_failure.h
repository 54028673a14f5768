// What a frame handed over as GPU worlds does when it cannot be rendered on
// the GPU: it tells the user why, once per distinct failure, so that a
// failure repeating frame after frame does not flood the host with messages.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

struct GpuFailureMessage {
    char text[256];  // at most 255 characters, always terminated
    int32_t key;     // tells one failure from another
};

// The message for a frame of this framework. For CUDA, has_failure, stage
// and code are the failure the driver table recorded (stage and code 0 when
// none was recorded).
GpuFailureMessage MakeGpuFailureMessage(A_long what_gpu, int32_t has_failure, int32_t stage, int32_t code);

// Shows the message in the host's message fields unless the last failure
// any frame of the process met had the same key; true when it was shown.
bool ShowGpuFailureOnce(PF_OutData* out_data, const GpuFailureMessage& message);

// The failure path of a GPU frame: the message, and the log line of the
// passthrough. Copying the glass into the output needs the device pointers
// that only the GPU road records, so here the output keeps what the host
// gave it. True when the message was shown.
bool RunGpuFailurePath(PF_OutData* out_data, A_long what_gpu);
