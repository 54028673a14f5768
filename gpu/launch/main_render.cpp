/*
 * Renders one frame: it places the dome field on the device, prepares the planes derived from the
 * background, the dome and the glass, then launches the main kernel over the output and waits. The
 * order matters, because PlaceDome settles which field the caustics use and can mark older planes
 * stale, and a rebuilt shadow alpha does the same to the shadow plane. Results gather in
 * MainLaunchValues, where a zero pointer stands for a plane that was not made; such a gap does not
 * fail the frame. The kernel's parameter array points into that struct and into a copy of the
 * caller's record.
 */
#include "gpu/launch/main_render.h"

#include <atomic>
#include <type_traits>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/host_log.h"
#include "gpu/kernels/main_kernel_params.h"
#include "gpu/kernels/main_kernel_settings.h"
#include "gpu/launch/background_preblur.h"
#include "gpu/launch/caustics_plane.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/launch/lens_grid.h"
#include "gpu/launch/shadow_alpha.h"
#include "gpu/launch/shadow_plane.h"
#include "platform/win32.h"

namespace {

// Bits the launch always sets in the kernel mask.
constexpr int32_t kLaunchMaskBits = 0x30;

// The value types the letters pass: device pointers 64 bits, values 32.
template <char Letter>
using ParamType =
    std::conditional_t<Letter == 'i', int32_t, std::conditional_t<Letter == 'f', float, CUdeviceptr>>;

// The main kernel's parameters that do not come from the record: computed
// here, copied from the state, or fixed.
struct MainLaunchValues {
// One parameter list drives both this struct and the address array of the launch. Entries whose
// source is block live in GpuRenderArgs, so they expand to nothing here; the other three kinds
// become a member typed by their letter.
#define VOREL_VALUE_block(letter, name)
#define VOREL_VALUE_launch(letter, name) ParamType<letter[0]> name;
#define VOREL_VALUE_state(letter, name) ParamType<letter[0]> name;
#define VOREL_VALUE_constant(letter, name) ParamType<letter[0]> name;
#define VOREL_VALUE(position, letter, name, source) VOREL_VALUE_##source(letter, name)
    VOREL_MAIN_KERNEL_PARAMS(VOREL_VALUE)
#undef VOREL_VALUE
#undef VOREL_VALUE_block
#undef VOREL_VALUE_launch
#undef VOREL_VALUE_state
#undef VOREL_VALUE_constant
};

// These do not change between launches but still need storage, because the driver takes parameters
// by address.
void SetConstants(MainLaunchValues* v) {
    v->c197 = 0.0f;
    v->c198 = 0.0f;
    v->c199 = 4.0f;
    v->c200 = 0.0f;
    v->c201 = 1.5f;
    v->c202 = 0.0f;
    v->c203 = 0.25f;
    v->c204 = 0.0f;
    v->c205 = 0.0f;
    v->c206 = 0.0f;
    v->c207 = 1.0f;
}

// The launch-log throttle: 30 lines per ten-minute window of the tick count.
constexpr uint64_t kLogWindowMs = 600000;
constexpr int kLogWindowLines = 30;
std::atomic<uint64_t> g_logWindowStart{0};
std::atomic<int> g_logWindowLines{0};

// A count of 0 opens the first window. fetch_add returns the count before this call, so 0 to 29
// pass and the thirty-first call is refused, until a call more than 600000 ms after the window's
// start resets both values.
bool TakeLogLine() {
    const uint64_t now = GetTickCount64();
    if (g_logWindowLines.load() == 0 || now - g_logWindowStart.load() > kLogWindowMs) {
        g_logWindowStart.store(now);
        g_logWindowLines.store(0);
    }
    return g_logWindowLines.fetch_add(1) < kLogWindowLines;
}

// The mask is logged as the caller gave it, without the launch bits, and the line is written
// before the shadow plane and the main kernel are launched.
void LogLaunch(const GpuDeviceState& s, const GpuRenderArgs& a, const MainLaunchValues& v) {
    if (!TakeLogLine()) return;
    const GpuRenderCache& c = s.renderCache;
    HostLog("Launch gw=%d gh=%d out=%dx%d dome=%d domeW2=%d domeH2=%d inflate=%.1f mask=0x%X mode=%d ss=%.2f "
            "half=%.1f,%.1f lensGrid=%d cx=%.1f,%.1f ax=%.0f,%.0f,%.0f,%.0f axv=%d env=%d %dx%d bg=%d %dx%d",
            a.glassW, a.glassH, a.outW, a.outH, v.dome != 0 ? 1 : 0, v.domeW, v.domeH,
            static_cast<double>(v.domeInflate), static_cast<unsigned int>(a.mask), a.distortMode,
            static_cast<double>(a.pixelScale), static_cast<double>(a.halfW), static_cast<double>(a.halfH),
            v.lensGrid != 0 ? 1 : 0, static_cast<double>(a.shapeCx), static_cast<double>(a.shapeCy),
            static_cast<double>(c.shapeBox[0]), static_cast<double>(c.shapeBox[1]),
            static_cast<double>(c.shapeBox[2]), static_cast<double>(c.shapeBox[3]), c.analysisBoxValid,
            a.hasEnvironment, a.envW, a.envH, a.hasBackground, a.bgW, a.bgH);
}

// The dome: the field already on the device, or the processor's field
// brought up now. A new upload makes every plane built on the old field stale.
void PlaceDome(GpuDeviceState* s, const GpuRenderArgs& a, MainLaunchValues* v) {
    // These values stand when no field is usable, and also when the upload below fails.
    v->dome = 0;
    v->domeW = v->domeH = 0;
    v->domeInflate = 1.0f;
    const CudaDriverTable& t = g_cudaTable;
    // A field already on the device takes precedence over a host one, and the planes built on it
    // keep their validity.
    if (a.fieldOnGpu != 0 && s->fieldBuffer != 0 && a.fieldW > 0 && a.fieldH > 0) {
        v->dome = s->fieldBuffer;
    } else if (a.hostField != nullptr && a.fieldW > 0 && a.fieldH > 0 && t.cuMemAlloc != nullptr &&
               t.cuMemcpyHtoD != nullptr) {
        const uint64_t bytes = static_cast<uint64_t>(a.fieldW) * static_cast<uint64_t>(a.fieldH) * 4u;
        if (EnsureDeviceBuffer(&s->fieldBuffer, &s->fieldBytes, bytes) == 0 ||
            t.cuMemcpyHtoD(s->fieldBuffer, a.hostField, bytes) != CUDA_SUCCESS)
            return;
        v->dome = s->fieldBuffer;
        // BuildShadowAlpha hashes the generation into its key, so this step forces a new alpha
        // even when the size is unchanged.
        ++s->fieldGeneration;
        // Clearing causticsValid alone would not do, as BuildCaustics sets it again when the
        // stored inputs match. A stored size of 0 cannot match the positive size it requires.
        s->causticsValid = s->causticsW = s->causticsH = 0;
        s->localDepthValid = s->shadowValid = 0;
    }
    if (v->dome == 0) return;
    v->domeW = a.fieldW;
    v->domeH = a.fieldH;
    v->domeInflate = a.inflate;
}

int32_t Fail(CudaErrorStage stage, CUresult code) {
    SetCudaError(stage, code);
    return 0;
}

}  // namespace

