/*
 * Holds the numbers and colours behind the materials and distortion modes, and copies one choice
 * into the effect's parameters. Each table has one row per parameter and one column per choice.
 * The two Apply functions check the popup value, turn it into a column number and hand their
 * tables to WriteColumn, which writes the numbers first and then the colours. Nothing is
 * remembered between calls: the result depends on the tables, the popup value and the parameter
 * array passed in.
 */
#include "shell/material_presets.h"

#include "shell/param_values.h"

namespace {
// Short name for the skip marker, so that the table cells stay narrow. A cell with X leaves the
// user's current value in place, which a 0 would overwrite.
constexpr double X = kNotWritten;
// PF_Pixel8 lists alpha first, then red, green and blue.
constexpr PF_Pixel8 kWhite{255, 255, 255, 255};
// Alpha comes first, so this is opaque black and not red.
constexpr PF_Pixel8 kBlack{255, 0, 0, 0};
}  // namespace

// Columns: Clear Glass, Frosted Glass, Crystal, Clean Water, Liquid Glass,
// Design Glass, Glass Marble, Glassmorphism Card.
const PresetNumberRow<kMaterialCount> kMaterialPresetTable[] = {
    {ParamMaterialPreset, {1, 1, 1, 1, 1, 1, 1, 1}},
    {ParamDistortionMode, {1, 1, 4, 1, 2, 1, 5, 2}},
    {ParamQuality, {2, 2, 2, 2, 2, 2, 2, 2}},
    {ParamRefractionIndex, {1.5, 1.5, 2, 1.33, 1.05, 1.5, 1.52, 1.4}},
    {ParamThickness, {45, 45, 60, 25, 50, 30, 100, 100}},
    {ParamSmoothness, {88, 60, 90, 90, 10, 30, 90, 90}},
    {ParamChromaticAberration, {3, 1, 4, 1.5, 65, 2, 4, 0}},
    {ParamClarity, {100, 70, 100, 100, 100, 100, 100, 100}},
    {ParamEdgeDarkness, {12, 10, 20, 8, 0, 0, 16, 0}},
    {ParamFlipRefractionX, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamFlipRefractionY, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamFacetRandom, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamFacetSize, {100, 100, 100, 100, 100, 100, 100, 100}},
    {ParamFacetSeed, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamFacetEdge, {0, 0, 55, 0, 0, 0, 0, 0}},
    {ParamRoughnessFrosted, {0, 70, 0, 0, 0, 0, 0, 50}},
    {ParamGlassBlur, {0, 45, 0, 0, 0, 45, 0, 50}},
    {ParamGlassTint, {0, 0, 0, 0, 0, 35, 0, 0}},
    {ParamSpecular, {85, 40, 85, 50, 200, 120, 120, 130}},
    {ParamSpecularBlur, {10, 60, 0, 20, 0, 30, 10, 70}},
    {ParamSpecularColorMode, {1, 1, 1, 1, 1, 1, 1, 1}},
    {ParamEnvReflection, {62, 30, 60, 25, 100, 60, 58, 95}},
    {ParamReflectionBlur, {4, 45, 0, 6, 0, 0, 5, 0}},
    {ParamFresnelIntensity, {160, 80, 130, 80, 400, 200, 155, 55}},
    {ParamFresnelWidth, {38, 70, 35, 55, 40, 50, 36, 25}},
    {ParamFresnelBlur, {3, 40, 0, 6, 0, 0, 3, 0}},
    {ParamRimWrap, {28, 20, 0, 15, 100, 0, 18, 70}},
    {ParamInnerLight, {8, 0, 20, 15, 200, 0, 12, 10}},
    {ParamStudioLight, {X, X, X, X, 3, X, X, X}},
    {ParamEnvironmentSize, {X, X, X, X, 90, X, X, X}},
    {ParamStudioParallax, {X, X, X, X, 100, X, X, X}},
    {ParamStudioReflection, {45, 45, 50, 30, 100, 50, 50, 0}},
    {ParamDropShadow, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamShadowDistance, {20, 20, 20, 20, 70, 20, 26, 20}},
    {ParamShadowSpread, {40, 40, 40, 40, 100, 40, 60, 40}},
    {ParamInnerShadow, {25, 40, 30, 20, 50, 50, 32, 0}},
    {ParamInnerShadowSpread, {45, 70, 30, 60, 100, 100, 40, 70}},
    {ParamCausticsIntensity, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamCausticsSize, {2.5, 2, 2.5, 5, 7, 3, 2.5, 3}},
    {ParamThicknessMode, {1, 1, 1, 1, 1, 1, 1, 1}},
    {ParamPrismRainbowLegacy, {0, 0, 35, 0, 0, 0, 22, 0}},
    {ParamStudioContrast, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamStudioBrightness, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamStudioVariation, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamStudioBlur, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamAntiAliasingLegacy, {1, 1, 1, 1, 1, 1, 1, 1}},
    {ParamRefractionSharpenLegacy, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamPrismRainbow, {0, 0, 35, 0, 0, 0, 22, 0}},
    {ParamAntiAliasing, {1, 1, 1, 1, 1, 1, 1, 1}},
    {ParamRefractionSharpen, {0, 0, 0, 0, 0, 0, 0, 0}},
    {ParamOutlineEdgeWidth, {X, X, X, X, X, X, X, 15}},
    {ParamOutlineEdgeOpacity, {X, X, X, X, X, X, X, 0}},
    {ParamOutlineEdgeSoftness, {X, X, X, X, X, X, X, 25}},
    {ParamEdgeRefractionIntensity, {X, X, X, X, X, X, X, 100}},
    {ParamEdgeRefractionWidth, {20, 20, 20, 20, 100, 20, 20, 30}},
    {ParamPolishedEdge, {X, X, X, X, X, X, X, 100}},
    {ParamCurvedEdgeRefraction, {X, X, X, X, X, X, X, 80}},
    {ParamBackdropDistance, {X, X, X, X, X, X, X, 80}},
    {ParamEdgeRoundness, {X, X, X, X, X, X, X, 2}},
    {ParamRoundness, {X, X, X, X, X, X, X, 180}},
    // The Post FX values written above are the user's from now on.
    {ParamPrismRainbowUserSet, {1, 1, 1, 1, 1, 1, 1, 1}},
    {ParamAntiAliasingUserSet, {1, 1, 1, 1, 1, 1, 1, 1}},
    {ParamRefractionSharpenUserSet, {1, 1, 1, 1, 1, 1, 1, 1}},
};
// Worked out from the array, so adding a row needs no second edit. The extern declaration in the
// header gives this const external linkage; without it the name would be local to this file.
const int kMaterialPresetRowCount =
    static_cast<int>(sizeof kMaterialPresetTable / sizeof kMaterialPresetTable[0]);

