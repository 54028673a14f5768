// The plain render command as a host without smart render sends it: the
// input layer and every layer parameter arrive as worlds in the parameter
// array (at the project's depth), with an output world of the input's size,
// all at the composition's Resolution (1/downsample of their size).
#pragma once

#include <cstdint>
#include <vector>

#include "host/host.h"

namespace vhost {

struct LegacyFrameResult {
    PF_Err err = 0;
    PF_OutData out{};
    int openAfter = 0;                // parameters and worlds still held after the command
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> outputBytes;  // rows without padding
};

// bitdepth 8, 16 or 32; bgra asks for 8-bit BGRA worlds.
LegacyFrameResult RunLegacyFrame(Host& host, int effect, EffectInstance* instance, int bitdepth, bool bgra = false);

}  // namespace vhost
