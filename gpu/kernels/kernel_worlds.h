// Launch images as the world records the processor shading reads.
#pragma once

#include "gpu/kernels/kernel_lang.h"
#include "platform/pf_effect.h"

// A world record over a float4 image of the launch; pitch in pixels. An image
// that is absent or empty gives a record without pixels, which every reader
// takes as no world.
VOREL_HOST_DEVICE inline PF_EffectWorld ImageWorld(const float4* pixels, int width, int height,
                                                   int pitch) {
    PF_EffectWorld world{};
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch < width) return world;
    world.data = const_cast<float4*>(pixels);
    world.rowbytes = static_cast<A_long>(pitch) * static_cast<A_long>(sizeof(float4));
    world.width = width;
    world.height = height;
    return world;
}
