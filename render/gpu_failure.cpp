/*
 * Deals with a frame that ended without a GPU result. RunGpuFailurePath fetches the CUDA error if
 * the frame was a CUDA one, turns it into a text with a key, and shows it only when the key
 * differs from the last one stored. It then copies the recorded glass buffer to the output on the
 * device, clipped to the part both images share. The last key is process-wide state, held in an
 * atomic because frames may run on several threads.
 */
#include "render/gpu_failure.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/gpu_log.h"

namespace {

// The key of the last failure; a successful frame does not reset it.
std::atomic<int32_t> g_lastGpuMessageKey{-1};

// Code 0, used when no failure is recorded, falls through to the general advice.
const char* CudaHint(int32_t code) {
    switch (code) {
        case 218:
        case 222: return "The NVIDIA driver rejected the kernel (PTX too new). Please update the driver.";
        case 209: return "This GPU is older than the shipped kernel requires (Turing / GTX 16xx or newer).";
        case 2: return "Out of GPU memory. Close other GPU apps or lower the preview resolution.";
        case 702:
            return "The GPU watchdog (TDR) stopped the kernel. Lower the resolution or use Mercury Software Only.";
        case 700:
        case 719:
        case 999: return "The CUDA context was lost. Vorel retries on the next frame.";
        default: return "Try toggling GPU acceleration, or set Mercury Software Only.";
    }
}

}  // namespace

// The key decides whether two messages count as the same. For CUDA it joins stage and code: stage
// 2 with code 209 gives 3002209. Codes that differ by a multiple of 1000 share a key within a
// stage.
GpuFailureMessage MakeGpuFailureMessage(A_long what_gpu, int32_t has_failure, int32_t stage, int32_t code) {
    GpuFailureMessage m{};
    if (what_gpu == PF_GPU_Framework_CUDA) {
        // Cleared before the text and the key are built, so leftover values cannot make one
        // condition look like several.
        if (has_failure == 0) stage = code = 0;
        std::snprintf(m.text, sizeof m.text, "Vorel: CUDA kernel unavailable (stage %d, CUDA error %d). %s",
                      static_cast<int>(stage), static_cast<int>(code), CudaHint(code));
        // Wrapping arithmetic: a hostile stage or code still gives some key.
        m.key = static_cast<int32_t>(3000000u + static_cast<uint32_t>(stage) * 1000u +
                                     static_cast<uint32_t>(code % 1000));
    } else {
        std::snprintf(m.text, sizeof m.text, "%s",
                      "Vorel: this frame rendered on the CPU (no supported GPU path for the current Mercury "
                      "setting).");
        m.key = static_cast<int32_t>(static_cast<uint32_t>(what_gpu) * 1000000u);
    }
    return m;
}

// Only the latest key is remembered, so failures A, B, A are shown three times, while A, A is
// shown once. The exchange is a single atomic step: of several threads bringing the same new key,
// one sees it change. It comes before the null test, so the key is stored even without an
// out_data.
bool ShowGpuFailureOnce(PF_OutData* out_data, const GpuFailureMessage& message) {
    if (g_lastGpuMessageKey.exchange(message.key) == message.key || out_data == nullptr) return false;
    // Stops one short of the text's size, leaving room for the terminator written after the copy.
    const size_t n = strnlen(message.text, sizeof message.text - 1);
    std::memcpy(out_data->return_msg, message.text, n);
    out_data->return_msg[n] = '\0';
    // Or-ed in, so flags set earlier for this frame survive.
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    return true;
}

// The offset is the glass's position in the output. With offset -30, a glass 100 wide and an
// output 50 wide, the source starts at 30, the destination at 0, and min(70, 50) = 50 columns are
// copied.
PassthroughRect PassthroughOverlap(int32_t offset_x, int32_t offset_y, int32_t glass_width, int32_t glass_height,
                                   int32_t output_width, int32_t output_height) {
    // In 64 bits: an offset near the ends of the range must not wrap.
    const int64_t ox = offset_x, oy = offset_y;
    // A positive offset moves the start in the output; a negative one skips that many glass
    // pixels. On each axis at most one of the two is non-zero.
    const int64_t dx = std::max<int64_t>(ox, 0), dy = std::max<int64_t>(oy, 0);
    const int64_t sx = std::max<int64_t>(-ox, 0), sy = std::max<int64_t>(-oy, 0);
    const int64_t w = std::min<int64_t>(glass_width - sx, output_width - dx);
    const int64_t h = std::min<int64_t>(glass_height - sy, output_height - dy);
    // Images that miss each other give an all-zero rectangle, which the caller takes as nothing to
    // copy.
    if (w <= 0 || h <= 0) return PassthroughRect{0, 0, 0, 0, 0, 0};
    // Inside both images, so every value fits.
    return PassthroughRect{static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(sx),
                           static_cast<int32_t>(sy), static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

bool RunGpuFailurePath(PF_OutData* out_data, A_long what_gpu, const GpuPassthrough& recorded,
                       const PF_EffectWorld* glass, const PF_EffectWorld* output, int32_t glass_offset_x,
                       int32_t glass_offset_y) {
    int32_t stage = 0, code = 0;
    const int32_t failed = what_gpu == PF_GPU_Framework_CUDA ? GetCudaError(&stage, &code) : 0;
    // The message does not wait for the copy, and the return value tells only whether it was
    // shown; the copy's result goes to the log.
    const bool shown = ShowGpuFailureOnce(out_data, MakeGpuFailureMessage(what_gpu, failed, stage, code));
    int copied = 0;
    // The copy runs through the table only while it holds the frame's own
    // back end: a CUDA frame's pointers mean nothing to the Direct3D 12 heap.
    const bool bound = (what_gpu == PF_GPU_Framework_CUDA && IsDxBackend() == 0) ||
                       (what_gpu == PF_GPU_Framework_DIRECTX && IsDxBackend() != 0);
    if (recorded.glass != 0 && recorded.output != 0 && bound && glass != nullptr && output != nullptr) {
        const PassthroughRect r = PassthroughOverlap(glass_offset_x, glass_offset_y, glass->width, glass->height,
                                                     output->width, output->height);
        // Dividing rowbytes by 16 turns the output pitch into pixels of four floats: 30720 bytes
        // are 1920 pixels.
        if (r.width > 0 && r.height > 0)
            copied = CopyDeviceRect(recorded.output, output->rowbytes / 16, r.destX, r.destY, recorded.glass,
                                    recorded.glassPitch, r.srcX, r.srcY, r.width, r.height);
    }
    // Logged on every call; a copied value of 0 also covers a copy that was skipped.
    GpuLog("GPU fallback passthrough", copied, static_cast<int>(what_gpu));
    return shown;
}
