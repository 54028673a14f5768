// Shape readings of the distance field for the shading: the circular dome
// profile and the uphill walk to the nearest ridge.
#pragma once

#include <cstdint>

#include "common/render_settings.h"

// Height of a circle of the given radius at the bilinear distance d read at
// (x, y): 0 for d <= 0, radius for d >= radius, else sqrt((2 radius - d) d).
double DomeHeight(const float* values, int32_t width, int32_t height, double x, double y, double radius);

// Walks uphill on the smoothed field from (x, y), at most 24 steps, and
// returns a smoothed estimate of the ridge height it reaches; the estimate
// stops growing once the walk reaches a flat stretch.
double DistanceRidgeWalk(const RenderSettings& settings, double x, double y);
