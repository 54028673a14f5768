// The field's developer switches: the old-mask switch, which brings back the
// border decision without the inner-line test, and the dump of the padded
// pipeline's input and output.
#include <atomic>
#include <cstdio>
#include <vector>

#include "gpu/cuda/driver_table.h"
#include "gpu/field/edt_dump.h"
#include "gpu/field/edt_field.h"
#include "gpu/host_log.h"
#include "shell/diagnostics.h"
#include "shell/diagnostics_files.h"

namespace {

// Both switches are marker files in the temp folder, looked up on some calls only and held in
// atomics between looks. The old-mask switch follows its marker on and off, while the dump switch
// stays on for the process once it has been seen. EdtDumpInput claims a dump number and returns
// it. EdtDumpOutput needs that same number, so the alpha and dome images of one field pair up, and
// -1 makes it do nothing.
constexpr long long kOldMaskMaxBytes = 15;
constexpr int kOldMaskLookEvery = 8;
constexpr int kOldMaskStateLines = 4;
constexpr long long kDumpMarkerMaxBytes = 15;
constexpr int kDumpLookEvery = 64;
constexpr int kMaxDumps = 6;

std::atomic<int> g_oldMaskCalls{0};
std::atomic<int> g_oldMaskOn{0};
std::atomic<int> g_oldMaskStateLines{0};

std::atomic<int> g_dumpCalls{0};
std::atomic<bool> g_dumpOn{false};
std::atomic<int> g_dumpsTaken{0};

// Appends "OLDMASK=<on>" to the state file for the first calls of the process.
void NoteOldMaskState(int on) {
    int before = 0;
    if (!TakeCountedSlot(&g_oldMaskStateLines, kOldMaskStateLines, &before)) return;
    // Through the system's file calls: the temp path is a Windows path.
    char path[kDiagPathCapacity];
    if (!TempFilePath("Vorel_OldMask_State.txt", path, sizeof path)) return;
    char line[32];
    // With on being 0 or 1 the text is 10 characters, so n never exceeds the buffer.
    const int n = std::snprintf(line, sizeof line, "OLDMASK=%d\n", on);
    WriteDiagFile(path, DiagWrite::kAppend, line, static_cast<size_t>(n));
}

bool DumpSwitchOn() {
    if (g_dumpOn.load()) return true;
    const int call = g_dumpCalls.fetch_add(1);
    // Looks on calls 0, 64, 128 and so on, so a marker created after call 0 is noticed at call 64.
    if (call % kDumpLookEvery != 0) return false;
    const long long size = TempMarkerSize("Vorel_EdtDump_On.txt");
    // An empty marker counts as on and so does one of 15 bytes, but 16 bytes or a negative size
    // leaves the dump off.
    if (size < 0 || size > kDumpMarkerMaxBytes) return false;
    g_dumpOn.store(true);
    return true;
}

bool Download(uint64_t pointer, void* host, uint64_t bytes) {
    // A missing driver entry is treated like a failed copy, so callers have one failure case.
    return g_cudaTable.cuMemcpyDtoH != nullptr && g_cudaTable.cuMemcpyDtoH(host, pointer, bytes) == CUDA_SUCCESS;
}

}  // namespace

int32_t GpuOldMaskSwitch() {
    const int call = g_oldMaskCalls.fetch_add(1);
    int on = g_oldMaskOn.load();
    // Looks on calls 0, 1, 8, 16 and so on; calls between return the last stored answer, so
    // removing the marker takes effect at the next look.
    if (call < 2 || call % kOldMaskLookEvery == 0) {
        const long long size = TempMarkerSize("Vorel_OldMask.txt");
        on = size >= 0 && size <= kOldMaskMaxBytes ? 1 : 0;
        g_oldMaskOn.store(on);
    }
    NoteOldMaskState(on);
    return on;
}

void DumpEdtRaw(int32_t n, const char* tag, int32_t w, int32_t h, const void* data, uint64_t bytes) {
    if (tag == nullptr || data == nullptr) return;
    char name[160];
    // The data is written without a header, so the name carries the size needed to read it back,
    // as in Vorel_EdtDump_00_alpha_640x480.raw.
    std::snprintf(name, sizeof name, "Vorel_EdtDump_%02d_%s_%dx%d.raw", n, tag, w, h);
    char path[kDiagPathCapacity];
    if (!TempFilePath(name, path, sizeof path)) return;
    WriteDiagFile(path, DiagWrite::kStartAnew, static_cast<const char*>(data), static_cast<size_t>(bytes));
}

int32_t EdtDumpInput(uint64_t glass, int32_t w, int32_t h, int32_t pitch, float blurRadius, int32_t pad, int32_t n) {
    if (!DumpSwitchOn()) return -1;
    int before = 0;
    // Claimed only after the switch is on, so calls made while it is off use up none of the dumps.
    if (!TakeCountedSlot(&g_dumpsTaken, kMaxDumps, &before)) return -1;
    std::vector<float> pixels(static_cast<size_t>(pitch) * h * 4);
    // The slot stays spent when the copy fails, and the number is still returned so the output
    // half can run.
    if (!Download(glass, pixels.data(), pixels.size() * sizeof(float))) return before;
    std::vector<float> alpha(static_cast<size_t>(w) * h);
    double sum = 0.0;
    long seeds = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Source rows are pitch pixels of four floats apart, while alpha is packed to w. With
            // pitch 8 and w 5, pixel (2, 1) is read from float 43 and stored at 7.
            const float a = pixels[(static_cast<size_t>(y) * pitch + x) * 4 + 3];
            alpha[static_cast<size_t>(y) * w + x] = a;
            sum += a;
            seeds += a <= 0.5f ? 1 : 0;
        }
    }
    DumpEdtRaw(before, "alpha", w, h, alpha.data(), alpha.size() * sizeof(float));
    HostLog("EdtDump n=%d in: gw=%d gh=%d pitch=%d blurR=%.1f pad=%d ss=%d sumA=%.0f seeds(a<=0.5)=%ld glass=%llu", before,
            w, h, pitch, blurRadius, pad, n, sum, seeds, static_cast<unsigned long long>(glass));
    return before;
}

void EdtDumpOutput(int32_t number, uint64_t field, int32_t w, int32_t h, float maxD, uint32_t cut) {
    if (number < 0) return;
    std::vector<float> dome(static_cast<size_t>(w) * h);
    if (!Download(field, dome.data(), dome.size() * sizeof(float))) return;
    float domeMax = 0.0f;
    long far = 0;
    for (const float v : dome) {
        // Starts from 0, so a field without positive values reports 0.
        domeMax = v > domeMax ? v : domeMax;
        far += v > 100.0f ? 1 : 0;
    }
    DumpEdtRaw(number, "dome", w, h, dome.data(), dome.size() * sizeof(float));
    HostLog("EdtDump n=%d out: maxD=%.1f domeMax=%.1f n(>100px)=%ld cut=0x%X", number, maxD, domeMax, far, cut);
}
