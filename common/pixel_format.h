// Which pixel layout a host world holds, as the shading readers see it.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "platform/pf_effect.h"

enum PixelFormatCode : int32_t {
    kPixelArgb8 = 0,        // PF_Pixel8: bytes A R G B, value / 255
    kPixelBgra8 = 1,        // bytes B G R A, value / 255
    kPixelArgb16 = 2,       // PF_Pixel16: words A R G B, value / 32768 (32768 is full)
    kPixelArgbFloat = 3,    // PF_PixelFloat: floats A R G B as stored
    kPixelUnsupported = 4,  // anything else: never sampled
    kPixelBgraFloat = 5,    // float4 B G R A as stored: an image a GPU kernel reads
};

// The code of a host pixel format; PF_PixelFormat_INVALID (what a failed query
// answers) and GPU formats are unsupported: a host GPU world lies on the device,
// where only a kernel reads it (as kPixelBgraFloat). The world record carries no
// format: the host is asked for it, or a world this system built carries it beside.
inline int32_t PixelCodeOfFormat(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB32: return kPixelArgb8;
        case PF_PixelFormat_BGRA32: return kPixelBgra8;
        case PF_PixelFormat_ARGB64: return kPixelArgb16;
        case PF_PixelFormat_ARGB128: return kPixelArgbFloat;
        default: return kPixelUnsupported;
    }
}

// The host pixel format of a supported code (PF_PixelFormat_INVALID otherwise).
inline PF_PixelFormat PixelFormatOfCode(int32_t code) {
    switch (code) {
        case kPixelArgb8: return PF_PixelFormat_ARGB32;
        case kPixelBgra8: return PF_PixelFormat_BGRA32;
        case kPixelArgb16: return PF_PixelFormat_ARGB64;
        case kPixelArgbFloat: return PF_PixelFormat_ARGB128;
        default: return PF_PixelFormat_INVALID;
    }
}

// Bytes of one pixel of a supported code (0 for unsupported).
inline int32_t PixelBytesOf(int32_t code) {
    switch (code) {
        case kPixelArgb8:
        case kPixelBgra8: return 4;
        case kPixelArgb16: return 8;
        case kPixelArgbFloat:
        case kPixelBgraFloat: return 16;
        default: return 0;
    }
}

// A world that can be read at all: present, with pixels, a non-empty size and a
// supported code. Everything else counts as absent wherever it would be sampled.
VOREL_HOST_DEVICE inline bool WorldSampleable(const PF_EffectWorld* world, int32_t code) {
    return world != nullptr && world->data != nullptr && world->width > 0 && world->height > 0 &&
           ((code >= kPixelArgb8 && code <= kPixelArgbFloat) || code == kPixelBgraFloat);
}
