// The smoothing radius of a distance field: the requested radius, capped by a
// fifth of the field's 90th percentile unless the shape picks its own.
#pragma once

#include <cstdint>

// The largest value below 1e8 (at least 0). Each of these takes the field in
// blocks on up to workers threads; the result never depends on their number.
float FieldMaxBelowHuge(const float* field, int64_t count, int32_t workers = 1);

// The 90th percentile of the values floor < v < 1e8 from a 256-bin histogram
// over [0, vmax]; vmax itself when nothing is counted or vmax <= 1e-4. The
// floor is a quarter pixel of the full-size layer, `scale` samples of the
// field per such pixel (EdtHistogramFloor).
double FieldPercentile90(const float* field, int64_t count, int32_t workers = 1, double scale = 1.0);

// The 90th percentile from such a histogram (256 bins, counted values in all)
// of a field whose largest value is vmax > 1e-4: the middle of the first bin
// whose running count reaches 90% (truncated) of the total.
double Percentile90FromBins(const int64_t* bins, int64_t counted, float vmax);

// The largest smoothing radius a field of that 90th percentile takes, never
// below one pixel of the full-size layer: `scale` samples of the field (its
// pixel scale, times any supersampling the transform adds), so a thin shape
// at Half or in a supersampled frame is smoothed over the same stretch of
// glass as at full size.
double SmoothingRadiusCap(double p90, double scale = 1.0);

// br = blur, or with psSmooth < 0 min(blur, max(scale, 0.2 p90)), as a
// float; never below 0.
double FieldSmoothingRadius(const float* field, int64_t count, double blur, double psSmooth,
                            int32_t workers = 1, double scale = 1.0);
