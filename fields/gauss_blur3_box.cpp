/*
 * Blurs by repeating a row pass and a column pass, with one window shared by both directions.
 */
#include "fields/gauss_blur3_box.h"

#include <cmath>

#include "fields/field_alloc.h"
#include "fields/fractional_box.h"

namespace {

constexpr int kRounds = 3;

}  // namespace

void GaussBlur3Box(float* plane, float* scratch, int32_t width, int32_t height, double radius) {
    if (!(radius >= 0.001) || plane == nullptr || scratch == nullptr || width <= 0 || height <= 0) return;
    const FractionalBox box = FractionalBoxFor(radius, width > height ? width : height);
    const int64_t w = width, h = height;
    for (int round = 0; round < kRounds; ++round) {
        for (int64_t y = 0; y < h; ++y) {
            FractionalBoxLine(plane + PlaneIndex(0, y, w), scratch + PlaneIndex(0, y, w), w, 1, box);
        }
        // The line pass still reads sample i - n after writing sample i, so input and output must
        // differ; the columns bring each round back into plane.
        for (int64_t x = 0; x < w; ++x) FractionalBoxLine(scratch + x, plane + x, h, w, box);
    }
}
