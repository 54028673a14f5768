// Separable fractional box smoothing of a float plane: a window of 2i + 1 full
// taps plus the two next taps weighted by the fraction of the radius, run as
// running sums (cost per pixel independent of the radius), borders repeating
// the edge value.
#pragma once

#include <cstdint>

#include "fields/box_blur_line.h"

struct BoxBlurContext {
    float* scratch;   // w x h plane the horizontal pass writes into
    int32_t rounds;   // horizontal + vertical passes applied this many times
    int32_t height;
    int32_t workers;  // ParallelRange thread count
    int32_t width;
};

// Smooths plane in place with radius r. Does nothing when the plane or the
// scratch is missing, or r <= 0 (or not a number).
void BoxBlurField(const BoxBlurContext& ctx, float* plane, double r);

// The same smoothing of src written into plane, src left as it is (plane may
// be src); plane takes src's values unchanged when nothing is smoothed.
void BoxBlurFieldFrom(const BoxBlurContext& ctx, const float* src, float* plane, double r);

// One pass of the fractional box, shared by the thin-shape levels.
struct BoxBlurPass {
    const float* src;
    float* dst;
    int32_t width;
    int32_t height;
    BoxBlurTaps taps;
};

// Rows begin <= y < end of src into dst.
void BoxBlurRowsFrac(BoxBlurPass& pass, int32_t begin, int32_t end, int32_t index);
// Columns begin <= x < end of src into dst, 64 neighbouring columns at a time.
void BoxBlurColumnsFrac(BoxBlurPass& pass, int32_t begin, int32_t end, int32_t index);

// The pass record for radius r over a w x h plane.
BoxBlurPass MakeBoxBlurPass(const float* src, float* dst, int32_t w, int32_t h, double r);
