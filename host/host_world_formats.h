// The host's own books of the pixel blocks it hands out and their formats.
// The world record has no format field: the plug-in copies headers freely and
// asks the PF World Suite later, so the host answers by the pixel address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pf_effect.h"

namespace vhost {

// Where a GPU world's pixels live: a buffer of a host device (pointer 0: none).
struct WorldDeviceBuffer {
    uint64_t pointer = 0;
    A_u_long device = 0;
};

// The format of the host block holding `data`, or PF_PixelFormat_INVALID for
// a null pointer or pixels the host did not hand out.
PF_PixelFormat WorldPixelsFormat(const void* data);
// The device buffer of the GPU world whose header block holds `data`.
WorldDeviceBuffer WorldPixelsDevice(const void* data);

// Holds one block's entry for as long as it lives; moving hands the entry on.
// A copy starts empty: the record it sits in copies its pixels to a new block,
// which is entered when a header is filled over it.
class WorldPixelsEntry {
public:
    WorldPixelsEntry() = default;
    WorldPixelsEntry(const void* data, size_t bytes, PF_PixelFormat format, WorldDeviceBuffer device = {});
    WorldPixelsEntry(WorldPixelsEntry&& other) noexcept;
    WorldPixelsEntry& operator=(WorldPixelsEntry&& other) noexcept;
    WorldPixelsEntry(const WorldPixelsEntry&) noexcept {}
    WorldPixelsEntry& operator=(const WorldPixelsEntry& other) noexcept;
    ~WorldPixelsEntry();

private:
    const void* data_ = nullptr;
};

// Registers a block the caller frees itself (PF_NewWorld's); the matching
// ForgetWorldPixels comes before the free.
void RegisterWorldPixels(const void* data, size_t bytes, PF_PixelFormat format, WorldDeviceBuffer device = {});
void ForgetWorldPixels(const void* data);

}  // namespace vhost
