// An offset on a map that repeats (the environment map's layer offset, in map
// widths or heights) carried in a 32-bit integer, as a fixed-point fraction of
// one repeat. Every read of the map takes the fractional part of its
// coordinate, so the offset's fraction is all that places it; 32 bits hold
// that fraction in steps of 2^-32, finer than a float holds the offset.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"

inline constexpr double kMapOffsetSteps = 4294967296.0;  // steps in one repeat: 2^32

// The offset's fraction in steps, taken as a signed value: offsets within half
// a repeat of 0 come back as they went. A value that is not finite places
// nothing.
VOREL_HOST_DEVICE inline int32_t MapOffsetToFixed(double offset) {
    if (!std::isfinite(offset)) return 0;
    const double steps = std::round((offset - std::floor(offset)) * kMapOffsetSteps);  // 0 .. 2^32
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(steps)));
}

// The offset, within half a repeat of 0, that the map reads as the one sent;
// a float holds it to its own precision (the step is a power of two).
template <typename T = double>
VOREL_HOST_DEVICE inline T MapOffsetFromFixed(int32_t fixed) {
    return static_cast<T>(fixed) * static_cast<T>(1.0 / kMapOffsetSteps);
}
