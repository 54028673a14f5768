/*
 * Keeps the GPU memory of a device state alive between frames and moves data to, from and within
 * it. The Ensure functions for device memory reuse a buffer while its size suits the need and
 * otherwise free it and allocate another, so a pointer taken earlier may be stale after such a
 * call and the old contents are gone. Two host blocks, the staging buffer and the analysis reset
 * template, are shared by the whole process and released together. Driver entries are tested for
 * null before they are called.
 */
#include "gpu/cuda/device_buffers.h"

#include <cstdlib>
#include <cstring>

#include "gpu/cuda/driver_table.h"
#include "gpu/kernels/analysis_record.h"

namespace {

const CudaDriverTable& T() { return g_cudaTable; }

// A new buffer of exactly n bytes in place of what the slot holds.
bool Reallocate(uint64_t* pointer, uint64_t* capacity, uint64_t n) {
    // The old buffer goes first, so the two never take up device memory together; if the
    // allocation then fails, the slot is empty instead of holding the old buffer.
    ReleaseDeviceBuffer(pointer, capacity);
    CUdeviceptr made = 0;
    if (T().cuMemAlloc == nullptr || T().cuMemAlloc(&made, n) != CUDA_SUCCESS || made == 0) return false;
    *pointer = made;
    *capacity = n;
    return true;
}

// pageLocked records which allocator made the block, since malloc memory must go to free and
// driver memory to cuMemFreeHost.
struct PinnedStaging {
    void* pointer;
    uint64_t bytes;
    bool pageLocked;
};
PinnedStaging g_pinnedStaging{};

// The analysis reset template: 0 not tried, 1 ready, -1 not available.
void* g_analysisTemplate = nullptr;
int32_t g_analysisTemplateState = 0;

// State 0 lets the next AnalysisResetTemplate call try again, even after an earlier refusal.
void ReleaseAnalysisTemplate() {
    if (g_analysisTemplate != nullptr && T().cuMemFreeHost != nullptr) T().cuMemFreeHost(g_analysisTemplate);
    g_analysisTemplate = nullptr;
    g_analysisTemplateState = 0;
}

// Four bytes per pixel; both sides are widened first so that the product is formed in 64 bits.
// 1920 x 1080 gives 8,294,400.
uint64_t PlaneBytes(int32_t width, int32_t height) {
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
}

}  // namespace

void ReleaseDeviceBuffer(uint64_t* pointer, uint64_t* capacity) {
    if (*pointer != 0 && T().cuMemFree != nullptr) T().cuMemFree(*pointer);
    *pointer = 0;
    if (capacity != nullptr) *capacity = 0;
}

// n <= cap <= factor * n, without forming factor * n.
bool InBand(uint64_t cap, uint64_t n, uint64_t factor) {
    // The second test compares cap / factor, rounded up, with n, since factor * n could overflow.
    // With cap 10 and factor 4 the quotient is 3: n = 3 passes (12 covers 10) and n = 2 fails (8
    // does not).
    return n <= cap && cap / factor + (cap % factor != 0 ? 1 : 0) <= n;
}

bool KeepsBuffer(uint64_t cap, uint64_t n) { return InBand(cap, n, 2); }

int32_t EnsureDeviceBuffer(uint64_t* pointer, uint64_t* capacity, uint64_t n) {
    // With a capacity of 100, needs from 50 to 100 keep the buffer, while 49 or 101 replace it.
    if (*pointer != 0 && KeepsBuffer(*capacity, n)) return 1;
    return Reallocate(pointer, capacity, n) ? 1 : 0;
}

int32_t EnsurePlaneAndScratch(uint64_t* plane, uint64_t* scratch, uint64_t* capacity, uint64_t n) {
    // The size must match exactly here; the slack that KeepsBuffer allows does not apply.
    if ((*plane != 0 || *scratch != 0) && n != *capacity) {
        ReleaseDeviceBuffer(plane, capacity);
        ReleaseDeviceBuffer(scratch, nullptr);
    }
    for (uint64_t* p : {plane, scratch}) {
        if (*p != 0) continue;
        CUdeviceptr made = 0;
        if (T().cuMemAlloc == nullptr || T().cuMemAlloc(&made, n) != CUDA_SUCCESS || made == 0) {
            // The capacity drops to 0 with the plane, so a scratch that is still held fails the
            // size test of the next call with a nonzero n and is released there.
            ReleaseDeviceBuffer(plane, capacity);
            return 0;
        }
        *p = made;
    }
    *capacity = n;
    return 1;
}

