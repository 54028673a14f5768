#include "gpu/device_setup.h"

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/device_registry.h"
#include "gpu/device_state.h"
#include "gpu/dx12/dx_device.h"
#include "gpu/gpu_log.h"
#include "gpu/host_log.h"
#include "platform/suite_handler.h"

namespace {

// A zeroed device state in a new host handle, or null.
PF_Handle MakeDeviceState(const PF_HandleSuite2* handles) {
    PF_Handle h = handles->host_new_handle(sizeof(GpuDeviceState));
    if (h == nullptr) return nullptr;
    if (*h == nullptr) {
        handles->host_dispose_handle(h);
        return nullptr;
    }
    *static_cast<GpuDeviceState*>(*h) = GpuDeviceState{};
    return h;
}

}  // namespace

PF_Err GPUDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
    const PF_GPU_Framework what_gpu =
        (extra != nullptr && extra->input != nullptr) ? extra->input->what_gpu
                                                       : PF_GPU_Framework_NONE;
    GpuLog("GPUDeviceSetup what_gpu", what_gpu, 1);
    const SPBasicSuite* basic = in_data != nullptr ? in_data->pica_basicP : nullptr;
    SuiteScope<PF_HandleSuite2> handles(basic);
    SuiteScope<PF_GPUDeviceSuite1> devices(basic);
    if (handles.get() == nullptr || devices.get() == nullptr) return ReportMissingSuite(out_data);
    if (extra == nullptr || extra->input == nullptr || extra->output == nullptr) return PF_Err_NONE;

    PF_GPUDeviceInfo info{};
    devices->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &info);
    HostLog("GPUDeviceSetup what_gpu=%d device_framework=%d dev=%p queue=%p",
            static_cast<int>(what_gpu), static_cast<int>(info.device_framework), info.devicePV,
            info.command_queuePV);

    bool accepted = false;
    switch (what_gpu) {
        case PF_GPU_Framework_CUDA:
            accepted = BindCudaDriver() == 1;
            break;
        case PF_GPU_Framework_DIRECTX:
            accepted = BindDxBackend(info.devicePV, info.command_queuePV) == 1;
            if (accepted) {
                GpuLog("DX setup ok", 1, 0);
            } else {
                GpuLog("DX setup failed", 0, 0);
                int32_t stage = 0;
                int32_t hr = 0;
                char text[128] = "";
                DxGetError(&stage, &hr, text, sizeof text);
                HostLog("DX setup failed stage=%d hr=0x%08lX %s", stage,
                        static_cast<unsigned long>(static_cast<uint32_t>(hr)), text);
            }
            break;
        default:
            // Frameworks without a back end get no state and no GPU flag, so the
            // host never hands their frames to the effect as GPU worlds.
            break;
    }
    if (!accepted) return PF_Err_NONE;
    PF_Handle state = MakeDeviceState(handles.get());
    if (state == nullptr) return PF_Err_NONE;
    // Made while this back end is bound: whatever a frame allocates in it
    // before the module loads goes back at setdown, and a back-end switch
    // finds it among the states whose buffers it frees.
    auto* record = static_cast<GpuDeviceState*>(*state);
    record->backendGeneration = g_backendGeneration.load();
    RegisterGpuDeviceState(record);
    extra->output->gpu_data = state;
    out_data->out_flags2 |= PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
    return PF_Err_NONE;
}

PF_Err GPUDeviceSetdown(PF_InData* in_data, PF_OutData* out_data,
                        PF_GPUDeviceSetdownExtra* extra) {
    const bool has_input = extra != nullptr && extra->input != nullptr;
    const PF_GPU_Framework what_gpu = has_input ? extra->input->what_gpu : PF_GPU_Framework_NONE;
    GpuLog("GPUDeviceSetdown what_gpu", what_gpu, 0);
    if (!has_input || extra->input->gpu_data == nullptr ||
        (what_gpu != PF_GPU_Framework_CUDA && what_gpu != PF_GPU_Framework_DIRECTX))
        return PF_Err_NONE;
    SuiteScope<PF_HandleSuite2> handles(in_data != nullptr ? in_data->pica_basicP : nullptr);
    if (handles.get() == nullptr) return ReportMissingSuite(out_data);
    PF_Handle handle = static_cast<PF_Handle>(extra->input->gpu_data);
    // Only a handle of a device state's size is read as one: the GPU data
    // comes back from the host, and anything else is merely disposed of.
    auto* state = handles->host_get_handle_size(handle) == sizeof(GpuDeviceState)
                      ? static_cast<GpuDeviceState*>(*handle)
                      : nullptr;
    if (state != nullptr) {
        UnregisterGpuDeviceState(state);
        // Pointers of a back end that is no longer bound (or of none) are not
        // this table's to free: the switch released them or took them down
        // with its heap.
        const bool current = g_cudaReady.load() == 1 && state->backendGeneration == g_backendGeneration.load();
        FreeGpuDeviceBuffers(state, current ? BufferRelease::kFree : BufferRelease::kDropOnly);
    }
    handles->host_dispose_handle(handle);
    extra->input->gpu_data = nullptr;
    return PF_Err_NONE;
}

PF_Err ClearCudaWorld(PF_InData* in_data, PF_SmartRenderExtra* extra, PF_EffectWorld* world) {
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr || world == nullptr ||
        extra->input->what_gpu != PF_GPU_Framework_CUDA || world->width <= 0 || world->height <= 0 ||
        world->rowbytes <= 0)
        return PF_Err_NONE;
    SuiteScope<PF_GPUDeviceSuite1> devices(in_data->pica_basicP);
    if (devices.get() == nullptr) return ReportMissingSuite(nullptr);
    void* pixels = nullptr;
    if (devices->GetGPUWorldData(in_data->effect_ref, world, &pixels) != PF_Err_NONE || pixels == nullptr)
        return PF_Err_NONE;
    DeviceZero(reinterpret_cast<uint64_t>(pixels),
               static_cast<uint64_t>(world->height) * static_cast<uint64_t>(world->rowbytes));
    return PF_Err_NONE;
}
