// The glass shape measured on the device before the distance field is built:
// one reduction into the analysis record (gpu/kernels/analysis_record.h), read
// back into a summary. The glass is measured as it is: like the processor's
// field, the device's reads its alpha above half coverage as inside, so a
// glass of partial alpha (cut from a photo, alpha under 1 everywhere) is the
// same glass on both roads.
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
// record back into summary at once (ReadAnalysis); otherwise summary is
// not used. 1 on success, 0 on a missing precondition or a failed step.
int32_t LaunchAnalyze(GpuDeviceState* state, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                      AnalysisSummary* summary, int32_t defer, float theta, float cx, float cy, int32_t bx0,
                      int32_t by0, int32_t bx1, int32_t by1);

// Waits for the stream and reads the record into summary; 0 when it cannot be
// read.
int32_t ReadAnalysis(GpuDeviceState* state, CUstream stream, AnalysisSummary* summary);

// Copies the 64 cell sums of the record into cells (after ReadAnalysis has
// waited for the stream).
int32_t ReadAnalysisExtra(GpuDeviceState* state, float* cells);