int32_t EnsureAnalysisRecord(GpuDeviceState* s) {
    if (s == nullptr) return 0;
    // Any larger record will do; the upper limit of the keep rule is not applied.
    if (s->analysisBuffer != 0 && s->analysisBytes >= kAnalysisRecordBytes) return 1;
    ReleaseDeviceBuffer(&s->analysisBuffer, &s->analysisBytes);
    return EnsureDeviceBuffer(&s->analysisBuffer, &s->analysisBytes, kAnalysisRecordBytes);
}

int32_t EnsureEdtScratchBuffers(GpuDeviceState* s, int32_t width, int32_t height) {
    if (s == nullptr || T().cuMemAlloc == nullptr || width <= 0 || height <= 0) return 0;
    const uint64_t n = PlaneBytes(width, height);
    return EnsureDeviceBuffer(&s->fieldBuffer, &s->fieldBytes, n) != 0 &&
                   EnsureDeviceBuffer(&s->edtScratch, &s->edtScratchBytes, n) != 0
               ? 1
               : 0;
}

void CopyGlassBuffer(GpuDeviceState* s, uint64_t source, int32_t width, int32_t height) {
    if (s == nullptr || source == 0 || T().cuMemcpyDtoD == nullptr || T().cuMemAlloc == nullptr || width <= 0 ||
        height <= 0)
        return;
    const uint64_t n = PlaneBytes(width, height);
    if (EnsureDeviceBuffer(&s->fieldCopy, &s->fieldCopyBytes, n) == 0) return;
    T().cuMemcpyDtoD(s->fieldCopy, source, n);
}

int32_t KeepGlassCopy(GpuDeviceState* s, const void*, int32_t width, int32_t height, int32_t also_normals) {
    if (s == nullptr || width <= 0 || height <= 0 || s->fieldBuffer == 0 || T().cuMemcpyDtoD == nullptr) return 0;
    const uint64_t n = PlaneBytes(width, height);
    if (EnsureDeviceBuffer(&s->keptField, &s->keptFieldBytes, n) == 0 ||
        T().cuMemcpyDtoD(s->keptField, s->fieldBuffer, n) != CUDA_SUCCESS)
        return 0;
    // The size is noted only after the copy has succeeded, and a fresh copy starts with no shift.
    s->keptW = width;
    s->keptH = height;
    s->keptShiftX = s->keptShiftY = 0.0;
    // The normals are two floats per pixel, hence twice the bytes of the field.
    if (also_normals != 0 && s->gradNormals != 0 &&
        EnsureDeviceBuffer(&s->keptField2, &s->keptField2Bytes, 2 * n) != 0)
        T().cuMemcpyDtoD(s->keptField2, s->gradNormals, 2 * n);  // the normals are optional
    return 1;
}

int32_t UploadFloat4Image(GpuDeviceState* s, const void* host, int32_t width, int32_t height, int32_t pitch,
                          uint64_t* out) {
    if (g_cudaReady.load() != 1 || T().cuMemAlloc == nullptr || T().cuMemcpyHtoD == nullptr || s == nullptr ||
        host == nullptr || out == nullptr || width <= 0 || height <= 0 || pitch < width)
        return 0;
    // A float4 takes 16 bytes, and the padding between width and pitch is sent along, so the
    // device copy has the host's pitch.
    const uint64_t f = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height) * 16u;
    if (s->imageUpload == 0 || !KeepsBuffer(s->imageUploadBytes, f)) {
        // A need of 1000 bytes gets 1250, which then serves needs from 625 to 1250 without a new
        // allocation.
        if (!Reallocate(&s->imageUpload, &s->imageUploadBytes, f + f / 4)) return 0;
    }
    if (T().cuMemcpyHtoD(s->imageUpload, host, f) != CUDA_SUCCESS) return 0;
    *out = s->imageUpload;
    return 1;
}

