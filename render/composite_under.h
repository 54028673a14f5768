// Composites the kept input beneath a rendered glass frame, when the glass
// replaced the input: the output pixel (x, y) lies over the under pixel
// (x + dx, y + dy). Both worlds must share one pixel layout (PixelFormatCode).
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

void CompositeUnder(PF_EffectWorld* output, int32_t outputCode, const PF_EffectWorld* under,
                    int32_t underCode, int32_t dx, int32_t dy);
