// Box maximum of a float plane by running windows: a monotone deque per line,
// so the cost per pixel does not depend on the radius. Results never go below
// 0 (outside pixels of a distance field are 0).
#pragma once

#include <cstdint>

struct RunningMaxPass {
    const float* src;
    float* dst;
    int32_t width;
    int32_t height;
    int32_t radius;
};

// dst = max(0, maximum of src over x - r .. x + r) along rows begin <= y < end.
void RunningMaxRows(RunningMaxPass& pass, int32_t begin, int32_t end, int32_t index);
// The same down columns begin <= x < end.
void RunningMaxColumns(RunningMaxPass& pass, int32_t begin, int32_t end, int32_t index);

// dst = maximum over the (2r + 1) x (2r + 1) box around each pixel, clipped at
// the image, never below 0; r <= 0 counts as 1. scratch holds the row pass.
void MaxFilterField(const float* src, float* dst, float* scratch, int32_t w, int32_t h, int32_t r,
                    int32_t workers);
