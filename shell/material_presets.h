// The values a material of "Material Preset" and a mode of "Distortion Mode"
// write in one step.
#pragma once

#include "platform/pf_effect.h"
#include "shell/param_index.h"

constexpr int kMaterialCount = 8;  // popup values 2 .. 9
constexpr int kDistortionModeCount = 5;  // popup values 1 .. 5
// Marks a parameter a material or mode leaves alone.
constexpr double kNotWritten = -1.0e300;

// A number written by materials or modes: one value per column.
template <int Columns>
struct PresetNumberRow {
    ParamIndex index;
    double values[Columns];
};

// A colour written by every material or mode alike.
struct PresetColourRow {
    ParamIndex index;
    PF_Pixel8 rgb;  // alpha unused
    bool opaque;    // alpha also becomes 255
};

extern const PresetNumberRow<kMaterialCount> kMaterialPresetTable[];
extern const int kMaterialPresetRowCount;
extern const PresetColourRow kMaterialPresetColours[];
extern const int kMaterialPresetColourCount;

extern const PresetNumberRow<kDistortionModeCount> kDistortionModeTable[];
extern const int kDistortionModeRowCount;
extern const PresetColourRow kDistortionModeColours[];
extern const int kDistortionModeColourCount;

// Material Preset value 2 .. 9: writes its column, sets the three Post FX
// user-set flags and puts Material Preset back to 1. Other values write nothing.
void ApplyMaterialPreset(PF_ParamDef* const params[], A_long material);
// Distortion Mode value 1 .. 5: writes the mode's defaults and sets the
// Prism / Rainbow user-set flag. Other values write nothing.
void ApplyDistortionModeDefaults(PF_ParamDef* const params[], A_long mode);
