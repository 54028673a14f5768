// Box maximum of a float plane in constant time per sample whatever the radius
// (the van Herk / Gil-Werman scheme: prefix and suffix maxima over blocks of
// one window length). Results never go below 0 (outside pixels of a distance
// field are 0). Columns are worked in strips of neighbouring columns so that
// every read and write walks along rows.
#pragma once

#include <cstdint>

struct RunningMaxPass {
    const float* src;
    float* dst;
    int32_t width;
    int32_t height;
    int32_t radius;
    float* scratch;  // one slice per participant slot
    int64_t slice;   // floats per slot: RunningMaxSliceFloats
};

// Floats of line scratch one participant needs for a w x h plane at radius r.
int64_t RunningMaxSliceFloats(int32_t w, int32_t h, int32_t r);

// dst = max(0, maximum of src over x - r .. x + r) along rows begin <= y < end.
void RunningMaxRows(RunningMaxPass& pass, int32_t begin, int32_t end, int32_t index);
// The same down columns begin <= x < end.
void RunningMaxColumns(RunningMaxPass& pass, int32_t begin, int32_t end, int32_t index);

// dst = maximum over the (2r + 1) x (2r + 1) box around each pixel, clipped at
// the image, never below 0; r <= 0 counts as 1. scratch holds the row pass.
// When the line scratch is refused the result is the radius-0 maximum,
// max(src, 0): dst is still fully written, just not dilated.
void MaxFilterField(const float* src, float* dst, float* scratch, int32_t w, int32_t h, int32_t r,
                    int32_t workers);
