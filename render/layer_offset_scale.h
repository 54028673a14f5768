// The effect layer's position offset and scale, as World Lock reads them.
#pragma once

#include "platform/pf_effect.h"

// x, y preset to 0 and scale to 100. False when the offset cannot be read;
// a scale that cannot be read stays 100 and the answer is still true.
bool ReadLayerOffsetScale(const PF_InData* in_data, double* x, double* y, double* scale);
