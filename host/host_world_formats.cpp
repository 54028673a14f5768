#include "host/host_world_formats.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace vhost {
namespace {

struct Block {
    uintptr_t end;
    PF_PixelFormat format;
};

std::mutex g_mutex;
std::map<uintptr_t, Block>& Blocks() {
    static std::map<uintptr_t, Block> blocks;
    return blocks;
}

}  // namespace

void RegisterWorldPixels(const void* data, size_t bytes, PF_PixelFormat format) {
    if (data == nullptr || bytes == 0) return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    std::lock_guard<std::mutex> lock(g_mutex);
    Blocks()[begin] = Block{begin + bytes, format};
}

void ForgetWorldPixels(const void* data) {
    if (data == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Blocks().erase(reinterpret_cast<uintptr_t>(data));
}

PF_PixelFormat WorldPixelsFormat(const void* data) {
    if (data == nullptr) return PF_PixelFormat_INVALID;
    const auto at = reinterpret_cast<uintptr_t>(data);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Blocks().upper_bound(at);
    if (it == Blocks().begin()) return PF_PixelFormat_INVALID;
    --it;
    return at < it->second.end ? it->second.format : PF_PixelFormat_INVALID;
}

WorldPixelsEntry::WorldPixelsEntry(const void* data, size_t bytes, PF_PixelFormat format)
    : data_(bytes != 0 ? data : nullptr) {
    RegisterWorldPixels(data_, bytes, format);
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
