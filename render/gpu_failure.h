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

// The device pointers the GPU road records for the passthrough once it has
// both: the glass it read (with the pitch it was recorded with, in 16-byte
// pixels: the width of an uploaded one-layer glass, else the glass world's
// rowbytes / 16) and the output it wrote (its world's pitch). Zero pointers:
// nothing was recorded.
struct GpuPassthrough {
    uint64_t glass = 0;
    int32_t glassPitch = 0;
    uint64_t output = 0;
};

// The part of the glass that lies on the output when the glass sits at
// (offset_x, offset_y) in output pixels: the output corner, the glass corner
// and the size (both 0 when they do not overlap).
struct PassthroughRect {
    int32_t destX, destY, srcX, srcY, width, height;
};
PassthroughRect PassthroughOverlap(int32_t offset_x, int32_t offset_y, int32_t glass_width, int32_t glass_height,
                                   int32_t output_width, int32_t output_height);

// The failure path of a GPU frame: the message once per distinct failure,
// then, when the road recorded both pointers and the frame's back end is
// bound (CUDA, or the active Direct3D 12 emulation), the glass copied into
// the output where they overlap; the rest of the output keeps what it held.
// The glass offset is the render settings' glassOffsetX / glassOffsetY.
// True when the message was shown.
bool RunGpuFailurePath(PF_OutData* out_data, A_long what_gpu, const GpuPassthrough& recorded,
                       const PF_EffectWorld* glass, const PF_EffectWorld* output, int32_t glass_offset_x,
                       int32_t glass_offset_y);
