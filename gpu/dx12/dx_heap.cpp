/*
 * Hands out ranges of one large GPU buffer as device pointers and moves bytes in, out and within
 * it. DxMemAlloc takes ranges from an offset-ordered free list, growing the buffer when none fits,
 * and DxMemFree merges them back. Uploads and imports are only recorded in the shared command list
 * and run at a later submit, while downloads and exports flush the list and wait, so they see all
 * work recorded before them. Copies inside the heap and fills are launched as kernels. The memory
 * entries take the lock; the internal helpers and DxCreateHeap rely on the caller holding it.
 */
#include "gpu/dx12/dx_heap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/dx12/dx_lock.h"
#include "gpu/dx12/dx_state.h"
#include "gpu/host_log.h"
#include "shell/diagnostics_files.h"

namespace {

// Serves both as the allocation granule and as the first usable offset, which keeps 0 free to mean
// null.
constexpr uint64_t kHeapAlignment = 256;
constexpr uint64_t kDefaultHeapMiB = 256;
constexpr uint64_t kMinHeapMiB = 64;
// Device pointers travel to the kernels as 32-bit element indices and byte
// counts: a heap above 2 GiB would alias offsets silently.
constexpr uint64_t kMaxHeapMiB = 2048;
constexpr uint64_t kMaxHeapBytes = kMaxHeapMiB * kMiB;
// The total of 4 GiB reported when the adapter gives no budget.
constexpr uint64_t kDefaultBudget = uint64_t{1} << 32;
// Reported free memory is limited to 1 GiB, however large the budget is.
constexpr uint64_t kFreeReportCap = uint64_t{1} << 30;

constexpr int kCudaSuccess = 0;
constexpr int kCudaInvalidValue = 1;
constexpr int kCudaOutOfMemory = 2;

// [offset, offset + bytes) lies within size, without overflow.
bool Within(uint64_t offset, uint64_t bytes, uint64_t size) { return offset <= size && bytes <= size - offset; }

// Records the failure and passes the result code through, so a caller can do both in its return
// statement.
int Fail(int32_t stage, HRESULT hr, const char* text, int code) {
    DxRecordError(stage, hr, text);
    return code;
}

// First fit over the free list, in offset order.
bool TakeFirstFit(uint64_t request, uint64_t* out) {
    DxBackendState& s = Dx();
    for (size_t i = 0; i < s.freeList.size(); ++i) {
        DxHeapRange& range = s.freeList[i];
        if (range.size < request) continue;
        // The start is saved before the range shrinks from the front, as the caller gets the old
        // offset. Taking 512 bytes from {256, 4096} returns 256 and leaves {768, 3584}.
        const uint64_t offset = range.offset;
        range.offset += request;
        range.size -= request;
        // An emptied range is removed, so the list holds no zero-sized entries; the reference to
        // it is not used after this.
        if (range.size == 0) s.freeList.erase(s.freeList.begin() + static_cast<std::ptrdiff_t>(i));
        s.usedList.push_back({offset, request});
        *out = offset;
        return true;
    }
    return false;
}

// Doubles the heap until it holds request more bytes, keeping every offset.
bool GrowHeap(uint64_t request) {
    DxBackendState& s = Dx();
    // With 256 MiB held and 300 MiB asked, the size goes 256, 512, 1024 and stops, as 1024 covers
    // 556. Free space in the old heap is not counted, so the added part alone can hold the
    // request.
    uint64_t grown = s.heapSize;
    while (grown < s.heapSize + request) grown *= 2;
    // Only doublings are tried, so a heap of 1100 MiB cannot grow at all: 2200 is over the limit.
    if (grown > kMaxHeapBytes) {
        DxLog("heap grow refused: %lluMB + %lluMB > 2048MB", static_cast<unsigned long long>(s.heapSize >> 20),
              static_cast<unsigned long long>(request >> 20));
        return false;
    }
    DxLog("heap grow %lluMB -> %lluMB", static_cast<unsigned long long>(s.heapSize >> 20),
          static_cast<unsigned long long>(grown >> 20));
    ID3D12Resource* bigger = DxCreateBuffer(grown, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                            D3D12_RESOURCE_STATE_COPY_DEST, "heap grow");
    if (bigger == nullptr) return false;
    if (!DxOpenList()) {
        bigger->Release();
        return false;
    }
    // Offsets stay valid because the old contents are copied to the same positions in the new
    // buffer.
    DxSetHeapState(D3D12_RESOURCE_STATE_COPY_SOURCE);
    s.list->CopyBufferRegion(bigger, 0, s.heap, 0, s.heapSize);
    DxTransition(bigger, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    if (!DxFlushAndWait()) {
        // The old heap stays; the new one goes once the queue is past the copy.
        DxDeferRelease(bigger);
        return false;
    }
    // The flush has finished the copy and all earlier work, so nothing on the queue uses the old
    // heap now and it can go at once.
    s.heap->Release();
    s.heap = bigger;
    s.heapState = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    // The new space starts at the old end, above every other range, so appending keeps the free
    // list in offset order.
    s.freeList.push_back({s.heapSize, grown - s.heapSize});
    s.heapSize = grown;
    return true;
}

// A recorded copy between the heap and another buffer, with the heap in the
// copy state for its duration.
void RecordHeapCopy(ID3D12Resource* other, uint64_t otherOffset, uint64_t heapOffset, uint64_t bytes,
                    bool intoHeap) {
    DxBackendState& s = Dx();
    // The list must be open already. The transition also makes the copy wait for earlier kernel
    // writes to the heap.
    DxSetHeapState(intoHeap ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE);
    if (intoHeap) {
        s.list->CopyBufferRegion(s.heap, heapOffset, other, otherOffset, bytes);
    } else {
        s.list->CopyBufferRegion(other, otherOffset, s.heap, heapOffset, bytes);
    }
    // Kernels access the heap as an unordered access view, so it is returned to that state
    // straight after the copy.
    DxSetHeapState(D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
}

// The pointer must really be an ID3D12Resource; for a buffer, Width is the size in bytes.
uint64_t HostBufferBytes(void* host_buffer) {
    return static_cast<ID3D12Resource*>(host_buffer)->GetDesc().Width;
}

}  // namespace

// A set value is always brought into range: 512 gives 512 MiB, 100000 gives 2048, and text without
// a number reads as 0 and gives 64.
uint64_t DxConfiguredHeapBytes() {
    std::string value;
    uint64_t mib = kDefaultHeapMiB;
    if (ReadEnvironmentValue("VOREL_DX_HEAP_MB", &value) && !value.empty()) {
        const long long asked = std::atoll(value.c_str());
        mib = static_cast<uint64_t>(std::clamp<long long>(asked, kMinHeapMiB, kMaxHeapMiB));
    }
    return mib * kMiB;
}

// Makes the heap on first use and again after DxReleaseHeap; an existing heap is left alone,
// whatever the configured size is now.
bool DxCreateHeap() {
    DxBackendState& s = Dx();
    if (s.heap != nullptr) return true;
    if (s.device == nullptr) return false;
    const uint64_t bytes = DxConfiguredHeapBytes();
    s.heap = DxCreateBuffer(bytes, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                            D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "heap");
    if (s.heap == nullptr) {
        s.heapSize = 0;
        return false;
    }
    s.heapSize = bytes;
    s.heapState = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    s.usedList.clear();
    // One free range covers everything except the first 256 bytes.
    s.freeList.assign(1, DxHeapRange{kHeapAlignment, bytes - kHeapAlignment});
    return true;
}

// A missing heap that cannot be made answers invalid value, while a request that finds no room
// answers out of memory.
int DxMemAlloc(uint64_t* out, size_t bytes) {
    DxLockScope lock;
    if (out == nullptr || !DxCreateHeap()) return kCudaInvalidValue;
    // Tested before the rounding below, which could otherwise overflow for a huge count.
    if (bytes > kMaxHeapBytes) return Fail(kDxStageMemory, E_OUTOFMEMORY, "cuMemAlloc", kCudaOutOfMemory);
    // Rounds up to whole granules: 1 becomes 256 and 257 becomes 512. A request for 0 bytes still
    // takes 256, so its pointer is unique and can be freed.
    const uint64_t request = bytes == 0 ? kHeapAlignment : (bytes + kHeapAlignment - 1) / kHeapAlignment * kHeapAlignment;
    if (TakeFirstFit(request, out)) return kCudaSuccess;
    // The second search is needed because growing only adds free space; it does not assign any.
    if (GrowHeap(request) && TakeFirstFit(request, out)) return kCudaSuccess;
    return Fail(kDxStageMemory, E_OUTOFMEMORY, "cuMemAlloc", kCudaOutOfMemory);
}

// Accepts only the exact start of a live allocation; null is allowed and does nothing. The range
// is reusable at once, as commands already recorded run before those of its next owner.
int DxMemFree(uint64_t pointer) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (pointer == 0) return kCudaSuccess;
    auto used = std::find_if(s.usedList.begin(), s.usedList.end(),
                             [pointer](const DxHeapRange& r) { return r.offset == pointer; });
    if (used == s.usedList.end()) {
        DxLog("cuMemFree: unknown ptr %llu", static_cast<unsigned long long>(pointer));
        return kCudaInvalidValue;
    }
    // Copied first, because erasing the entry invalidates the iterator.
    const DxHeapRange freed = *used;
    s.usedList.erase(used);
    // Inserting at the first higher offset keeps the order that both the merging and the first-fit
    // search rely on.
    auto at = std::find_if(s.freeList.begin(), s.freeList.end(),
                           [&freed](const DxHeapRange& r) { return r.offset >= freed.offset; });
    at = s.freeList.insert(at, freed);
    auto next = at + 1;
    // The following range is merged first, since erasing it leaves the iterator to this one valid.
    // Freeing {512, 512} between {256, 256} and {1024, 1024} gives {512, 1536} here and {256,
    // 1792} after the next step.
    if (next != s.freeList.end() && at->offset + at->size == next->offset) {
        at->size += next->size;
        s.freeList.erase(next);
    }
    if (at != s.freeList.begin()) {
        auto previous = at - 1;
        if (previous->offset + previous->size == at->offset) {
            previous->size += at->size;
            s.freeList.erase(at);
        }
    }
    return kCudaSuccess;
}

// Free memory is the budget less our own allocations, counted in rounded sizes. It is not the
// space left in the present heap, which can still grow.
int DxMemGetInfo(size_t* free_bytes, size_t* total_bytes) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    uint64_t used = 0;
    for (const DxHeapRange& r : s.usedList) used += r.size;
    uint64_t total = kDefaultBudget;
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    if (s.adapter != nullptr && SUCCEEDED(s.adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)) &&
        info.Budget != 0)
        total = info.Budget;
    const uint64_t available = used < total ? total - used : 0;
    // With a 6 GiB budget and 512 MiB used, 5.5 GiB are available but 1 GiB is reported; the total
    // is not capped.
    if (free_bytes != nullptr) *free_bytes = std::min(available, kFreeReportCap);
    if (total_bytes != nullptr) *total_bytes = total;
    return kCudaSuccess;
}

