// The glass shape measured on the device before the distance field is built:
// one reduction into the analysis record (gpu/kernels/analysis_record.h), read
// back into a summary, and the glass alpha threshold chosen from its coverage
// histogram.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// What the host keeps of the record: the sums as they are, and the extents in
// pixels (all four 0 when no pixel counted).
struct AnalysisSummary {
    float coverageAll;                     // sum of coverage over all pixels
    float coverage, momentX, momentY;      // over pixels above 0.05: sum a, a x, a y
    float uMin, uMax, vMin, vMax;          // in the turned frame
    float xMin, xMax, yMin, yMax;          // along the axes, partial pixels by their coverage
};

// Measures the float4 glass (w x h, pitch in pixels) into the state's record:
// the frame turned by theta (radians) about (cx, cy), and the 64 cells of the
// box (bx0, by0)-(bx1, by1) when it is not empty. With defer 0 it reads the
// record back into summary at once (ReadAnalysisAndOtsu); otherwise summary is
// not used. 1 on success, 0 on a missing precondition or a failed step.
int32_t LaunchAnalyze(GpuDeviceState* state, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                      AnalysisSummary* summary, int32_t defer, float theta, float cx, float cy, int32_t bx0,
                      int32_t by0, int32_t bx1, int32_t by1);

// Waits for the stream, reads the record into summary and sets the state's
// alpha threshold: 0.5, or what the histogram's Otsu split calls for. 0 only
// when the record cannot be read; an unreadable histogram leaves 0.5.
int32_t ReadAnalysisAndOtsu(GpuDeviceState* state, CUstream stream, AnalysisSummary* summary);

// Copies the 64 cell sums of the record into cells (after ReadAnalysisAndOtsu
// has waited for the stream).
int32_t ReadAnalysisExtra(GpuDeviceState* state, float* cells);

// The threshold rule over a 16-bin coverage histogram (bin k holds coverage
// in [k/16, (k+1)/16)). Below the rule's evidence (100 pixels or fewer, or at
// most a quarter of them in bins 8 to 14) it keeps 0.5 and says it did not
// apply. Otherwise the Otsu split k gives otsu = (k + 1)/16 with the lower
// class's mean and weight; a split at 0.55 or above, or a lower class that is
// dark (mean 0.35 or more) and holds a quarter of the pixels, raises the
// threshold, never outside [0.5, 0.9].
struct AlphaThresholdChoice {
    bool applied;        // the histogram qualified and a split was found
    double total, mid;   // all pixels, pixels in bins 8 to 14
    double otsu;         // upper edge of the split bin
    double lowerMean;    // mean coverage of the lower class
    double lowerWeight;  // pixels in the lower class
    float threshold;
};
AlphaThresholdChoice ChooseAlphaThreshold(const float histogram[16]);
