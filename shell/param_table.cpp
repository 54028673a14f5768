/*
 * Describes every control of the effect as a compile-time table and answers lookups in it. Small
 * builder functions, one per kind of control, all start from Row and fill in the fields their kind
 * needs. FindParamRow turns a parameter index into its row, and ParamTypeOfKind turns the row's
 * kind into the host's parameter type. The table's order is the order of the parameter indices,
 * which a static_assert checks during compilation, so the builders and the table must stay
 * constexpr.
 */
#include "shell/param_table.h"

namespace {

// The bar separates the entries and the host numbers them from 1. The digits inside the labels are
// only text and must be kept in step by hand. Entry 6 is the value 6 that ApplyMaterialPreset
// turns into column 4, so the order here must match the columns of kMaterialPresetTable.
constexpr const char kMaterialPresetItems[] =
    "1: Custom (Use Sliders)|2: Clear Glass|3: Frosted Glass|4: Crystal|5: Clean Water|"
    "6: Liquid Glass|7: Design Glass|8: Glass Marble|9: Glassmorphism Card";
// The order must match the columns of kDistortionModeTable: entry 4, Crystal, reads column 3. A
// new mode needs an entry here, a column there and a higher choice count in its row.
constexpr const char kDistortionModeItems[] =
    "1: Solid|2: Liquid Glass|3: Chaos|4: Crystal|5: Real Glass";
// Every material writes 2, Normal, so reordering these entries would change what the materials
// select. The distortion modes leave the quality alone.
constexpr const char kQualityItems[] = "1: Draft (Fast)|2: Normal|3: High (Best)";
// No material or mode writes this popup. The modes do set the bump strength to 0 and the bump
// scale to 60, whichever entry is selected.
constexpr const char kBumpMapItems[] =
    "1: Off|2: From Glass Texture|3: Bump Layer|4: Fractal Noise (Auto)";
// Every material and mode selects entry 1 and also writes white as the custom colour, so a user
// who then switches to entry 2 starts from white.
constexpr const char kSpecularColorModeItems[] = "1: White|2: Custom Color|3: Rainbow";
// The preset tables store these entries by number: the Liquid Glass material writes 3, Two
// Windows, while the Liquid Glass mode writes 1, Classic. The control itself starts at 2, Big
// Softbox.
constexpr const char kStudioLightItems[] = "1: Classic|2: Big Softbox|3: Two Windows|4: Off";
// Neither preset table writes this choice, so it survives a change of material or mode.
constexpr const char kEnvironmentMappingItems[] = "1: Spherical|2: Flat";
// The slashes are part of the labels; only the bar splits entries. This string therefore gives two
// choices, not four.
constexpr const char kInputLayerTypeItems[] = "1: Adjustment Layer / Video|2: Shape / Text / Logo";
// The materials write 1, Dome, in every column, and the modes leave this popup unchanged.
constexpr const char kThicknessModeItems[] = "1: Dome (Full)|2: Bevel (Edge)";
// Shared by the older hidden popup and the visible one in Post FX. The materials write the same
// number to both, so an entry must mean the same thing in each.
constexpr const char kAntiAliasingItems[] = "1: Off|2: 2x (GPU)|3: 4x (GPU)";
// Used by a popup that is hidden in the main effect; its default is entry 1, the built-in studio.
constexpr const char kSourceItems[] = "1: Studio (built-in)|2: Same image as the background";
// The popup starts at entry 1, and no material or mode changes it.
constexpr const char kOutlineEdgeBlendItems[] = "1: Normal|2: Add";
// Its popup is hidden in both effects but still holds a list position and an id, so the string has
// to stay with it.
constexpr const char kOutlineEdgeShadowItems[] = "1: Normal|2: Multiply";
// The Glassmorphism Card material selects 2, Custom, together with a roundness of 180. Every
// distortion mode goes back to 1, Auto, with a roundness of 50.
constexpr const char kEdgeRoundnessItems[] = "1: Auto|2: Custom";
// These labels carry no digits, but the values still count from 1: One layer is 1 and Two layers
// is 2.
constexpr const char kNewGlassIsBuiltAsItems[] = "One layer|Two layers";

// Shared by the older save button and the one in the newer Presets group, so a change of wording
// reaches both.
constexpr const char kSavePresetLabel[] = "Save Preset...";
// Also used by two buttons, which differ in their index, id and name.
constexpr const char kLoadPresetLabel[] = "Load Preset...";
// The older button has a name of its own beside this label; the newer one has an empty name and
// shows the label alone.
constexpr const char kSetDefaultFolderLabel[] = "Set Default Folder...";
// The label of the button whose name asks about the two layer setup. The name and the label are
// separate texts in the row.
constexpr const char kSplitLabel[] = "Split into two layers";
// Counterpart of the split label; both buttons are hidden in the main effect.
constexpr const char kMergeLabel[] = "Merge into one layer";
// Goes into the checkbox's text field, apart from its name "Single Layer". That checkbox is on by
// default.
constexpr const char kSingleLayerText[] = "use this adjustment layer's own shape as the glass";

// Common start of all the builders. The index is the position in the list, while the id is the
// number that saved projects depend on, so the two must not be swapped or derived from each other.
constexpr ParamRow Row(ParamIndex index, A_long id, ParamKind kind, const char* name,
                       uint32_t attrs) {
    // The empty braces give every field a defined start value. A builder can then set just the
    // fields of its kind, and the whole row can still be evaluated during compilation.
    ParamRow r{};
    r.index = index;
    r.id = id;
    r.kind = kind;
    r.name = name;
    r.attrs = attrs;
    // Kinds without items, label or caption keep an empty string here, so their text is still a
    // valid string.
    r.text = "";
    return r;
}

// The range holds two pairs of limits. Where they differ, the second pair is the narrower one:
// Bump Evolution has 0 to 10000 and then 0 to 1000. The default should lie within the first pair.
// Most sliders use precision 1, while Refraction Index uses 3, since its presets include values
// such as 1.33.
constexpr ParamRow FloatRow(ParamIndex index, A_long id, const char* name, double dflt,
                            ParamRange range, A_short precision, uint32_t attrs = 0) {
    ParamRow r = Row(index, id, ParamKind_FloatSlider, name, attrs);
    r.dflt = dflt;
    r.range = range;
    r.precision = precision;
    return r;
}

// Takes the row by value and returns the changed copy, so it can wrap another builder inside the
// table. Only Studio Contrast uses it, with 100; the other rows keep the start value given by Row.
constexpr ParamRow WithCurveTolerance(ParamRow r, double tolerance) {
    r.curveTolerance = tolerance;
    return r;
}

// The default counts from 1, so 2 for Quality means Normal. The number of choices is passed apart
// from the string, so both must change together: nine entries in the material list go with the 9
// in its row.
constexpr ParamRow PopupRow(ParamIndex index, A_long id, const char* name, int dflt,
                            A_short choices, const char* items, uint32_t attrs = 0) {
    ParamRow r = Row(index, id, ParamKind_Popup, name, attrs);
    r.dflt = dflt;
    r.choices = choices;
    r.text = items;
    return r;
}

// The default is 0 for off or 1 for on, stored in the same field as a slider's default. The text
// is a caption apart from the name and is empty for most checkboxes here.
constexpr ParamRow CheckboxRow(ParamIndex index, A_long id, const char* name, int dflt,
                               const char* text, uint32_t attrs = 0) {
    ParamRow r = Row(index, id, ParamKind_Checkbox, name, attrs);
    r.dflt = dflt;
    r.text = text;
    return r;
}

// The default is kept as a plain number of degrees, such as -45 for Light Angle, not as a
// fixed-point value.
constexpr ParamRow AngleRow(ParamIndex index, A_long id, const char* name, int degrees,
                            uint32_t attrs = 0) {
    ParamRow r = Row(index, id, ParamKind_Angle, name, attrs);
    r.dflt = degrees;
    return r;
}

// The default colour has a field of its own, with alpha first: {255, 0, 0, 0} for Shadow Color is
// opaque black. The numeric default stays at its start value and means nothing for this kind.
constexpr ParamRow ColourRow(ParamIndex index, A_long id, const char* name, PF_Pixel8 argb,
                             uint32_t attrs = 0) {
    ParamRow r = Row(index, id, ParamKind_Colour, name, attrs);
    r.colour = argb;
    return r;
}

// Takes no default position, so the row holds nothing beyond its index, id, kind, name and
// attributes.
constexpr ParamRow PointRow(ParamIndex index, A_long id, const char* name, uint32_t attrs = 0) {
    return Row(index, id, ParamKind_Point, name, attrs);
}

// A layer control has no default or text to store, so the row from Row is already complete.
constexpr ParamRow LayerRow(ParamIndex index, A_long id, const char* name, uint32_t attrs = 0) {
    return Row(index, id, ParamKind_Layer, name, attrs);
}

// The label goes into the field that holds a popup's entries or a checkbox's caption. Code reading
// that field has to look at the kind first.
constexpr ParamRow ButtonRow(ParamIndex index, A_long id, const char* name, const char* label,
                             uint32_t attrs = 0) {
    ParamRow r = Row(index, id, ParamKind_Button, name, attrs);
    r.text = label;
    return r;
}

// A group is formed by position: the rows that follow belong to it until its GroupEndRow. Moving a
// row past either end changes which group it appears in.
constexpr ParamRow GroupStartRow(ParamIndex index, A_long id, const char* name,
                                 uint32_t attrs = 0) {
    return Row(index, id, ParamKind_GroupStart, name, attrs);
}

// The end marker is a parameter too, with its own index and id, so it takes up a list position
// although its name is empty. Each group start needs one, and the attributes of the start are not
// copied to it.
constexpr ParamRow GroupEndRow(ParamIndex index, A_long id, uint32_t attrs = 0) {
    return Row(index, id, ParamKind_GroupEnd, "", attrs);
}

}  // namespace

