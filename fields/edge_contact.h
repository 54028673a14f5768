// Which borders of the glass world the shape runs across (it continues past
// them): 1 left, 2 right, 4 top, 8 bottom.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// A side counts when its border line holds more than len / 50 + 1 pixels
// above half coverage and is not much sparser than the line inside it (that
// test is skipped while the old-mask switch is on). The calling thread's
// suppressed sides are cleared from the answer.
int32_t EdgeContactFlags(const PF_EffectWorld* world, int32_t format);
