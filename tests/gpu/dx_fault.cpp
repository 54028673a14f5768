/*
 * Arms an E_FAIL for compute pipeline creation, keeping Direct3D types out of callers.
 */
#include "dx_fault.h"

#include "platform/d3d12_control.h"

void FailNextDxPipeline() { D3D12InjectFailure(D3D12Call::kCreateComputePipelineState, E_FAIL); }