// Plain C heap memory, to be given back through DxMemFreeHost. A size of 0 asks for 1 byte, so
// that null can only mean failure.
int DxMemAllocHost(void** out, size_t bytes) {
    DxLockScope lock;
    if (out == nullptr) return kCudaInvalidValue;
    *out = std::malloc(bytes == 0 ? 1 : bytes);
    return *out == nullptr ? kCudaOutOfMemory : kCudaSuccess;
}

int DxMemFreeHost(void* pointer) {
    DxLockScope lock;
    std::free(pointer);
    return kCudaSuccess;
}

// Stages the bytes in an upload buffer and records the copy without submitting it. The source is
// read before the return, so the caller may reuse it at once.
int DxMemcpyHtoD(uint64_t dst, const void* src, size_t bytes) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (s.heap == nullptr || dst == 0 || src == nullptr) return kCudaInvalidValue;
    if (bytes == 0) return kCudaSuccess;
    if (!Within(dst, bytes, s.heapSize)) return Fail(kDxStageTransfer, E_INVALIDARG, "HtoD range", kCudaInvalidValue);
    ID3D12Resource* upload = DxCreateBuffer(bytes, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_GENERIC_READ, "HtoD upload");
    if (upload == nullptr) return kCudaInvalidValue;
    D3D12_RANGE none{0, 0};
    void* cpu = nullptr;
    if (FAILED(upload->Map(0, &none, &cpu))) {
        upload->Release();
        return Fail(kDxStageTransfer, E_FAIL, "HtoD map", kCudaInvalidValue);
    }
    std::memcpy(cpu, src, bytes);
    upload->Unmap(0, nullptr);
    if (!DxOpenList()) {
        upload->Release();
        return kCudaInvalidValue;
    }
    RecordHeapCopy(upload, 0, dst, bytes, true);
    // The recorded copy still needs the buffer, so its release waits for the submission that will
    // carry the copy.
    DxDeferRelease(upload);
    s.workPending = true;
    return kCudaSuccess;
}

