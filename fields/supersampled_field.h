// The shape field built at Y times the glass resolution and brought back to
// glass pixels, for small shapes whose edge would otherwise be too coarse.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// Fills field (w x h) from the glass coverage bilinearly upsampled by factor
// (2 or 3), transformed with blur factor x blur and minimum half size factor x
// minHalf, then sampled back (centre sample for odd factors, the mean of the
// central 2 x 2 for even ones) and divided by the factor. Returns the largest
// distance in glass pixels, or a negative value when the supersampled planes
// cannot be allocated (field untouched then).
float BuildSupersampledField(const PF_EffectWorld* world, int32_t format, float* field, int32_t w, int32_t h,
                             int32_t factor, double blur, double psSmooth, double minHalf, double scale = 1.0);

// The upsampled coverage plane alone ((factor w) x (factor h)); exposed for tests.
void UpsampleCoverage(const PF_EffectWorld* world, int32_t format, float* out, int64_t w, int64_t h,
                      int32_t factor);