// These rows have no columns and no skip marker, so every material resets all four colours. Only
// the specular colour also has its alpha set to 255.
const PresetColourRow kMaterialPresetColours[] = {
    {ParamSpecularColor, kWhite, true},
    {ParamInnerLightColor, kWhite, false},
    {ParamShadowColor, kBlack, false},
    {ParamCausticsColor, kWhite, false},
};
// Other files see the colour array without a size and need this count to walk it.
const int kMaterialPresetColourCount =
    static_cast<int>(sizeof kMaterialPresetColours / sizeof kMaterialPresetColours[0]);

// Columns: Solid, Liquid Glass, Chaos, Crystal, Real Glass.
const PresetNumberRow<kDistortionModeCount> kDistortionModeTable[] = {
    {ParamRefractionIndex, {1.4, 1.05, 1.93, 1.6, 1.4}},
    {ParamThickness, {100, 50, 100, 100, 100}},
    {ParamSmoothness, {0, 10, 0, 0, 0}},
    {ParamChromaticAberration, {1, 65, 2.5, 3, 1}},
    {ParamClarity, {60, 100, 100, 60, 60}},
    {ParamEdgeDarkness, {0, 0, 0, 0, 0}},
    {ParamFacetRandom, {X, X, X, 0, X}},
    {ParamFacetSize, {X, X, X, 100, X}},
    {ParamFacetEdge, {X, X, X, 100, X}},
    {ParamRoughnessFrosted, {0, 0, 0, 0, 0}},
    {ParamGlassBlur, {0, 0, 0, 0, 0}},
    {ParamGlassTint, {0, 0, 0, 0, 0}},
    {ParamBumpStrength, {0, 0, 0, 0, 0}},
    {ParamBumpScale, {60, 60, 60, 60, 60}},
    {ParamSpecular, {145, 200, 62, 170, 145}},
    {ParamSpecularBlur, {0, 0, 0, 0, 0}},
    {ParamSpecularColorMode, {1, 1, 1, 1, 1}},
    {ParamEnvReflection, {100, 100, 92, 100, 100}},
    {ParamReflectionBlur, {0, 0, 0, 0, 0}},
    {ParamFresnelIntensity, {100, 400, 34, 100, 100}},
    {ParamFresnelWidth, {50, 40, 50, 50, 50}},
    {ParamFresnelBlur, {0, 0, 0, 0, 0}},
    {ParamRimWrap, {0, 100, 0, 0, 0}},
    {ParamInnerLight, {0, 200, 0, 0, 0}},
    {ParamStudioLight, {X, 1, X, X, X}},
    {ParamEnvironmentSize, {90, 90, 90, 90, 90}},
    {ParamEnvironmentOffsetX, {0, 0, 0, 0, 0}},
    {ParamEnvironmentOffsetY, {0, 0, 0, 0, 0}},
    {ParamStudioParallax, {100, 100, 100, 100, 100}},
    {ParamStudioReflection, {50, 50, 50, 50, 50}},
    {ParamDropShadow, {0, 0, 0, 0, 0}},
    {ParamInnerShadow, {50, 50, 50, 50, 50}},
    {ParamInnerShadowSpread, {100, 100, 100, 100, 100}},
    {ParamCausticsIntensity, {0, 0, 0, 0, 0}},
    {ParamCausticsSize, {1, 7, 1, 1, 1}},
    {ParamRefractionSmoothing, {0, 0, 0, 0, 0}},
    {ParamPrismRainbowLegacy, {0, 0, 0, 0, 0}},
    {ParamPrismRainbow, {0, 0, 0, 0, 0}},
    {ParamEdgeRefractionWidth, {20, 100, 20, 20, 20}},
    {ParamEdgeRoundness, {1, 1, 1, 1, 1}},
    {ParamRoundness, {50, 50, 50, 50, 50}},
    // The Prism / Rainbow value written above is kept from now on.
    {ParamPrismRainbowUserSet, {1, 1, 1, 1, 1}},
};
// Counts rows, not modes; the number of modes is kDistortionModeCount, the width of each row.
const int kDistortionModeRowCount =
    static_cast<int>(sizeof kDistortionModeTable / sizeof kDistortionModeTable[0]);

