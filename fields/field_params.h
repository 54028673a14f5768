// The numbers through which the field builder, the GPU road and the shading
// agree on one glass: smoothing radius, padding and supersampling factor.
#pragma once

#include <cstdint>

// Smoothing radius of the shape field: grows with the smoothness (a fraction)
// and with shapes whose smallest half extent lies between 60 and 360 pixels.
double FieldBlurRadius(double smoothness, double minHalf);

// Margin of the padded transform on the GPU road: ceil(blur) + 8 in [0, 128].
int32_t EdtPadding(double blurRadius);

// 3 at High quality for shapes below 64 pixels of half extent, else 1.
int32_t EdtSupersampleFactor(double quality, double minHalf);

// The factor lowered until factor^2 x (pixels rounded up to whole mebipixels)
// is at most 6.4e7, so a supersampled build never outgrows its memory budget.
int32_t SupersampleFactorForBudget(int32_t factor, int64_t width, int64_t height);
