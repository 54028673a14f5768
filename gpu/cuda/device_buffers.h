// Device buffers kept in a device state from frame to frame, the uploads of
// the smart render, and plain transfers. Every call goes through the driver
// table and reports failure by its return value (0 or null).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/device_state.h"

// The keep rule: a buffer of cap bytes serves a need of n while n <= cap <= 2n;
// otherwise it is replaced by one of exactly n bytes. A failed allocation
// leaves pointer and capacity 0.
// Frees the buffer through the table (when it has cuMemFree) and sets the
// pointer and the capacity (when given) to 0.
void ReleaseDeviceBuffer(uint64_t* pointer, uint64_t* capacity);
bool KeepsBuffer(uint64_t cap, uint64_t n);
int32_t EnsureDeviceBuffer(uint64_t* pointer, uint64_t* capacity, uint64_t n);
// A padded plane and the scratch of its blur, n bytes each (capacity shared):
// kept while n stays, both made anew when it changes. A failed allocation
// releases the plane and returns 0.
int32_t EnsurePlaneAndScratch(uint64_t* plane, uint64_t* scratch, uint64_t* capacity, uint64_t n);
int32_t EnsureEdtScratchBuffers(GpuDeviceState* state, int32_t width, int32_t height);
void CopyGlassBuffer(GpuDeviceState* state, uint64_t source, int32_t width, int32_t height);
int32_t KeepGlassCopy(GpuDeviceState* state, const void* unused, int32_t width, int32_t height,
                      int32_t also_normals);

// A float4 image of pitch x height pixels; the buffer gets 25% slack.
int32_t UploadFloat4Image(GpuDeviceState* state, const void* host, int32_t width, int32_t height,
                          int32_t pitch, uint64_t* out);
// Uploads unless the same host block (by address) is already in one of three
// slots; the device copy is then state->uploadCurrent.
int32_t UploadCached(GpuDeviceState* state, const void* host, uint64_t n);

// The process-wide host staging buffer, page-locked when the driver gives it;
// reused while n <= capacity <= 4n.
void* EnsurePinnedStaging(GpuDeviceState* state, uint64_t n);
// Releases the staging buffer and the analysis reset template through the
// allocator that made them; called before the table changes back end.
void ReleasePinnedStaging();
// The state's analysis record: the shape analysis fills it and the caustics
// use it as their reduction scratch, so it is always made whole
// (kAnalysisRecordBytes). 1 when the state holds one.
int32_t EnsureAnalysisRecord(GpuDeviceState* state);
// The analysis record's reset image (kAnalysisRecordBytes) in page-locked
// memory, made on first use; null when the driver gives none, and then not
// tried again until the pinned blocks are released.
const void* AnalysisResetTemplate();
// The staging buffer's capacity and whether it is page-locked, for tests and
// diagnostics.
uint64_t PinnedStagingBytes();
bool PinnedStagingIsPageLocked();

int32_t DeviceZero(uint64_t pointer, uint64_t n);
int32_t DeviceToHost(uint64_t pointer, void* host, uint64_t n);
// Copies a rectangle of float4 pixels row by row; pitches in pixels.
int32_t CopyDeviceRect(uint64_t destination, int32_t destination_pitch, int32_t destination_x,
                       int32_t destination_y, uint64_t source, int32_t source_pitch, int32_t source_x,
                       int32_t source_y, int32_t width, int32_t height);

void TrimEdtScratch(GpuDeviceState* state);
void FreeSuperSampleBuffers(GpuDeviceState* state);
