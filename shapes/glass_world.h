// The padded coverage world every one-layer builder hands to the render: the
// template's header grown by margins where the glass overhangs it, all four
// channels of a pixel holding the coverage at the chosen depth.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/coverage_levels.h"
#include "platform/pf_effect.h"

struct GlassMargins {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Content spanning [minX, maxX] x [minY, maxY] over a template of w x h grows
// the glass 48 pixels beyond its farthest overhang on that side, at most 4096
// per side; content inside the template, or none at all (maxX < minX), adds none.
inline GlassMargins MarginsForBounds(double minX, double minY, double maxX, double maxY, double w, double h) {
    constexpr double kEdgeMargin = 48.0;
    constexpr double kMaxMargin = 4096.0;
    GlassMargins m;
    if (maxX < minX) return m;
    if (minX < 0) m.left = static_cast<int32_t>(std::min(kEdgeMargin - minX, kMaxMargin));
    if (minY < 0) m.top = static_cast<int32_t>(std::min(kEdgeMargin - minY, kMaxMargin));
    if (maxX > w) m.right = static_cast<int32_t>(std::min(maxX - w + kEdgeMargin, kMaxMargin));
    if (maxY > h) m.bottom = static_cast<int32_t>(std::min(maxY - h + kEdgeMargin, kMaxMargin));
    return m;
}

// Depth code 2 is 16-bit, 3 float, anything else 8-bit.
inline int32_t GlassBytesPerPixel(int32_t depthCode) { return depthCode == 2 ? 8 : depthCode == 3 ? 16 : 4; }

// Coverage c in all four channels: at 8 and 16 bits the nearest level that
// the distance field reads on the same side of its thresholds as c
// (StoredCoverageLevel), so that every depth builds the same shape; float as
// it is.
inline void StoreGlassCoverage(uint8_t* pixel, int32_t bytesPerPixel, float c) {
    switch (bytesPerPixel) {
        case 8: {
            const auto v = static_cast<uint16_t>(StoredCoverageLevel(c, 32768));
            const uint16_t px[4] = {v, v, v, v};
            std::memcpy(pixel, px, sizeof px);
            break;
        }
        case 16: {
            const float px[4] = {c, c, c, c};
            std::memcpy(pixel, px, sizeof px);
            break;
        }
        default:
            std::memset(pixel, static_cast<uint8_t>(StoredCoverageLevel(c, 255)), 4);
            break;
    }
}

// A glass the frame needs that memory cannot hold: the render fails with the
// host's out-of-memory error (the entry point turns the exception into it).
// Giving the glass up instead would pass a frame without it for a rendered one.
[[noreturn]] inline void GlassOutOfMemory() { throw std::bad_alloc(); }

// Makes buffer hold at least need elements; a smaller block is replaced, a
// larger one kept. On failure the old block and capacity stay.
template <typename T>
bool GrowGlassBuffer(std::unique_ptr<T[]>& buffer, int64_t& capacity, int64_t need) {
    if (need <= capacity && buffer != nullptr) return true;
    T* block = new (std::nothrow) T[static_cast<size_t>(need)];
    if (block == nullptr) return false;
    buffer.reset(block);
    capacity = need;
    return true;
}

// The glass world's header over pixels at data: a copy of the template's with
// the size grown by the margins, the origin moved by the left and top ones,
// rows without gaps, and the format and deep flag of the depth written (a
// copied format that disagreed would make readers step past the buffer).
// False, with *out untouched, when the header's 32-bit fields cannot hold it.
bool FillGlassHeader(const PF_EffectWorld& templ, const GlassMargins& m, int32_t bytesPerPixel, uint8_t* data,
                     PF_EffectWorld* out);

// Whether FillGlassHeader can describe that glass; checked before pixels are made.
bool GlassWorldFits(const PF_EffectWorld& templ, const GlassMargins& m, int32_t bytesPerPixel);
