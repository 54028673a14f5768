// Host worlds built by hand for the shading tests: any pixel format, padded or
// bottom-up rows, with the exact working-unit value of every stored channel kept
// beside the pixels as the reference.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "common/pixel_format.h"
#include "platform/pf_effect.h"

struct RefPixel {
    double a, r, g, b;
};

struct TestWorld {
    std::vector<uint8_t> buffer;
    std::vector<RefPixel> ref;  // stored values in working units, row-major
    PF_EffectWorld world{};
    int32_t code = kPixelArgb8;

    const RefPixel& At(int x, int y) const { return ref[static_cast<size_t>(y) * world.width + x]; }
    const PF_EffectWorld* operator->() const { return &world; }
    const PF_EffectWorld* get() const { return &world; }
};


// Stores v (working units) in the format's channel and returns what was stored.
inline double StoreTestChannel(int32_t code, uint8_t* p, int channel, double v) {
    switch (code) {
        case kPixelArgb8:
        case kPixelBgra8: {
            const int pos = code == kPixelArgb8 ? channel : 3 - channel;
            const long q = std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0);
            p[pos] = static_cast<uint8_t>(q);
            return q / 255.0;
        }
        case kPixelArgb16: {
            const long q = std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 32768.0);
            const uint16_t w = static_cast<uint16_t>(q);
            std::memcpy(p + 2 * channel, &w, 2);
            return q / 32768.0;
        }
        default: {
            const float f = static_cast<float>(v);
            std::memcpy(p + 4 * channel, &f, 4);
            return f;
        }
    }
}

// A width x height world of the code, pixel (x, y) set from fill(x, y) (A, R, G, B
// in working units). padBytes is added to every row; bottomUp stores the rows in
// reverse with negative rowbytes.
inline TestWorld MakeTestWorld(int32_t code, int width, int height,
                               const std::function<RefPixel(int, int)>& fill, int padBytes = 0,
                               bool bottomUp = false) {
    TestWorld t;
    t.code = code;
    const int64_t pixelBytes = PixelBytesOf(code) ? PixelBytesOf(code) : 4;
    const int64_t rowBytes = width * pixelBytes + padBytes;
    t.buffer.assign(static_cast<size_t>(rowBytes * std::max(height, 1)), 0xCD);
    t.ref.resize(static_cast<size_t>(width) * std::max(height, 0));
    uint8_t* base = t.buffer.data();
    uint8_t* row0 = bottomUp ? base + rowBytes * (height - 1) : base;
    const int64_t step = bottomUp ? -rowBytes : rowBytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = row0 + y * step + x * pixelBytes;
            const RefPixel v = fill(x, y);
            RefPixel& r = t.ref[static_cast<size_t>(y) * width + x];
            r.a = StoreTestChannel(code, p, 0, v.a);
            r.r = StoreTestChannel(code, p, 1, v.r);
            r.g = StoreTestChannel(code, p, 2, v.g);
            r.b = StoreTestChannel(code, p, 3, v.b);
        }
    }
    t.world.data = row0;
    t.world.rowbytes = static_cast<A_long>(step);
    t.world.width = width;
    t.world.height = height;
    return t;
}

inline TestWorld MakeConstantWorld(int32_t code, int width, int height, RefPixel v) {
    return MakeTestWorld(code, width, height, [v](int, int) { return v; });
}

constexpr int32_t kSupportedCodes[] = {kPixelArgb8, kPixelBgra8, kPixelArgb16, kPixelArgbFloat};