// The stream is ignored: with a single command list, the order of calls is the order of execution.
int DxMemcpyHtoDAsync(uint64_t dst, const void* src, size_t bytes, CUstream) { return DxMemcpyHtoD(dst, src, bytes); }

// Records the copy behind all pending work, then submits and waits, so the result includes every
// kernel and upload issued before it.
int DxMemcpyDtoH(void* dst, uint64_t src, size_t bytes) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (s.heap == nullptr || dst == nullptr || src == 0) return kCudaInvalidValue;
    if (bytes == 0) return kCudaSuccess;
    if (!Within(src, bytes, s.heapSize)) return Fail(kDxStageTransfer, E_INVALIDARG, "DtoH range", kCudaInvalidValue);
    ID3D12Resource* readback = DxCreateBuffer(bytes, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_FLAG_NONE,
                                              D3D12_RESOURCE_STATE_COPY_DEST, "DtoH readback");
    if (readback == nullptr) return kCudaInvalidValue;
    if (!DxOpenList()) {
        readback->Release();
        return kCudaInvalidValue;
    }
    RecordHeapCopy(readback, 0, src, bytes, false);
    if (!DxFlushAndWait()) {
        // The copy may still run: the buffer goes once the queue is past it.
        DxDeferRelease(readback);
        return kCudaInvalidValue;
    }
    // Naming the range to be read makes sure the CPU sees what the GPU wrote there.
    D3D12_RANGE read{0, bytes};
    void* cpu = nullptr;
    if (FAILED(readback->Map(0, &read, &cpu))) {
        readback->Release();
        return Fail(kDxStageTransfer, E_FAIL, "DtoH map", kCudaInvalidValue);
    }
    std::memcpy(dst, cpu, bytes);
    // An empty written range tells the driver that the CPU changed nothing.
    D3D12_RANGE none{0, 0};
    readback->Unmap(0, &none);
    readback->Release();
    return kCudaSuccess;
}