int32_t LaunchLocalDepth(GpuDeviceState* s, CUstream, int32_t width, int32_t height, float, int32_t) {
    if (EnsureModule(s) == 0 || width <= 0 || height <= 0 || s->fieldBuffer == 0 ||
        g_cudaTable.cuLaunchKernel == nullptr || g_cudaTable.cuMemAlloc == nullptr)
        return 0;
    s->localDepthValid = 0;
    return 0;
}

int32_t LaunchMainRender(GpuDeviceState* s, CUstream stream, const GpuRenderArgs* args) {
    if (EnsureModule(s) == 0) return 0;
    if (args == nullptr) return Fail(kCudaStagePreconditions, 0);
    // A writable copy, because the parameter array holds plain void pointers to its fields.
    GpuRenderArgs a = *args;
    // Zeroed first, so a pointer that no later step fills, such as lensGrid, reaches the kernel as
    // 0.
    MainLaunchValues v{};
    SetConstants(&v);

    PlaceDome(s, a, &v);
    // The field copy is passed only with a dome in place and either an outline wider than 0.001 or
    // an edge refraction wider than 0.5.
    v.fieldCopy = v.dome != 0 && s->fieldCopy != 0 && (a.outlineWidth > 0.001f || a.edgeRefractionWidth > 0.5f)
                      ? s->fieldCopy
                      : 0;

    const PreblurLevels preblur = PreblurBackground(s, stream, a);
    v.preBlur = preblur.levels;
    v.preBlurBudget = preblur.budget;

    // An intensity of 0.001 or less skips the build altogether. The kernel gets the padded size
    // together with the pad, not the dome's size: a dome 200 wide with a pad of 16 is passed as
    // 232.
    if (v.dome != 0 && v.domeW > 0 && v.domeH > 0 && a.causticsIntensity > 0.001f &&
        BuildCaustics(s, stream, v.domeW, v.domeH, v.domeInflate, a.causticsSize, a.pixelScale) == 1 &&
        s->causticsValid != 0 && s->caustics != 0) {
        v.caustics = s->caustics;
        v.causticsW = s->causticsPadW;
        v.causticsH = s->causticsPadH;
        v.causticsPad = s->causticsPad;
    }

    if (v.dome != 0 && v.domeW > 0 && v.domeH > 0) LaunchLocalDepth(s, stream, v.domeW, v.domeH, v.domeInflate, 0);
    v.localDepth = 0;

    // The processor's shadow alpha where the processor makes one, planned from
    // the settings the kernels take back from their parameters. It takes the
    // kernels' coverage slot: their shading reads it, as the processor's does,
    // where an alpha pyramid would serve no read of the processor's.
    RenderSettings settings{};
    settings.glassWidth = a.glassW;
    settings.glassHeight = a.glassH;
    // The values are given by position, so their order must follow the fields of
    // ShadowKernelValues. The last one tells whether a dome is in place.
    const ShadowAlphaPlan plan = RestoreShadowSettings(
        ShadowKernelValues{a.thickness, a.shadowSpread, a.shadowDistance, a.lightAngle, a.qualityFactor,
                           a.pixelScale, a.dropShadow, a.causticsIntensity, a.smoothness, v.domeInflate,
                           v.dome != 0 && v.domeW > 0 && v.domeH > 0},
        &settings);
    // Has to come before LaunchShadowPlane, since a rebuild here clears shadowValid.
    if (plan.build && BuildShadowAlpha(s, stream, a.glass, a.glassW, a.glassH, a.glassPitch, plan) == 1) {
        v.shadowAlpha = s->shadowAlpha;
        v.shadowAlphaW = s->shadowAlphaW;
        v.shadowAlphaH = s->shadowAlphaH;
        v.shadowAlphaPad = s->shadowAlphaPad;
    }

    // Each launch consumes what the analysis set for it.
    s->lensGridCols = s->lensGridRows = 0;

    // No lens grid: neither kernel reads one (the local lens is the shape's
    // own ellipse, as the processor's), so the per-shape switch asks for none.
    v.lensGridCell = static_cast<float>(kLensGridCell);
    // Both counts were just set to 0, so the kernels get a null grid without columns or rows,
    // although the cell size is filled in.
    v.lensGridCols = s->lensGridCols;
    v.lensGridRows = s->lensGridRows;

    LogLaunch(*s, a, v);

    const ShadowPlaneInputs shadow{v.shadowAlpha, v.shadowAlphaW, v.shadowAlphaH, v.shadowAlphaPad,
                                   v.dome,        v.domeInflate, v.lensGrid,     v.lensGridCols,
                                   v.lensGridRows, v.lensGridCell};
    // Stays 1, not 0, beside a null shadowPlane when there is no plane.
    v.shadowPlaneW = 1;
    // A return of 1 is not enough by itself; the state must also mark the plane valid.
    if (LaunchShadowPlane(s, stream, &a, shadow) == 1 && s->shadowValid != 0) {
        v.shadowPlane = s->shadowPlane;
        v.shadowPlaneW = s->shadowW;
    }

    v.kernelMask = a.mask | kLaunchMaskBits;

    // Low quality halves the launched area, rounding up: 1921 x 1080 becomes 961 x 540, which is
    // 61 x 34 tiles. The addition is done in 64 bits so that INT32_MAX does not overflow. Only the
    // grid shrinks; outW and outH in the record stay as given.
    const bool half = a.hostLowQuality != 0;
    const int32_t width = half ? static_cast<int32_t>((static_cast<int64_t>(a.outW) + 1) / 2) : a.outW;
    const int32_t height = half ? static_cast<int32_t>((static_cast<int64_t>(a.outH) + 1) / 2) : a.outH;
    const LaunchShape tiles = Tiles16(width, height);
    // An output side below 1 ends here. The code is 0 because no driver call failed.
    if (tiles.grid[0] == 0 || tiles.grid[1] == 0) return Fail(kCudaStagePreconditions, 0);

#define VOREL_ADDRESS_block(name) &a.name,
#define VOREL_ADDRESS_launch(name) &v.name,
#define VOREL_ADDRESS_state(name) &v.name,
#define VOREL_ADDRESS_constant(name) &v.name,
#define VOREL_ADDRESS(position, letter, name, source) VOREL_ADDRESS_##source(name)
    // Expanded in list order, which must be the kernel's own parameter order. The addresses lead
    // into a and v, so both must live until the launch call returns.
    void* params[] = {VOREL_MAIN_KERNEL_PARAMS(VOREL_ADDRESS)};
#undef VOREL_ADDRESS
#undef VOREL_ADDRESS_block
#undef VOREL_ADDRESS_launch
#undef VOREL_ADDRESS_state
#undef VOREL_ADDRESS_constant
    // Stops the build when the list gains or loses an entry while this count stays the same.
    static_assert(sizeof params / sizeof params[0] == 266);

    // Work on one stream runs in the order it was queued, so the planes launched above are
    // complete when this kernel reads them.
    const CUresult launched = LaunchKernel(s->mainKernel, tiles, stream, params);
    if (launched != CUDA_SUCCESS) {
        SetCudaError(kCudaStageLaunch, launched);
        ResetOnLostContext(s, launched);  // a context gone with it leaves nothing usable
        return 0;
    }
    // SyncCounted would reduce the outcome to 1 or 0; here the driver code itself is needed for
    // the error record and the lost-context check.
    CountSync();
    const CUresult synced = g_cudaTable.cuStreamSynchronize(stream);
    if (synced != CUDA_SUCCESS) {
        SetCudaError(kCudaStageSync, synced);
        ResetOnLostContext(s, synced);
        return 0;
    }
    // Replaces the stage and code that an earlier failed frame may have left.
    SetCudaError(kCudaStageNone, 0);
    return 1;
}
