// Distance field: the fractional box blur of the dome, one thread per row or
// per column, the same line blur the processor field runs.
#include "gpu/kernels/kernel_lang.h"
#include "fields/box_blur_line.h"

// The whole line blurred with radius r into dst, or copied when r <= 0 (or
// not a number).
VOREL_DEVICE void EdtBlurLine(const float* src, float* dst, long long n, long long stride, float r) {
    if (!(r > 0.0f)) {
        for (long long k = 0; k < n; ++k) dst[k * stride] = src[k * stride];
        return;
    }
    BoxBlurLine(src, dst, n, stride, MakeBoxBlurTaps(r));
}

VOREL_KERNEL(VorelEdtBlurHCUDA) {
    PlaneLine l;
    if (ThreadLine(true, w, h, &l)) EdtBlurLine(src + l.start, dst + l.start, l.length, l.stride, r);
}

VOREL_KERNEL(VorelEdtBlurVCUDA) {
    PlaneLine l;
    if (ThreadLine(false, w, h, &l)) EdtBlurLine(src + l.start, dst + l.start, l.length, l.stride, r);
}
