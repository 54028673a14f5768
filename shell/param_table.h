// The parameter list of the two glass effects as data: one row per entry, in
// list order. Params setup turns each row into a host definition; the tests and
// the command-line host read the same rows.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "shell/param_index.h"

enum ParamKind : int32_t {
    ParamKind_FloatSlider,
    ParamKind_Popup,
    ParamKind_Checkbox,
    ParamKind_Angle,
    ParamKind_Colour,
    ParamKind_Point,
    ParamKind_Layer,
    ParamKind_Button,
    ParamKind_GroupStart,
    ParamKind_GroupEnd,
};

// Row attributes: in which effect the control is invisible, and whether the
// host reports user changes of it.
enum ParamRowAttr : uint32_t {
    kHiddenInMain = 1u << 0,  // bit (1 << EffectMainMode_Main)
    kHiddenInAdj = 1u << 1,   // bit (1 << EffectMainMode_Adjustment)
    kHiddenInBoth = kHiddenInMain | kHiddenInAdj,
    kSupervised = 1u << 2,
};

struct ParamRange {
    double validMin, validMax, sliderMin, sliderMax;
};

struct ParamRow {
    ParamIndex index;
    A_long id;  // disk id: stored in saved projects, fixed for good
    ParamKind kind;
    const char* name;  // full name; the host's field keeps 31 characters
    uint32_t attrs;    // ParamRowAttr bits
    // Default: float sliders the slider value, popups the 1-based choice,
    // checkboxes 0 or 1, angles whole degrees.
    double dflt;
    ParamRange range;       // float sliders only
    A_short precision;      // float sliders: decimal places shown
    double curveTolerance;  // float sliders
    A_short choices;        // popups
    const char* text;       // popup items, button label, checkbox text
    PF_Pixel8 colour;       // colours: alpha, red, green, blue
};

// Rows for ParamMaterialPreset .. ParamLayerSetupGroupEnd; row i describes
// list entry i + 1 (entry 0 is the host's input layer).
constexpr int kParamRowCount = ParamCount - 1;
extern const ParamRow kParamRows[kParamRowCount];

// The row of a list entry, or null for the input layer and out-of-range indices.
const ParamRow* FindParamRow(int index);

// PF_Param_* type of a row kind.
PF_ParamType ParamTypeOfKind(ParamKind kind);

// True when the row's control is invisible in the effect of this mode
// (0 main, 1 adjustment).
inline bool ParamRowHiddenIn(const ParamRow& row, int32_t mode) {
    return (row.attrs & (1u << (mode & 1))) != 0;
}
