// The host's GPU device commands: one device state per accepted device.
#pragma once

#include "platform/pf_effect.h"

PF_Err GPUDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
PF_Err GPUDeviceSetdown(PF_InData* in_data, PF_OutData* out_data,
                        PF_GPUDeviceSetdownExtra* extra);

// Zero-fills the device memory of a host GPU world in a CUDA frame; nothing
// for other frameworks, empty worlds or an unbound table. Error 13 when the GPU
// device suite cannot be acquired.
PF_Err ClearCudaWorld(PF_InData* in_data, PF_SmartRenderExtra* extra, PF_EffectWorld* world);
