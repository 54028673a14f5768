// Coverage statistics of a glass world: the pixels above 5 % coverage with
// their integer and coverage-weighted extents, and the coverage centroid.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

struct ShapeStatistics {
    int64_t counted;                       // pixels with coverage > 0.05
    int64_t minX, maxX, minY, maxY;        // integer extents of the counted pixels
    double minXf, maxXf, minYf, maxYf;     // coverage-weighted extents
    double weight;                         // sum of coverage > 0
    double momentX, momentY;               // sums of (x + 0.5) a and (y + 0.5) a
};

// Non-finite coverage counts as 0.
ShapeStatistics MeasureShapeStatistics(const PF_EffectWorld* world, int32_t format);

// Smallest half extent of the pixels above 5 % coverage measured along the
// axes rotated by rotation (radians) about (cx, cy); false when the extents
// are empty.
bool RotatedMinHalf(const PF_EffectWorld* world, int32_t format, double rotation, double cx, double cy,
                    double* minHalf);
