/*
 * Reduces a pixel buffer to one 64-bit number in two levels: workers store one hash per row, then
 * the calling thread folds those hashes from the top row down. The fold order is fixed, so the
 * thread count and a failed array allocation change the speed but not the result. Worlds without
 * pixels leave early with a constant.
 */
#include "fields/field_content_hash.h"

#include <bit>
#include <cstring>

#include "fields/field_alloc.h"
#include "fields/parallel_range.h"

namespace {

constexpr uint64_t kHashStart = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t LoadLittle64(const unsigned char* p) {
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        // Byte 7 enters first and ends up highest, so a big-endian machine gets the same word as
        // the memcpy branch.
        for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    }
    return v;
}

// Each step can be inverted, so two different inputs never meet in one output.
uint64_t SplitMix64Finish(uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
}

// FNV-1a over the row's 8-byte words, then its tail byte by byte.
uint64_t RowHash(const unsigned char* p, int64_t n) {
    uint64_t h = kHashStart;
    // k is the end of the next word: for n = 20 the words end at 8 and 16, the loop stops at k =
    // 24, and the tail covers bytes 16 to 19.
    int64_t k = 8;
    for (; k <= n; k += 8) h = (h ^ LoadLittle64(p + k - 8)) * kFnvPrime;
    for (int64_t b = k - 8; b < n; ++b) h = (h ^ p[b]) * kFnvPrime;
    return h;
}

int64_t BytesPerPixel(int32_t format) {
    switch (format) {
        case 2: return 8;
        case 3: return 16;
        default: return 4;
    }
}

}  // namespace

uint64_t FieldContentHash(const PF_EffectWorld* world, int32_t format) {
    uint64_t h = kHashStart;
    if (world == nullptr || world->data == nullptr || world->width <= 0 || world->height <= 0) {
        return SplitMix64Finish(h);
    }
    const int64_t n = static_cast<int64_t>(world->width) * BytesPerPixel(format);
    const unsigned char* base = static_cast<const unsigned char*>(world->data);
    uint64_t* rows = FieldAllocArray<uint64_t>(world->height);
    // Each row is hashed on its own, on every core; the row hashes are then
    // folded in order. Without the rows' array each row is hashed here.
    if (rows != nullptr) {
        ParallelFor(world->height, PixelJobThreadCount(world->width, world->height),
                    [&](int32_t begin, int32_t end, int32_t) {
                        for (int64_t row = begin; row < end; ++row)
                            rows[row] = RowHash(base + row * static_cast<int64_t>(world->rowbytes), n);
                    });
    }
    for (int64_t row = 0; row < world->height; ++row) {
        const uint64_t r =
            rows != nullptr ? rows[row] : RowHash(base + row * static_cast<int64_t>(world->rowbytes), n);
        // The multiplication between rows makes their order count.
        h = (h ^ r) * kFnvPrime;
    }
    FieldFree(rows);
    return SplitMix64Finish(h);
}