// Runs the copy kernel, which works in 32-bit words, so both pointers and the count must be
// multiples of 4.
int DxMemcpyDtoD(uint64_t dst, uint64_t src, size_t bytes) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (s.heap == nullptr || dst == 0 || src == 0) return kCudaInvalidValue;
    if (bytes == 0) return kCudaSuccess;
    if (dst % 4 != 0 || src % 4 != 0 || bytes % 4 != 0)
        return Fail(kDxStageTransfer, E_INVALIDARG, "DtoD align", kCudaInvalidValue);
    if (!Within(dst, bytes, s.heapSize) || !Within(src, bytes, s.heapSize))
        return Fail(kDxStageTransfer, E_INVALIDARG, "DtoD range", kCudaInvalidValue);
    // The heap is at most 2 GiB, so word counts and indices stay within 536870912 and fit 32 bits.
    // Pointer 1024 becomes index 256.
    const auto words = static_cast<uint32_t>(bytes / 4);
    return DxLaunchHelper(s.copyKernel, words, static_cast<uint32_t>(dst / 4), static_cast<uint32_t>(src / 4), words)
               ? kCudaSuccess
               : kCudaInvalidValue;
}

int DxMemcpyDtoDAsync(uint64_t dst, uint64_t src, size_t bytes, CUstream) { return DxMemcpyDtoD(dst, src, bytes); }

