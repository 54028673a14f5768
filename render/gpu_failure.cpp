#include "render/gpu_failure.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "gpu/cuda/driver_table.h"
#include "gpu/gpu_log.h"

namespace {

// The key of the last failure; a successful frame does not reset it.
std::atomic<int32_t> g_lastGpuMessageKey{-1};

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

GpuFailureMessage MakeGpuFailureMessage(A_long what_gpu, int32_t has_failure, int32_t stage, int32_t code) {
    GpuFailureMessage m{};
    if (what_gpu == PF_GPU_Framework_CUDA) {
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

bool ShowGpuFailureOnce(PF_OutData* out_data, const GpuFailureMessage& message) {
    if (g_lastGpuMessageKey.exchange(message.key) == message.key || out_data == nullptr) return false;
    const size_t n = strnlen(message.text, sizeof message.text - 1);
    std::memcpy(out_data->return_msg, message.text, n);
    out_data->return_msg[n] = '\0';
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    return true;
}

bool RunGpuFailurePath(PF_OutData* out_data, A_long what_gpu) {
    int32_t stage = 0, code = 0;
    const int32_t failed = what_gpu == PF_GPU_Framework_CUDA ? GetCudaError(&stage, &code) : 0;
    const bool shown = ShowGpuFailureOnce(out_data, MakeGpuFailureMessage(what_gpu, failed, stage, code));
    GpuLog("fallback passthrough", 0, static_cast<int>(what_gpu));
    return shown;
}
