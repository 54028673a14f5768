// A glass that fills its whole buffer is a window into a larger glass: its
// distance field is nearly flat, so it is replaced by an elliptic dome.
#pragma once

#include <cstdint>

#include "common/render_settings.h"

// Rewrites field (width x height) as an elliptic dome and sets *maxD to its
// height when the coverage reaches the threshold (a negative coverage skips
// that test) and *maxD is below 2 % of the smaller side. Returns 1 when the
// field was rewritten, else 0 with field and *maxD untouched.
int32_t domeSynth(const RenderSettings* settings, float* field, int32_t width, int32_t height, double scale,
                  double coverage, float* maxD);

// The coverage threshold: 0.95, or 0 when "Vorel_OldSynth.txt" existed in the
// temp folder at the first call. Fixed for the life of the library.
double DomeSynthCoverageThreshold();