// Fills through a kernel that writes 32-bit words, so the start must be a multiple of 4 while the
// count may be any number.
int DxMemsetD8(uint64_t dst, unsigned char value, size_t bytes) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (s.heap == nullptr || dst == 0) return kCudaInvalidValue;
    if (bytes == 0) return kCudaSuccess;
    if (dst % 4 != 0) return Fail(kDxStageTransfer, E_INVALIDARG, "memset align", kCudaInvalidValue);
    // Whole words: up to 3 bytes past the count are filled too, which stays
    // inside the 256-byte granules of the allocations.
    if (bytes > s.heapSize) return Fail(kDxStageTransfer, E_INVALIDARG, "memset range", kCudaInvalidValue);
    // A count of 5 gives 2 words, so 8 bytes are filled and 8 are range-checked. The test above
    // keeps the addition from overflowing.
    const uint64_t words = (uint64_t{bytes} + 3) / 4;
    if (!Within(dst, 4 * words, s.heapSize))
        return Fail(kDxStageTransfer, E_INVALIDARG, "memset range", kCudaInvalidValue);
    // Repeats the byte in all four places of the word: 0xAB gives 0xABABABAB.
    const uint32_t pattern = 0x01010101u * value;
    return DxLaunchHelper(s.fillKernel, static_cast<uint32_t>(words), static_cast<uint32_t>(dst / 4), pattern,
                          static_cast<uint32_t>(words))
               ? kCudaSuccess
               : kCudaInvalidValue;
}

// The copy is recorded, not awaited, so the host must keep its buffer alive until that work has
// finished. No barrier is recorded for that buffer, so it must arrive in a state that allows
// copying from it.
uint64_t DxImportFromHost(void* host_buffer, uint64_t bytes) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (host_buffer == nullptr || bytes == 0) return 0;
    if (bytes > HostBufferBytes(host_buffer)) {
        DxRecordError(kDxStageTransfer, E_INVALIDARG, "import range");
        return 0;
    }
    uint64_t pointer = 0;
    // DxMemAlloc takes the lock again on this thread, so the lock has to allow nesting. It may
    // also grow the heap, which flushes the list, so the copy is recorded only afterwards.
    if (DxMemAlloc(&pointer, bytes) != kCudaSuccess) return 0;
    if (!DxOpenList()) {
        // Without a list there is no copy, and the new range is returned so it is not lost to
        // later allocations.
        DxMemFree(pointer);
        return 0;
    }
    RecordHeapCopy(static_cast<ID3D12Resource*>(host_buffer), 0, pointer, bytes, true);
    s.workPending = true;
    return pointer;
}

// Answers 1 or 0, not a CUDA code, so success here is the opposite number to that of the entries
// above.
int DxExportToHost(uint64_t src, void* host_buffer, uint64_t bytes) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (src == 0 || host_buffer == nullptr || bytes == 0 || s.heap == nullptr) return 0;
    if (!Within(src, bytes, s.heapSize) || bytes > HostBufferBytes(host_buffer)) {
        DxRecordError(kDxStageTransfer, E_INVALIDARG, "export range");
        return 0;
    }
    if (!DxOpenList()) return 0;
    RecordHeapCopy(static_cast<ID3D12Resource*>(host_buffer), 0, src, bytes, false);
    // Waiting here lets the host read its buffer as soon as the call succeeds.
    return DxFlushAndWait() ? 1 : 0;
}