int32_t UploadCached(GpuDeviceState* s, const void* host, uint64_t n) {
    if (g_cudaReady.load() != 1 || T().cuMemAlloc == nullptr || T().cuMemcpyHtoD == nullptr || s == nullptr ||
        host == nullptr || n == 0)
        return 0;
    if (s->uploadCurrentValid == 1 && s->uploadCurrent != 0 && host == s->uploadCurrentHost) return 1;
    auto make_current = [&](int slot) {
        s->uploadCurrent = s->uploadSlots[slot];
        s->uploadCurrentHost = host;
        s->uploadCurrentValid = 1;
    };
    for (int i = 0; i < 3; ++i) {
        if (s->uploadSlotHosts[i] == host && s->uploadSlots[i] != 0) {
            make_current(i);
            return 1;
        }
    }
    // The first empty slot is taken; when all three are full, slot 0 is the one replaced and the
    // other two stay.
    int slot = 0;
    while (slot < 3 && s->uploadSlots[slot] != 0) ++slot;
    if (slot == 3) slot = 0;
    // The slot's old contents are about to go: nothing may still name them.
    if (s->uploadSlots[slot] != 0 && s->uploadCurrent == s->uploadSlots[slot]) {
        s->uploadCurrent = 0;
        s->uploadCurrentValid = 0;
        s->uploadCurrentHost = nullptr;
    }
    // The address is cleared before the copy and set again only once it has succeeded, so a failed
    // upload cannot be found later as a hit.
    s->uploadSlotHosts[slot] = nullptr;
    // A reused slot smaller than the upload is made anew: copying n bytes
    // into it would write past its end.
    if (s->uploadSlots[slot] != 0 && s->uploadSlotBytes[slot] < n)
        ReleaseDeviceBuffer(&s->uploadSlots[slot], &s->uploadSlotBytes[slot]);
    if (s->uploadSlots[slot] == 0 && !Reallocate(&s->uploadSlots[slot], &s->uploadSlotBytes[slot], n)) return 0;
    if (T().cuMemcpyHtoD(s->uploadSlots[slot], host, n) != CUDA_SUCCESS) return 0;
    s->uploadSlotHosts[slot] = host;
    make_current(slot);
    return 1;
}

void ReleasePinnedStaging() {
    // EnsurePinnedStaging comes through here as well when it replaces its block, so the template
    // is then built again on its next use.
    ReleaseAnalysisTemplate();
    PinnedStaging& p = g_pinnedStaging;
    if (p.pointer != nullptr) {
        if (!p.pageLocked)
            std::free(p.pointer);
        else if (T().cuMemFreeHost != nullptr)
            T().cuMemFreeHost(p.pointer);
        // Page-locked memory without the entry that frees it is left to the
        // driver, which takes it back with the context.
    }
    p = PinnedStaging{};
}

void* EnsurePinnedStaging(GpuDeviceState*, uint64_t n) {
    if (n == 0) return nullptr;
    PinnedStaging& p = g_pinnedStaging;
    if (p.pointer != nullptr && InBand(p.bytes, n, 4))
        return p.pointer;
    ReleasePinnedStaging();
    // The slack lets the need grow a little without a new block: 1000 bytes get 1250, kept for
    // needs from 313 to 1250.
    const uint64_t size = n + n / 4;
    void* made = nullptr;
    // When the driver gives no page-locked memory the block comes from malloc, so callers can
    // still stage their data.
    if (g_cudaReady.load() == 1 && T().cuMemAllocHost != nullptr && T().cuMemAllocHost(&made, size) == CUDA_SUCCESS &&
        made != nullptr) {
        p.pageLocked = true;
    } else {
        made = std::malloc(size);
        p.pageLocked = false;
    }
    if (made == nullptr) return nullptr;
    p.pointer = made;
    p.bytes = size;
    return made;
}

