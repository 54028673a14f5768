/*
 * Forwards the host's per-pixel callbacks to the shading kernels, one function for each pair of
 * kernel family and pixel depth. The wrappers add no logic: arguments go through as received and
 * the kernel's error code is returned to the host.
 */
#include "shading/kernel_entry_points.h"

#include "shading/liquid_pixel.h"
#include "shading/local_lens_kernel.h"

namespace {

// The six entries must fit the host's callback types: a drift fails to build.
[[maybe_unused]] constexpr PF_IteratePixel8Func kEntries8[] = {&IterLocalLens8, &IterLiquid8};
// Nothing reads these arrays; initialising them is the check, and maybe_unused silences the
// warning. An entry added for a depth belongs in that depth's array to be checked too.
[[maybe_unused]] constexpr PF_IteratePixel16Func kEntries16[] = {&IterLocalLens16, &IterLiquid16};
[[maybe_unused]] constexpr PF_IteratePixelFloatFunc kEntriesFloat[] = {&IterLocalLensFloat,
                                                                       &IterLiquidFloat};

}  // namespace

PF_Err IterLocalLens8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) {
    return ShadeLocalLensPixel8(refcon, x, y, in, out);
}

PF_Err IterLocalLens16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
    return ShadeLocalLensPixel16(refcon, x, y, in, out);
}

PF_Err IterLocalLensFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                          PF_PixelFloat* out) {
    return ShadeLocalLensPixelFloat(refcon, x, y, in, out);
}

PF_Err IterLiquid8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) {
    return ShadeLiquidPixel8(refcon, x, y, in, out);
}

PF_Err IterLiquid16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
    return ShadeLiquidPixel16(refcon, x, y, in, out);
}

PF_Err IterLiquidFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out) {
    return ShadeLiquidPixelFloat(refcon, x, y, in, out);
}
