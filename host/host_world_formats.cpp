/*
 * Keeps a map from the start address of a pixel block to its end, format and device buffer,
 * guarded by one mutex. A query may give an address anywhere inside a block, and FindBlock looks
 * for the block around it. Entries come and go through RegisterWorldPixels and ForgetWorldPixels,
 * called directly or by a WorldPixelsEntry.
 */
#include "host/host_world_formats.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace vhost {
namespace {

struct Block {
    uintptr_t end;
    PF_PixelFormat format;
    WorldDeviceBuffer device;
};

std::mutex g_mutex;
std::map<uintptr_t, Block>& Blocks() {
    static std::map<uintptr_t, Block> blocks;
    return blocks;
}

}  // namespace

void RegisterWorldPixels(const void* data, size_t bytes, PF_PixelFormat format, WorldDeviceBuffer device) {
    if (data == nullptr || bytes == 0) return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Assigning replaces an entry already kept for the same start address.
    Blocks()[begin] = Block{begin + bytes, format, device};
}

void ForgetWorldPixels(const void* data) {
    if (data == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Blocks().erase(reinterpret_cast<uintptr_t>(data));
}

namespace {

// The block holding `data`, or null; the caller holds the lock.
const Block* FindBlock(const void* data) {
    if (data == nullptr) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(data);
    // upper_bound finds the first block starting after the address, so the one before it is the
    // only candidate. For a block from 1000 to 1400, address 1200 is inside and 1400 is not, as
    // the end is exclusive.
    auto it = Blocks().upper_bound(at);
    if (it == Blocks().begin()) return nullptr;
    --it;
    return at < it->second.end ? &it->second : nullptr;
}

}  // namespace

PF_PixelFormat WorldPixelsFormat(const void* data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const Block* b = FindBlock(data);
    return b != nullptr ? b->format : PF_PixelFormat_INVALID;
}

WorldDeviceBuffer WorldPixelsDevice(const void* data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const Block* b = FindBlock(data);
    return b != nullptr ? b->device : WorldDeviceBuffer{};
}

// An empty block leaves data_ null, so nothing is registered and the destructor has nothing to
// forget.
WorldPixelsEntry::WorldPixelsEntry(const void* data, size_t bytes, PF_PixelFormat format, WorldDeviceBuffer device)
    : data_(bytes != 0 ? data : nullptr) {
    RegisterWorldPixels(data_, bytes, format, device);
}

WorldPixelsEntry::WorldPixelsEntry(WorldPixelsEntry&& other) noexcept : data_(other.data_) {
    other.data_ = nullptr;
}

WorldPixelsEntry& WorldPixelsEntry::operator=(WorldPixelsEntry&& other) noexcept {
    if (this != &other) {
        ForgetWorldPixels(data_);
        data_ = other.data_;
        other.data_ = nullptr;
    }
    return *this;
}

WorldPixelsEntry& WorldPixelsEntry::operator=(const WorldPixelsEntry& other) noexcept {
    if (this != &other) {
        ForgetWorldPixels(data_);
        data_ = nullptr;
    }
    return *this;
}

WorldPixelsEntry::~WorldPixelsEntry() { ForgetWorldPixels(data_); }

}  // namespace vhost
