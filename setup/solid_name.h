// The name of a glass pair's adjustment solid: "Vorel Adj - " and the start of
// its shape layer's name.
#pragma once

#include "platform/aegp_api.h"

// At most this many units of the layer's name, and of the whole name.
inline constexpr int kSolidNameHostUnits = 24;
inline constexpr int kSolidNameMaxUnits = 63;

// Writes the zero-terminated UTF-16 name into out (kSolidNameMaxUnits + 1
// units) and gives its length. host_name (host_units long, may be null) is
// cut at 24 units, one unit earlier where the cut would split a surrogate
// pair; when nothing of it is copied the name is "Vorel Adjustment".
int AdjustmentSolidName(const A_UTF16Char* host_name, int host_units, A_UTF16Char* out);