// Ids follow the list position only up to 91: later controls were inserted
// between older ones and kept their own ids, which saved projects depend on.
// The older preset group (74) is hidden while its buttons stay visible; saved
// projects rely on that arrangement, so it stays as it is.
constexpr ParamRow kParamRows[kParamRowCount] = {
    PopupRow(ParamMaterialPreset, 1, "Material Preset", 1, 9, kMaterialPresetItems, kSupervised),
    PopupRow(ParamDistortionMode, 2, "Distortion Mode", 1, 5, kDistortionModeItems, kSupervised),
    LayerRow(ParamBackgroundLayer, 3, "Background Layer", kHiddenInAdj | kSupervised),
    LayerRow(ParamEnvironmentMap, 4, "Environment Map", kSupervised),
    PopupRow(ParamQuality, 5, "Quality", 2, 3, kQualityItems),
    GroupStartRow(ParamRefractionGlassGroup, 6, "Refraction & Glass"),
    FloatRow(ParamRefractionIndex, 7, "Refraction Index", 1.4, {1, 5, 1, 2}, 3),
    FloatRow(ParamThickness, 8, "Thickness", 100, {0, 100, 0, 100}, 1),
    FloatRow(ParamSmoothness, 9, "Smoothness", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamChromaticAberration, 10, "Chromatic Aberration", 1, {0, 250, 0, 250}, 1),
    FloatRow(ParamClarity, 11, "Clarity", 82, {0, 100, 0, 100}, 1),
    FloatRow(ParamEdgeDarkness, 12, "Edge Darkness", 0, {0, 100, 0, 100}, 1),
    CheckboxRow(ParamFlipRefractionX, 13, "Flip Refraction X", 0, ""),
    CheckboxRow(ParamFlipRefractionY, 14, "Flip Refraction Y", 0, ""),
    GroupEndRow(ParamRefractionGlassGroupEnd, 15),
    GroupStartRow(ParamCrystalGroup, 16, "Crystal"),
    FloatRow(ParamFacetRandom, 17, "Facet Random", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamFacetSize, 18, "Facet Size", 100, {0, 400, 0, 400}, 1),
    FloatRow(ParamFacetSeed, 19, "Facet Seed", 0, {0, 1000, 0, 1000}, 1),
    FloatRow(ParamFacetEdge, 20, "Facet Edge", 0, {0, 100, 0, 100}, 1),
    GroupEndRow(ParamCrystalGroupEnd, 21),
    GroupStartRow(ParamSurfaceTextureGroup, 22, "Surface & Texture"),
    FloatRow(ParamRoughnessFrosted, 23, "Roughness (Frosted)", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamGlassBlur, 24, "Glass Blur", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamGlassTint, 25, "Glass Tint", 0, {0, 100, 0, 100}, 1),
    PopupRow(ParamBumpMap, 26, "Bump Map", 1, 4, kBumpMapItems, kSupervised),
    LayerRow(ParamBumpLayer, 27, "Bump Layer", kSupervised),
    FloatRow(ParamBumpStrength, 28, "Bump Strength", 0, {0, 200, 0, 200}, 1),
    FloatRow(ParamBumpScale, 29, "Bump Scale", 60, {5, 400, 5, 400}, 1),
    FloatRow(ParamBumpEvolution, 30, "Bump Evolution", 0, {0, 10000, 0, 1000}, 1),
    GroupEndRow(ParamSurfaceTextureGroupEnd, 31),
    GroupStartRow(ParamLightingReflectionGroup, 32, "Lighting & Reflection"),
    AngleRow(ParamLightAngle, 33, "Light Angle", -45),
    FloatRow(ParamSpecular, 34, "Specular", 145, {0, 200, 0, 200}, 1),
    FloatRow(ParamSpecularBlur, 35, "Specular Blur", 22, {0, 100, 0, 100}, 1),
    PopupRow(ParamSpecularColorMode, 36, "Specular Color Mode", 1, 3, kSpecularColorModeItems),
    ColourRow(ParamSpecularColor, 37, "Specular Color", {255, 255, 255, 255}),
    FloatRow(ParamEnvReflection, 38, "Env Reflection", 100, {0, 100, 0, 100}, 1),
    FloatRow(ParamReflectionBlur, 39, "Reflection Blur", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamFresnelIntensity, 40, "Fresnel Intensity", 100, {0, 400, 0, 400}, 1),
    FloatRow(ParamFresnelWidth, 41, "Fresnel Width", 50, {0, 100, 0, 100}, 1),
    FloatRow(ParamFresnelBlur, 42, "Fresnel Blur", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamRimWrap, 43, "Rim Wrap", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamInnerLight, 44, "Inner Light", 0, {0, 200, 0, 200}, 1),
    ColourRow(ParamInnerLightColor, 45, "Inner Light Color", {255, 255, 255, 255}),
    GroupEndRow(ParamLightingReflectionGroupEnd, 46),
    GroupStartRow(ParamEnvironmentGroup, 47, "Environment"),
    PopupRow(ParamStudioLight, 48, "Studio Light", 2, 4, kStudioLightItems),
    PopupRow(ParamEnvironmentMapping, 49, "Environment Mapping", 1, 2, kEnvironmentMappingItems),
    FloatRow(ParamEnvironmentSize, 50, "Environment Size", 90, {20, 400, 20, 400}, 1),
    AngleRow(ParamEnvRotation, 51, "Env Rotation", 0),
    FloatRow(ParamEnvironmentOffsetX, 52, "Environment Offset X", 0, {-10000, 10000, -1000, 1000},
             1),
    FloatRow(ParamEnvironmentOffsetY, 53, "Environment Offset Y", 0, {-10000, 10000, -1000, 1000},
             1),
    FloatRow(ParamStudioParallax, 54, "Studio Parallax", 100, {0, 1000, 0, 500}, 1),
    FloatRow(ParamStudioReflection, 55, "Studio Reflection", 50, {0, 100, 0, 100}, 1),
    GroupEndRow(ParamEnvironmentGroupEnd, 56),
    GroupStartRow(ParamShadowsCausticsGroup, 57, "Shadows & Caustics"),
    FloatRow(ParamDropShadow, 58, "Drop Shadow", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamShadowDistance, 59, "Shadow Distance", 70, {0, 1000, 0, 1000}, 1),
    FloatRow(ParamShadowSpread, 60, "Shadow Spread", 50, {0, 250, 0, 250}, 1),
    ColourRow(ParamShadowColor, 61, "Shadow Color", {255, 0, 0, 0}),
    FloatRow(ParamInnerShadow, 62, "Inner Shadow", 50, {0, 100, 0, 100}, 1),
    FloatRow(ParamInnerShadowSpread, 63, "Inner Shadow Spread", 100, {0, 100, 0, 100}, 1),
    FloatRow(ParamCausticsIntensity, 64, "Caustics Intensity", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamCausticsSize, 65, "Caustics Size", 0.1, {0.1, 10, 0.1, 10}, 1),
    ColourRow(ParamCausticsColor, 66, "Caustics Color", {255, 255, 255, 255}),
    GroupEndRow(ParamShadowsCausticsGroupEnd, 67),
    GroupStartRow(ParamWorldLockGroup, 68, "World Lock", kHiddenInBoth),
    CheckboxRow(ParamWorldLockStillImage, 69, "World Lock (Still Image)", 0, "",
                kHiddenInBoth | kSupervised),
    PointRow(ParamWorldLockPosition, 70, "World Lock Position", kHiddenInBoth),
    PointRow(ParamWorldLockOrigin, 71, "World Lock Origin", kHiddenInBoth),
    FloatRow(ParamWorldLockScale, 72, "World Lock Scale", 100, {1, 10000, 1, 10000}, 1,
             kHiddenInBoth),
    GroupEndRow(ParamWorldLockGroupEnd, 73, kHiddenInBoth),
    GroupStartRow(ParamPresetsLegacyGroup, 74, "Presets", kHiddenInBoth),
    ButtonRow(ParamPresetSaveLegacy, 75, "Preset", kSavePresetLabel, kSupervised),
    ButtonRow(ParamPresetLoadLegacy, 76, "Preset", kLoadPresetLabel, kSupervised),
    ButtonRow(ParamPresetFolderLegacy, 77, "Preset Folder", kSetDefaultFolderLabel, kSupervised),
    GroupEndRow(ParamPresetsLegacyGroupEnd, 78),
    PopupRow(ParamInputLayerType, 79, "Input Layer Type", 2, 2, kInputLayerTypeItems,
             kHiddenInBoth),
    PopupRow(ParamThicknessMode, 80, "Thickness Mode", 1, 2, kThicknessModeItems, kHiddenInBoth),
    FloatRow(ParamRefractionSmoothing, 81, "Refraction Smoothing", 0, {0, 100, 0, 100}, 1,
             kHiddenInBoth),
    FloatRow(ParamPrismRainbowLegacy, 82, "Prism / Rainbow", 0, {0, 100, 0, 100}, 1, kHiddenInBoth),
    WithCurveTolerance(
        FloatRow(ParamStudioContrast, 83, "Studio Contrast", 0, {0, 300, 0, 300}, 1, kHiddenInBoth),
        100),
    FloatRow(ParamStudioBrightness, 84, "Studio Brightness", 0, {-100, 100, -100, 100}, 1,
             kHiddenInBoth),
    FloatRow(ParamStudioVariation, 85, "Studio Variation", 0, {0, 1000, 0, 1000}, 1, kHiddenInBoth),
    FloatRow(ParamStudioBlur, 86, "Studio Blur", 0, {0, 100, 0, 100}, 1, kHiddenInBoth),
    PointRow(ParamBGXformSync, 87, "BG Xform Sync", kHiddenInBoth),
    PopupRow(ParamAntiAliasingLegacy, 88, "Anti-Aliasing", 1, 3, kAntiAliasingItems, kHiddenInBoth),
    FloatRow(ParamRefractionSharpenLegacy, 89, "Refraction Sharpen", 0, {0, 100, 0, 100}, 1,
             kHiddenInBoth),
    LayerRow(ParamGlassShapeLayerAdjLayer, 90, "Glass Shape Layer (Adj Layer)",
             kHiddenInMain | kSupervised),
    CheckboxRow(ParamAutoTrackMatte, 91, "Auto Track Matte", 0, "", kHiddenInBoth | kSupervised),
    GroupStartRow(ParamReflectionSourceGroup, 107, "Reflection Source", kHiddenInMain),
    PopupRow(ParamSource, 108, "Source", 1, 2, kSourceItems, kHiddenInMain),
    GroupEndRow(ParamReflectionSourceGroupEnd, 109),
    GroupStartRow(ParamPostFXGroup, 92, "Post FX"),
    FloatRow(ParamPrismRainbow, 93, "Prism / Rainbow", 0, {0, 100, 0, 100}, 1, kSupervised),
    PopupRow(ParamAntiAliasing, 94, "Anti-Aliasing", 1, 3, kAntiAliasingItems, kSupervised),
    FloatRow(ParamRefractionSharpen, 95, "Refraction Sharpen", 0, {0, 100, 0, 100}, 1, kSupervised),
    GroupEndRow(ParamPostFXGroupEnd, 221),
    GroupStartRow(ParamOutlineEdgeGroup, 222, "Outline Edge"),
    FloatRow(ParamOutlineEdgeWidth, 96, "Outline Edge Width", 0, {0, 30, 0, 30}, 1),
    ColourRow(ParamOutlineEdgeColor, 97, "Outline Edge Color", {255, 255, 255, 255}),
    FloatRow(ParamOutlineEdgeOpacity, 98, "Outline Edge Opacity", 100, {0, 100, 0, 100}, 1),
    FloatRow(ParamOutlineEdgeScene, 99, "Outline Edge Scene", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamOutlineEdgeLight, 100, "Outline Edge Light", 0, {0, 100, 0, 100}, 1),
    AngleRow(ParamOutlineEdgeLightAngle, 101, "Outline Edge Light Angle", 0),
    FloatRow(ParamOutlineEdgeSoftness, 102, "Outline Edge Softness", 0, {0, 30, 0, 30}, 1),
    CheckboxRow(ParamOutlineEdgeWidthFollowsScale, 210, "Outline Edge Width Follows Scale", 0, ""),
    PopupRow(ParamOutlineEdgeBlend, 202, "Outline Edge Blend", 1, 2, kOutlineEdgeBlendItems),
    PopupRow(ParamOutlineEdgeShadow, 203, "Outline Edge Shadow", 1, 2, kOutlineEdgeShadowItems,
             kHiddenInBoth),
    GroupEndRow(ParamOutlineEdgeGroupEnd, 223),
    GroupStartRow(ParamEdgeRoundnessGroup, 224, "Edge & Roundness"),
    FloatRow(ParamEdgeRefractionIntensity, 211, "Edge Refraction Intensity", 100, {0, 400, 0, 200},
             0),
    FloatRow(ParamEdgeRefractionWidth, 208, "Edge Refraction Width", 20, {0, 500, 0, 200}, 1),
    FloatRow(ParamPolishedEdge, 212, "Polished Edge", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamEdgeRefractionBlur, 227, "Edge Refraction Blur", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamCurvedEdgeRefraction, 216, "Curved Edge Refraction", 0, {0, 100, 0, 100}, 1),
    FloatRow(ParamBackdropDistance, 217, "Backdrop Distance", 80, {0, 300, 0, 300}, 1),
    PopupRow(ParamEdgeRoundness, 200, "Edge Roundness", 1, 2, kEdgeRoundnessItems),
    FloatRow(ParamRoundness, 201, "Roundness", 50, {0, 200, 0, 200}, 1, kSupervised),
    GroupEndRow(ParamEdgeRoundnessGroupEnd, 225),
    GroupStartRow(ParamFineDetailGroup, 226, "Fine Detail"),
    FloatRow(ParamFineDetailAmount, 218, "Fine Detail Amount", 100, {0, 400, 0, 400}, 1),
    FloatRow(ParamFineDetailSize, 219, "Fine Detail Size", 40, {1, 400, 1, 400}, 1),
    FloatRow(ParamFineDetailRoundness, 220, "Fine Detail Roundness", 100, {100, 500, 100, 500}, 1),
    GroupEndRow(ParamFineDetailGroupEnd, 103),
    CheckboxRow(ParamPrismRainbowUserSet, 104, "", 0, "", kHiddenInBoth),
    CheckboxRow(ParamAntiAliasingUserSet, 105, "", 0, "", kHiddenInBoth),
    CheckboxRow(ParamRefractionSharpenUserSet, 106, "", 0, "", kHiddenInBoth),
    GroupStartRow(ParamPresetsGroup, 110, "Presets"),
    ButtonRow(ParamSavePreset, 111, "", kSavePresetLabel, kSupervised),
    ButtonRow(ParamLoadPreset, 112, "", kLoadPresetLabel, kSupervised),
    ButtonRow(ParamSetDefaultFolder, 113, "", kSetDefaultFolderLabel, kSupervised),
    GroupEndRow(ParamPresetsGroupEnd, 114),
    CheckboxRow(ParamSingleLayer, 228, "Single Layer", 1, kSingleLayerText,
                kHiddenInBoth | kSupervised),
    CheckboxRow(ParamSLAuto, 229, "SL Auto", 0, "", kHiddenInBoth),
    GroupStartRow(ParamLayerSetupGroup, 233, "Layer Setup", kHiddenInMain),
    ButtonRow(ParamPreferTheTwoLayerSetup, 230, "Prefer the two layer setup?", kSplitLabel,
              kHiddenInMain | kSupervised),
    ButtonRow(ParamPreferOneLayer, 232, "Prefer one layer?", kMergeLabel,
              kHiddenInMain | kSupervised),
    PopupRow(ParamNewGlassIsBuiltAs, 231, "New glass is built as", 1, 2, kNewGlassIsBuiltAsItems,
             kHiddenInBoth | kSupervised),
    GroupEndRow(ParamLayerSetupGroupEnd, 234),
};

