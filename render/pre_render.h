// Smart pre-render: the pad around the glass, the layer checkouts with their
// rectangles, the result rectangles, the block handed on to smart render and
// whether the frame may render on the GPU.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// 23 signed 32-bit values handed from pre-render to smart render of one frame.
struct PreRenderData {
    int32_t shapeRectValid;
    PF_Rect shapeRect;       // glass bounds in the effect layer's space
    PF_Rect shapeReqRect;    // asked of the glass shape layer, in its space
    PF_Rect shapeResRect;    // its max result, in its space
    int32_t inputMaxRectValid;
    PF_Rect requestRect;     // the padded input request
    PF_Rect inputMaxRect;    // the input's max result
    int32_t checkoutFlags;   // PreRenderCheckout bits
};
static_assert(sizeof(PreRenderData) == 92);

enum PreRenderCheckout : int32_t {
    kCheckedBackground = 1,
    kCheckedEnvironment = 2,
    kCheckedGlassShape = 4,
    kCheckedBump = 8,
    kCheckedInput = 16,
};

// The checkout flag a layer index needs in PreRenderData; 0 for none.
int32_t CheckoutFlagOfIndex(A_long index);

PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra, int mode);

// The delete function of the block.
void FreePreRenderData(void* block);

void MixLayersIntoGuid(const PF_InData* in_data, PF_PreRenderExtra* extra);
