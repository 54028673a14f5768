// The main glass kernel: one thread per output pixel, in 16 x 16 groups. It
// unpacks its parameters into the settings record of the processor road (in
// single precision), with the glass, background, environment and bump images
// as world records of the GPU frames' float4 B G R A layout, and runs the very
// pixel function the processor's host iteration runs (the liquid family for
// Liquid Glass, the local-lens family for every other mode). Each pixel is
// shaded on its own, as on the processor: no value is exchanged with
// neighbouring threads.

#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "gpu/kernels/block_record.h"
#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/main_kernel_settings.h"
#include "shading/liquid_pixel.h"
#include "shading/local_lens_kernel.h"
#include "shading/pixel_access.h"

#if defined(__CUDACC__)
// Without relocatable device code a kernel calls only device code of its own
// translation unit: nvcc compiles the shading stages here. The processor forms
// link the same sources.
#include "shading/stage_sources.inc"
#endif

namespace main_kernel_detail {

// The settings of the launch, the same for every thread: unpacked once per
// block into the block's shared memory by its first thread, which the others
// wait for, rather than once onto every thread's stack, where they would take
// most of a thread's local memory.
struct BlockSettings {
    RenderSettingsOf<float> rs;
    MainKernelWorlds worlds;
};

}  // namespace main_kernel_detail

// The kernel reads what the processor shading reads. The fixed values of the
// block are passed but not read.
#if !defined(__CUDACC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
VOREL_KERNEL(VorelKernelCUDA) {
    using main_kernel_detail::BlockSettings;
    if (output == nullptr) return;  // the whole launch
    VOREL_SHARED(BlockRecordBytes<BlockSettings>, shared, 1);
    const BlockSettings& block = MakeBlockRecord(shared, [&](BlockSettings* made) {
#define VOREL_MAIN_ARG_NAME(position, letter, name, source) name,
        const MainKernelArgs args{VOREL_MAIN_KERNEL_PARAMS(VOREL_MAIN_ARG_NAME)};
#undef VOREL_MAIN_ARG_NAME
        MainKernelSettings(args, &made->worlds, &made->rs);
    });
    const RenderSettingsOf<float>& rs = block.rs;
    const PF_EffectWorld& glassWorld = block.worlds.glass;

    // At half resolution (the host's low quality) the launch covers half the
    // output each way: a thread shades the top-left pixel of its 2 x 2 block
    // and fills the block with it.
    const int step = hostLowQuality != 0 ? 2 : 1;
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) * step;
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y) * step;
    if (x >= outW || y >= outH) return;

    // The host iteration's input pixel: the glass under the output pixel.
    const int gx = x - glassOffsetX, gy = y - glassOffsetY;
    const bool onGlass = gx >= 0 && gy >= 0 && gx < glassWorld.width && gy < glassWorld.height;
    const RgbOf<float> source =
        onGlass ? WorldRGBAt<float>(&glassWorld, kPixelBgraFloat, gx, gy) : RgbOf<float>{0.0f, 0.0f, 0.0f};

    RgbAOf<float> c;
    if (rs.distortMode == 1) {
        LiquidTraceState trace;
        c = ShadeLiquid(rs, x, y, source, trace);
    } else {
        LocalLensTraceState trace;
        c = ShadeLocalLens(rs, x, y, source, trace);
    }
    // Stored as the processor's float writer stores, in B G R A order.
    float4 pixel;
    pixel.x = Clamp01(c.b);
    pixel.y = Clamp01(c.g);
    pixel.z = Clamp01(c.r);
    pixel.w = Clamp01(c.a);
    for (int by = y; by < y + step && by < outH; ++by)
        for (int bx = x; bx < x + step && bx < outW; ++bx) output[static_cast<long long>(by) * outPitch + bx] = pixel;
}
#if !defined(__CUDACC__)
#pragma GCC diagnostic pop
#endif
