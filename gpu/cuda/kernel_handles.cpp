/*
 * Fills the kernel handles of a device state from the module loaded for it. Each table row ties a
 * kernel's name to the handle field that receives it, and one loop serves all the tables. The
 * state must have its module first; InitGpuDeviceState clears the handles when it attaches another
 * one, and the next call here looks them up afresh. Some fields stand in several tables, so a
 * handle taken for one group is reused by the others.
 */
#include "gpu/cuda/kernel_handles.h"

#include <span>

#include "gpu/cuda/driver_table.h"

namespace {

// The member pointer names a field, not an address, so one constant table serves every device
// state.
struct KernelSlot {
    const char* name;
    uint64_t GpuKernelHandles::*handle;
    // Belongs to the row, not to the kernel: the two edtBlur kernels are required in kEdtKernels
    // and optional in kThinKernels.
    bool required;
};

// In lookup order.
constexpr KernelSlot kEdtKernels[] = {
    {"VorelEdtInitPadSubpxCUDA", &GpuKernelHandles::edtInitPadSubpxKernel, false},
    {"VorelEdtSubpxCUDA", &GpuKernelHandles::edtSubpxKernel, false},
    {"VorelEdtCropSSCUDA", &GpuKernelHandles::edtCropSsKernel, false},
    {"VorelEdtInitCUDA", &GpuKernelHandles::edtInitKernel, true},
    {"VorelEdtColsCUDA", &GpuKernelHandles::edtColsKernel, true},
    {"VorelEdtRowsCUDA", &GpuKernelHandles::edtRowsKernel, true},
    {"VorelEdtFinalizeCUDA", &GpuKernelHandles::edtFinalizeKernel, true},
    {"VorelDbgAMaxCUDA", &GpuKernelHandles::dbgAMaxKernel, true},
    {"VorelEdtBlurHCUDA", &GpuKernelHandles::edtBlurHKernel, true},
    {"VorelEdtBlurVCUDA", &GpuKernelHandles::edtBlurVKernel, true},
    {"VorelEdtMaxCUDA", &GpuKernelHandles::edtMaxKernel, true},
    {"VorelCausInitCUDA", &GpuKernelHandles::causInitKernel, true},
    {"VorelCausBlurHCUDA", &GpuKernelHandles::causBlurHKernel, true},
    {"VorelCausBlurVCUDA", &GpuKernelHandles::causBlurVKernel, true},
    {"VorelCausNormCUDA", &GpuKernelHandles::causNormKernel, true},
    {"VorelEdtColsGMemCUDA", &GpuKernelHandles::edtColsGMemKernel, true},
    {"VorelEdtColsGMemCoCUDA", &GpuKernelHandles::edtColsGMemCoKernel, false},
    {"VorelEdtRowsGMemCoCUDA", &GpuKernelHandles::edtRowsGMemCoKernel, false},
    {"VorelEdtRowsGMemCUDA", &GpuKernelHandles::edtRowsGMemKernel, true},
    {"VorelEdtRowsBandCUDA", &GpuKernelHandles::edtRowsBandKernel, false},
    {"VorelEdtRowsFullCUDA", &GpuKernelHandles::edtRowsFullKernel, false},
    {"VorelEdtMaxInfCUDA", &GpuKernelHandles::edtMaxInfKernel, false},
    {"VorelEdtBandRadiusCUDA", &GpuKernelHandles::edtBandRadiusKernel, false},
    {"VorelEdtZeroCUDA", &GpuKernelHandles::edtZeroKernel, false},
};

// The padded field pipeline: four required kernels, then the optional ones
// (a missing one only switches its branch off); the thin-feature stage looks
// up its own.
constexpr KernelSlot kEdtPipelineKernels[] = {
    {"VorelEdtInitPadCUDA", &GpuKernelHandles::edtInitPadKernel, true},
    {"VorelEdtBorderCountCUDA", &GpuKernelHandles::edtBorderCountKernel, true},
    {"VorelEdtCropCUDA", &GpuKernelHandles::edtCropKernel, true},
    {"VorelEdtHistCUDA", &GpuKernelHandles::edtHistKernel, true},
    {"VorelEdtZeroCUDA", &GpuKernelHandles::edtZeroKernel, false},
    {"VorelEdtDecideCUDA", &GpuKernelHandles::edtDecideKernel, false},
    {"VorelEdtInitPadDCUDA", &GpuKernelHandles::edtInitPadDKernel, false},
    {"VorelEdtFinalizeDCUDA", &GpuKernelHandles::edtFinalizeDKernel, false},
    {"VorelEdtInitPadSubpxCUDA", &GpuKernelHandles::edtInitPadSubpxKernel, false},
    {"VorelEdtSubpxCUDA", &GpuKernelHandles::edtSubpxKernel, false},
    {"VorelEdtCropSSCUDA", &GpuKernelHandles::edtCropSsKernel, false},
    {"VorelThinWalkCUDA", &GpuKernelHandles::thinWalkKernel, false},
    {"VorelDomeBlendCUDA", &GpuKernelHandles::domeBlendKernel, false},
};

// Both are looked up even when the first is missing, since this group does not stop early; the
// result is then 0, with the second handle possibly set.
constexpr KernelSlot kSuperSampleKernels[] = {
    {"VorelSSUpsampleCUDA", &GpuKernelHandles::ssUpsampleKernel, true},
    {"VorelSSDownsampleCUDA", &GpuKernelHandles::ssDownsampleKernel, true},
};

// With no required row, Resolve gives 1 for this table whenever it can look up at all, so its
// result says nothing about which kernels were found.
constexpr KernelSlot kThinKernels[] = {
    {"VorelDilateBinHCUDA", &GpuKernelHandles::dilateBinHKernel, false},
    {"VorelDilateBinVCUDA", &GpuKernelHandles::dilateBinVKernel, false},
    {"VorelMaxFiltHCUDA", &GpuKernelHandles::maxFiltHKernel, false},
    {"VorelMaxFiltVCUDA", &GpuKernelHandles::maxFiltVKernel, false},
    {"VorelMaskComboCUDA", &GpuKernelHandles::maskComboKernel, false},
    {"VorelMaskOpenBorderCUDA", &GpuKernelHandles::maskOpenBorderKernel, false},
    {"VorelThinWalkTCUDA", &GpuKernelHandles::thinWalkTKernel, false},
    {"VorelThinWalkCUDA", &GpuKernelHandles::thinWalkKernel, false},
    {"VorelThinCountCUDA", &GpuKernelHandles::thinCountKernel, false},
    {"VorelRtCUDA", &GpuKernelHandles::rtKernel, false},
    {"VorelRtCombineCUDA", &GpuKernelHandles::rtCombineKernel, false},
    {"VorelMultiBlendCUDA", &GpuKernelHandles::multiBlendKernel, false},
    {"VorelEdtBlurHCUDA", &GpuKernelHandles::edtBlurHKernel, false},
    {"VorelEdtBlurVCUDA", &GpuKernelHandles::edtBlurVKernel, false},
};

// stop_early: the first required kernel missing ends the lookup.
int32_t Resolve(GpuDeviceState* state, std::span<const KernelSlot> slots, bool stop_early) {
    // Tested before any handle, so a state without a module gives 0 even if its handles are
    // filled.
    if (state == nullptr || state->module == 0 || g_cudaTable.cuModuleGetFunction == nullptr) return 0;
    CUmodule module = reinterpret_cast<CUmodule>(state->module);
    int32_t all = 1;
    for (const KernelSlot& slot : slots) {
        uint64_t& handle = state->kernels.*slot.handle;
        // Null stands both for "not looked up yet" and for "not in the module", so an absent
        // optional kernel is asked for again at every call.
        if (handle != 0) continue;
        CUfunction found = nullptr;
        // After a failed call the output is not relied on; null goes into the slot.
        if (g_cudaTable.cuModuleGetFunction(&found, module, slot.name) != CUDA_SUCCESS) found = nullptr;
        handle = reinterpret_cast<uint64_t>(found);
        if (found == nullptr && slot.required) {
            all = 0;
            // Rows after this one keep what they held. If VorelEdtInitCUDA is missing, for
            // example, the three optional rows before it have been tried and none of those behind
            // it.
            if (stop_early) return 0;
        }
    }
    return all;
}

}  // namespace

int32_t ResolveEdtKernels(GpuDeviceState* state) { return Resolve(state, kEdtKernels, true); }

int32_t ResolveEdtPipelineKernels(GpuDeviceState* state) { return Resolve(state, kEdtPipelineKernels, true); }

int32_t ResolveSuperSampleKernels(GpuDeviceState* state) { return Resolve(state, kSuperSampleKernels, false); }

int32_t ResolveKernel(GpuDeviceState* state, const char* name, uint64_t* handle) {
    if (handle == nullptr) return 0;
    if (*handle != 0) return 1;
    if (state == nullptr || state->module == 0 || g_cudaTable.cuModuleGetFunction == nullptr) return 0;
    CUfunction found = nullptr;
    if (g_cudaTable.cuModuleGetFunction(&found, reinterpret_cast<CUmodule>(state->module), name) != CUDA_SUCCESS)
        found = nullptr;
    *handle = reinterpret_cast<uint64_t>(found);
    return found != nullptr ? 1 : 0;
}

// The result is dropped, so a caller has to test each handle it means to launch.
void ResolveThinKernels(GpuDeviceState* state) { Resolve(state, kThinKernels, false); }
