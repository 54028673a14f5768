// Reading and writing values in the parameter array the host passed with a
// command. A write also marks the entry changed, so that the host takes the
// value over; entries that are missing or of another type are left alone.
#pragma once

#include "platform/pf_effect.h"

// The entry at index when it exists and has this type, else null.
PF_ParamDef* ParamOfType(PF_ParamDef* const params[], int index, PF_ParamType type);

// Float sliders: the value, 0 when the entry is missing.
double ReadFloatParam(PF_ParamDef* const params[], int index);
// Popups, checkboxes and angles: the integer value, 0 when the entry is missing.
A_long ReadIntParam(PF_ParamDef* const params[], int index);

// A value by the entry's own type: float sliders take it as it is; popups,
// checkboxes and angles truncated (the caller keeps it within range).
void WriteNumberParam(PF_ParamDef* const params[], int index, double value);
void WriteFloatParam(PF_ParamDef* const params[], int index, double value);
void WriteIntParam(PF_ParamDef* const params[], int index, A_long value);
// Red, green and blue; alpha becomes 255 only when asked, else it is kept.
void WriteColourParam(PF_ParamDef* const params[], int index, PF_Pixel8 rgb, bool opaque);
void WritePointParam(PF_ParamDef* const params[], int index, PF_Fixed x, PF_Fixed y);

// A coordinate in 16.16 fixed point, rounded half away from zero and held
// within the 32-bit range (non-finite values give 0).
PF_Fixed ToFixed1616(double value);