// A mode resets only the specular colour. The inner light, shadow and caustics colours stay as the
// user left them, unlike with a material.
const PresetColourRow kDistortionModeColours[] = {
    {ParamSpecularColor, kWhite, true},
};
// Stays correct when a colour is added, because it divides the array's size by that of one row.
const int kDistortionModeColourCount =
    static_cast<int>(sizeof kDistortionModeColours / sizeof kDistortionModeColours[0]);

namespace {

// The width is deduced from the table, so one function serves both the eight-column and the
// five-column table. It does not check the column: the caller must pass 0 to Columns - 1.
template <int Columns>
void WriteColumn(PF_ParamDef* const params[], const PresetNumberRow<Columns>* rows, int rowCount,
                 const PresetColourRow* colours, int colourCount, int column) {
    // Rows are written from top to bottom, so the user-set flags at the end of a table follow the
    // values they refer to.
    for (int r = 0; r < rowCount; ++r) {
        const double v = rows[r].values[column];
        // The exact comparison of doubles works because X is copied from kNotWritten without any
        // arithmetic. A computed value must not be used as the marker.
        if (v != kNotWritten) WriteNumberParam(params, rows[r].index, v);
    }
    // Colours do not depend on the column, so they are written for every accepted choice.
    for (int c = 0; c < colourCount; ++c)
        WriteColourParam(params, colours[c].index, colours[c].rgb, colours[c].opaque);
}

}  // namespace

// Popup value 6, for example, becomes column 4, Liquid Glass, and writes distortion mode 2 and
// refraction index 1.05. A material carries its own values for the mode it selects: Crystal writes
// mode 4 with index 2, while that mode's defaults have 1.6. Applying the mode defaults afterwards
// would therefore replace the material's numbers.
void ApplyMaterialPreset(PF_ParamDef* const params[], A_long material) {
    // Value 1 is the custom entry and has no column. The highest accepted value is 1 + 8 = 9.
    if (material < 2 || material > 1 + kMaterialCount) return;
    // The table's first row sets the popup itself back to 1. The column is taken from the material
    // argument, a copy, so that write cannot change it halfway through.
    WriteColumn(params, kMaterialPresetTable, kMaterialPresetRowCount, kMaterialPresetColours,
                kMaterialPresetColourCount, material - 2);
}

// Mode 2 becomes column 1 and writes thickness 50 and chromatic aberration 65. The table has no
// row for the mode popup or the material popup, so both keep their values.
void ApplyDistortionModeDefaults(PF_ParamDef* const params[], A_long mode) {
    // Modes start at 1 and have no custom entry, so the offset to the column is 1 here and 2 for
    // materials.
    if (mode < 1 || mode > kDistortionModeCount) return;
    WriteColumn(params, kDistortionModeTable, kDistortionModeRowCount, kDistortionModeColours,
                kDistortionModeColourCount, mode - 1);
}
