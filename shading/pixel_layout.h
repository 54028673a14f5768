// Compile-time pixel layouts of the supported formats and the one switch that
// turns a run-time PixelFormatCode into one of them. Readers and samplers are
// written once as templates over a layout and instantiated per format.
//
// Channels come back raw (bytes, words or floats, in the reader's number type
// T); a layout's divisor turns a raw sum into working units, so a sampler
// divides once per channel instead of once per tap.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/host_device.h"
#include "common/pixel_format.h"
#include "platform/pf_effect.h"

// Address of row y. 64-bit arithmetic: y x rowbytes exceeds 32 bits on large
// worlds, and rowbytes may be padded or negative (rows stored bottom-up).
VOREL_HOST_DEVICE inline const uint8_t* WorldRow(const PF_EffectWorld& world, int64_t y) {
    return static_cast<const uint8_t*>(world.data) + y * static_cast<int64_t>(world.rowbytes);
}

template <typename T>
struct RawRgbOf {
    T r, g, b;
};

template <int32_t Code>
struct PixelLayout;

// 8-bit pixels: the channel order given as the byte of alpha, red, green and
// blue.
template <int32_t Code, int A, int R, int G, int B>
struct BytePixelLayout {
    static constexpr int32_t kCode = Code;
    static constexpr int64_t kBytes = 4;
    static constexpr double kDivisor = 255.0;
    template <typename T>
    VOREL_HOST_DEVICE static T Alpha(const uint8_t* p) {
        return T(p[A]);
    }
    template <typename T>
    VOREL_HOST_DEVICE static RawRgbOf<T> Colour(const uint8_t* p) {
        return {T(p[R]), T(p[G]), T(p[B])};
    }
};

template <>
struct PixelLayout<kPixelArgb8> : BytePixelLayout<kPixelArgb8, 0, 1, 2, 3> {};
template <>
struct PixelLayout<kPixelBgra8> : BytePixelLayout<kPixelBgra8, 3, 2, 1, 0> {};

template <>
struct PixelLayout<kPixelArgb16> {
    static constexpr int32_t kCode = kPixelArgb16;
    static constexpr int64_t kBytes = 8;
    static constexpr double kDivisor = 32768.0;
    // Words above full scale (32768) are not valid coverage: they count as 1.
    template <typename T>
    VOREL_HOST_DEVICE static T Alpha(const uint8_t* p) {
        uint16_t a;
        std::memcpy(&a, p, sizeof a);
        return a > 32768u ? T(32768.0) : T(a);
    }
    template <typename T>
    VOREL_HOST_DEVICE static RawRgbOf<T> Colour(const uint8_t* p) {
        uint16_t w[3];
        std::memcpy(w, p + 2, sizeof w);
        return {T(w[0]), T(w[1]), T(w[2])};
    }
};

// Float pixels: the channel order is the format's (A R G B on the host,
// B G R A in a GPU frame, as the kernels read their images), given as the
// float slot of alpha, red, green and blue.
template <int32_t Code, int A, int R, int G, int B>
struct FloatPixelLayout {
    static constexpr int32_t kCode = Code;
    static constexpr int64_t kBytes = 16;
    static constexpr double kDivisor = 1.0;
    // Coverage is clamped to [0, 1]; NaN coverage is none.
    template <typename T>
    VOREL_HOST_DEVICE static T Alpha(const uint8_t* p) {
        float a;
        std::memcpy(&a, p + 4 * A, sizeof a);
        return a > 0.0f ? (a < 1.0f ? T(a) : T(1.0)) : T(0.0);
    }
    template <typename T>
    VOREL_HOST_DEVICE static RawRgbOf<T> Colour(const uint8_t* p) {
        float c[4];
        std::memcpy(c, p, sizeof c);
        return {T(c[R]), T(c[G]), T(c[B])};
    }
};

template <>
struct PixelLayout<kPixelArgbFloat> : FloatPixelLayout<kPixelArgbFloat, 0, 1, 2, 3> {};
template <>
struct PixelLayout<kPixelBgraFloat> : FloatPixelLayout<kPixelBgraFloat, 3, 2, 1, 0> {};

template <class Layout>
VOREL_HOST_DEVICE inline const uint8_t* PixelAt(const PF_EffectWorld& world, int64_t x, int64_t y) {
    return WorldRow(world, y) + x * Layout::kBytes;
}

// Calls visit(PixelLayout<code>{}) for a supported code. Callers check the code
// first (WorldSampleable); an unsupported one falls to the float layout only to
// keep the switch total and is never reached. On the device every image is a
// GPU frame, so the kernel carries that layout alone.
template <class Visit>
VOREL_HOST_DEVICE inline decltype(auto) WithPixelLayout(int32_t code, Visit&& visit) {
#if defined(__CUDA_ARCH__)
    (void)code;
    return visit(PixelLayout<kPixelBgraFloat>{});
#else
    switch (code) {
        case kPixelArgb8: return visit(PixelLayout<kPixelArgb8>{});
        case kPixelBgra8: return visit(PixelLayout<kPixelBgra8>{});
        case kPixelArgb16: return visit(PixelLayout<kPixelArgb16>{});
        case kPixelBgraFloat: return visit(PixelLayout<kPixelBgraFloat>{});
        default: return visit(PixelLayout<kPixelArgbFloat>{});
    }
#endif
}