const void* AnalysisResetTemplate() {
    if (g_analysisTemplateState == 0) {
        void* made = nullptr;
        // The asynchronous copy is required too, because ResetRecord uses the template as the
        // source of such a copy.
        if (g_cudaReady.load() == 1 && T().cuMemAllocHost != nullptr && T().cuMemcpyHtoDAsync != nullptr &&
            T().cuMemAllocHost(&made, kAnalysisRecordBytes) == CUDA_SUCCESS && made != nullptr) {
            std::memset(made, 0, kAnalysisRecordBytes);
            int32_t extents[8];
            for (int k = 0; k < 8; ++k) extents[k] = AnalysisExtentReset(k);
            std::memcpy(static_cast<char*>(made) + 4 * kAnalysisExtentWord, extents, sizeof extents);
            g_analysisTemplate = made;
            g_analysisTemplateState = 1;
        } else {
            g_analysisTemplateState = -1;
        }
    }
    return g_analysisTemplateState == 1 ? g_analysisTemplate : nullptr;
}

uint64_t PinnedStagingBytes() { return g_pinnedStaging.bytes; }
bool PinnedStagingIsPageLocked() { return g_pinnedStaging.pageLocked; }

int32_t DeviceZero(uint64_t pointer, uint64_t n) {
    if (g_cudaReady.load() != 1 || T().cuMemsetD8 == nullptr || pointer == 0 || n == 0) return 0;
    return T().cuMemsetD8(pointer, 0, n) == CUDA_SUCCESS ? 1 : 0;
}

int32_t DeviceToHost(uint64_t pointer, void* host, uint64_t n) {
    if (g_cudaReady.load() != 1 || T().cuMemcpyDtoH == nullptr || pointer == 0 || host == nullptr || n == 0)
        return 0;
    return T().cuMemcpyDtoH(host, pointer, n) == CUDA_SUCCESS ? 1 : 0;
}

int32_t CopyDeviceRect(uint64_t destination, int32_t destination_pitch, int32_t destination_x,
                       int32_t destination_y, uint64_t source, int32_t source_pitch, int32_t source_x,
                       int32_t source_y, int32_t width, int32_t height) {
    if (g_cudaReady.load() != 1 || T().cuMemcpyDtoD == nullptr || destination == 0 || source == 0 || width <= 0 ||
        height <= 0 || destination_pitch <= 0 || source_pitch <= 0 || destination_x < 0 || destination_y < 0 ||
        source_x < 0 || source_y < 0)
        return 0;
    const uint64_t row_bytes = static_cast<uint64_t>(width) * 16u;
    for (int32_t r = 0; r < height; ++r) {
        // Offsets are counted in pixels and then scaled by 16 bytes: with pitch 100, row 2 and x 3
        // it is pixel 203, byte 3248.
        const uint64_t from = source + 16u * (static_cast<uint64_t>(source_pitch) *
                                                  static_cast<uint64_t>(source_y + r) +
                                              static_cast<uint64_t>(source_x));
        const uint64_t to = destination + 16u * (static_cast<uint64_t>(destination_pitch) *
                                                     static_cast<uint64_t>(destination_y + r) +
                                                 static_cast<uint64_t>(destination_x));
        // A failure stops at this row; the rows before it stay copied.
        if (T().cuMemcpyDtoD(to, from, row_bytes) != CUDA_SUCCESS) return 0;
    }
    return 1;
}

void TrimEdtScratch(GpuDeviceState* s) {
    if (s == nullptr) return;
    ReleaseDeviceBuffer(&s->edtGMemScratch, &s->edtGMemBytes);
    ReleaseDeviceBuffer(&s->edtBandBuffer, &s->edtBandBytes);
}

// Calling this again does nothing more, since released pointers are 0 and are skipped.
void FreeSuperSampleBuffers(GpuDeviceState* s) {
    if (s == nullptr) return;
    ReleaseDeviceBuffer(&s->ssBufferA, &s->ssBufferABytes);
    ReleaseDeviceBuffer(&s->ssBufferB, &s->ssBufferBBytes);
}