// Returns a pointer into the static table, so the caller does not own it and it stays valid for
// the whole run. The result must be checked for null before use.
const ParamRow* FindParamRow(int index) {
    // Index 0 has no row, because the host reserves the first parameter for the input layer.
    // ParamCount itself is already one past the last index.
    if (index < 1 || index >= ParamCount) return nullptr;
    // Rows start at index 1 and the array at 0, so index 1 gives kParamRows[0], Material Preset.
    // This direct access, without a search, relies on the order checked by the static_assert at
    // the end.
    return &kParamRows[index - 1];
}

// Keeps the table's own kinds apart from the host's constants, so this is the one place in this
// file where the two are matched.
PF_ParamType ParamTypeOfKind(ParamKind kind) {
    // There is no default case, so compilers that warn about unhandled enum values can point out a
    // kind that was added without a type.
    switch (kind) {
        case ParamKind_FloatSlider: return PF_Param_FLOAT_SLIDER;
        case ParamKind_Popup: return PF_Param_POPUP;
        case ParamKind_Checkbox: return PF_Param_CHECKBOX;
        case ParamKind_Angle: return PF_Param_ANGLE;
        case ParamKind_Colour: return PF_Param_COLOR;
        case ParamKind_Point: return PF_Param_POINT;
        case ParamKind_Layer: return PF_Param_LAYER;
        case ParamKind_Button: return PF_Param_BUTTON;
        // The start and end of a group are two separate host types, matching the two rows that
        // each group has in the table.
        case ParamKind_GroupStart: return PF_Param_GROUP_START;
        case ParamKind_GroupEnd: return PF_Param_GROUP_END;
    }
    // Reached only when the value matches none of the cases above. The caller then gets a type
    // that none of the listed kinds maps to.
    return PF_Param_RESERVED;
}

// Every row sits at its own list position; a misplaced row would shift the
// values of every later parameter.
static_assert([] {
    // Array slot 0 must hold index 1, slot 91 must hold index 92, and so on. If the table had
    // fewer rows than kParamRowCount, the slots left over would be empty and would fail the same
    // test. Only the index is compared: slot 91 has id 107, which is allowed, so keeping ids
    // unique is up to whoever adds a row.
    for (int i = 0; i < kParamRowCount; ++i)
        if (kParamRows[i].index != i + 1) return false;
    // Reached when every slot matched. A mismatch stops the build, so FindParamRow needs no check
    // of its own at run time.
    return true;
}());
