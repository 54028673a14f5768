/*
 * Turns checked-out parameter values into the numbers the renderer works with: many percentages
 * become fractions, popup choices become mode numbers, colours become triples from 0 to 1, and
 * light angles become direction pairs. FillParamFields runs top to bottom and some fields build on
 * earlier ones, such as the smoothness floor on the distortion mode and the outline's light on the
 * main light angle, so its order matters. FillWorldLock writes only the world-lock fields and can
 * take its values from the layer instead of the parameters.
 */
#include "render/render_settings_fill.h"

#include <algorithm>
#include <cmath>

#include "common/settings_angles.h"
#include "render/layer_offset_scale.h"
#include "shell/param_index.h"

namespace {

double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Reads 8-bit channels, so 51 becomes 0.2. A parameter that is not held or is not a colour gives
// black, so rgb is always written.
void Colour(const ParamCheckoutSet& params, PF_ParamIndex index, double* rgb) {
    const PF_ParamDef* p = HeldParam(params, index);
    if (p == nullptr || p->param_type != PF_Param_COLOR) {
        rgb[0] = rgb[1] = rgb[2] = 0.0;
        return;
    }
    rgb[0] = p->u.cd.value.red / 255.0;
    rgb[1] = p->u.cd.value.green / 255.0;
    rgb[2] = p->u.cd.value.blue / 255.0;
}

}  // namespace

// Popup choices count from 1; the first choice and values outside the list both give 0.
int32_t MapDistortMode(A_long popup) {
    switch (popup) {
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        case 5: return 4;
        default: return 0;
    }
}

int32_t MapBumpMode(A_long popup) {
    switch (popup) {
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        default: return 0;
    }
}

void FillParamFields(const ParamCheckoutSet& p, const PostFxValues& post, RenderSettings* rs) {
    auto n = [&](ParamIndex i) { return ParamNumber(p, i); };
    auto k = [&](ParamIndex i) { return ParamInteger(p, i); };
    rs->distortMode = MapDistortMode(k(ParamDistortionMode));
    rs->refractionIndex = n(ParamRefractionIndex);
    rs->thickness = n(ParamThickness) / 100.0;
    rs->smoothness = n(ParamSmoothness) / 100.0;
    // Outside mode 1 smoothness has a floor: 30 percent gives 0.30 and is raised to 0.55, while
    // mode 1 keeps 0.30. The mode must therefore be set first.
    if (rs->distortMode != 1 && rs->smoothness < 0.55) rs->smoothness = 0.55;
    rs->envReflection = n(ParamEnvReflection) / 100.0;
    // Fields without a division keep the parameter's own unit; do not assume that each field here
    // is a fraction.
    rs->reflectionBlur = n(ParamReflectionBlur);
    rs->specular = n(ParamSpecular);
    rs->specularBlur = n(ParamSpecularBlur);
    rs->chromaticAberration = n(ParamChromaticAberration);
    rs->roughness = n(ParamRoughnessFrosted) / 100.0;
    rs->refractionSmoothing = n(ParamRefractionSmoothing) / 100.0;
    rs->lightAngleDeg = n(ParamLightAngle);
    rs->dropShadow = n(ParamDropShadow) / 100.0;
    rs->shadowSpread = n(ParamShadowSpread) / 100.0;
    rs->glassTint = n(ParamGlassTint) / 100.0;
    rs->shadowDistance = n(ParamShadowDistance);
    rs->causticsIntensity = n(ParamCausticsIntensity) / 100.0;
    rs->causticsSize = n(ParamCausticsSize);
    rs->causticsMode = 5;
    rs->innerShadow = n(ParamInnerShadow) / 100.0;
    rs->innerShadowSpread = n(ParamInnerShadowSpread) / 100.0;
    rs->fresnelIntensity = n(ParamFresnelIntensity) / 100.0;
    rs->fresnelBlur = n(ParamFresnelBlur);
    rs->envRotationDeg = n(ParamEnvRotation);
    const double a = SettingsRadians(rs->lightAngleDeg);
    // The light direction as x and y: an angle of 0 gives (0, -1), up where rows grow downward,
    // and a quarter turn gives (1, 0).
    rs->lightSin = std::sin(a);
    rs->lightNegCos = -std::cos(a);

    rs->envOffsetX = n(ParamEnvironmentOffsetX);
    rs->envOffsetY = n(ParamEnvironmentOffsetY);

    rs->bumpMode = MapBumpMode(k(ParamBumpMap));
    rs->bumpStrength = n(ParamBumpStrength) / 100.0;
    rs->bumpScale = n(ParamBumpScale);
    rs->bumpEvolution = n(ParamBumpEvolution);
    rs->marble = 1;
    rs->studioLight = k(ParamStudioLight);
    // Choice 4 switches the studio off and forces its reflection to 0, whatever the slider says.
    rs->studioOff = rs->studioLight == 4 ? 1 : 0;
    rs->studioRefl = rs->studioOff != 0 ? 0.0 : Clamp01(n(ParamStudioReflection) / 100.0);
    rs->innerLight = n(ParamInnerLight) / 100.0;
    rs->facetEdge = n(ParamFacetEdge) / 100.0;
    rs->rimWrap = n(ParamRimWrap) / 100.0;
    rs->flipX = k(ParamFlipRefractionX) != 0 ? 1 : 0;
    rs->flipY = k(ParamFlipRefractionY) != 0 ? 1 : 0;
    rs->clarity = n(ParamClarity) / 100.0;
    rs->edgeDarkness = n(ParamEdgeDarkness) / 100.0;
    // Prism, like sharpen further down, comes from the post values passed in, not from the
    // parameter set.
    rs->prism = post.prism / 100.0;
    rs->reservedFlag = 0;
    rs->glassBlur = n(ParamGlassBlur) / 100.0;
    rs->polishedEdge = Clamp01(n(ParamPolishedEdge) / 100.0);
    rs->edgeRefractionBlur = Clamp01(n(ParamEdgeRefractionBlur) / 100.0);
    for (double& z : rs->reservedZero) z = 0.0;
    rs->curvedEdgeRefraction = Clamp01(n(ParamCurvedEdgeRefraction) / 100.0);
    rs->backdropDistance = std::max(0.0, n(ParamBackdropDistance));
    // Lower bounds apply before the division: an amount of -20 becomes 0, and a roundness of 40 is
    // raised to 100 and stored as 1.0.
    rs->fineDetailAmount = std::max(0.0, n(ParamFineDetailAmount)) / 100.0;
    rs->fineDetailSize = std::max(1.0, n(ParamFineDetailSize));
    rs->fineDetailRoundness = std::max(100.0, n(ParamFineDetailRoundness)) / 100.0;
    rs->refractionSharpen = Clamp01(post.sharpen / 100.0);
    rs->envFlat = k(ParamEnvironmentMapping) == 2 ? 1 : 0;
    rs->envSize = n(ParamEnvironmentSize) / 100.0;
    rs->studioContrast = n(ParamStudioContrast) / 100.0;
    rs->studioBrightness = n(ParamStudioBrightness) / 100.0;
    rs->studioVariation = n(ParamStudioVariation);
    rs->studioParallax = n(ParamStudioParallax) / 100.0;
    rs->studioBlur = n(ParamStudioBlur) / 100.0;
    rs->fresnelWidth = n(ParamFresnelWidth) / 100.0;
    rs->facetRandom = n(ParamFacetRandom) / 100.0;
    rs->facetSize = n(ParamFacetSize) / 100.0;
    rs->facetSeed = n(ParamFacetSeed);
    // Values outside the list are pulled to the nearest choice, so 0 counts as 1.
    rs->specularColorMode = std::clamp<A_long>(k(ParamSpecularColorMode), 1, 3);
    Colour(p, ParamSpecularColor, rs->specularColor);
    // Mode 1 means white and must come after the colour is read, or the picked colour would
    // replace it.
    if (rs->specularColorMode == 1) rs->specularColor[0] = rs->specularColor[1] = rs->specularColor[2] = 1.0;
    Colour(p, ParamShadowColor, rs->shadowColor);
    Colour(p, ParamCausticsColor, rs->causticsColor);
    Colour(p, ParamInnerLightColor, rs->innerLightColor);

    rs->outlineWidth = n(ParamOutlineEdgeWidth);
    Colour(p, ParamOutlineEdgeColor, rs->outlineColor);
    rs->outlineOpacity = Clamp01(n(ParamOutlineEdgeOpacity) / 100.0);
    // The sign carries the blend choice and the magnitude the opacity: 80 percent with choice 2 is
    // stored as -0.8. Negating before the clamp would turn it into 0.
    if (k(ParamOutlineEdgeBlend) == 2) rs->outlineOpacity = -rs->outlineOpacity;
    rs->outlineScene = Clamp01(n(ParamOutlineEdgeScene) / 100.0);
    rs->outlineLight = Clamp01(n(ParamOutlineEdgeLight) / 100.0);
    // The outline's angle is added to the main light's, so 30 with a light at 120 gives 150 and
    // the outline light turns with the main one.
    const double b = SettingsRadians(n(ParamOutlineEdgeLightAngle) + rs->lightAngleDeg);
    rs->outlineLightSin = std::sin(b);
    rs->outlineLightNegCos = -std::cos(b);
    rs->outlineSoftness = std::max(0.0, n(ParamOutlineEdgeSoftness));
    for (double& z : rs->outline2) z = 0.0;
    // A checked box is stored as 2, not 1, so readers must test for that value.
    rs->outlineFlags = k(ParamOutlineEdgeWidthFollowsScale) != 0 ? 2 : 0;
    rs->edgeRefractionWidth = std::max(0.0, n(ParamEdgeRefractionWidth));
    rs->edgeRefractionIntensity = n(ParamEdgeRefractionIntensity) / 100.0;
    rs->reservedFlag2 = 0;
    // Constants, not parameters: each call puts these values back, so a caller that wants others
    // must set them afterwards.
    rs->edgeBandBase = 8.0;
    rs->layerPixelScale = 1.0;
    rs->edgeRoundnessMode = k(ParamEdgeRoundness);
    rs->roundness = n(ParamRoundness);
}

void FillWorldLock(const PF_InData* in_data, const ParamCheckoutSet& params, RenderSettings* rs) {
    rs->worldLock = ParamInteger(params, ParamWorldLockStillImage) != 0 ? 1 : 0;
    // With the lock off, only the flag and this neutral scale are written; the position fields
    // keep what they held.
    rs->worldLockScale = 1.0;
    if (rs->worldLock == 0) return;
    double lx = 0, ly = 0, ls = 100;
    if (!ReadLayerOffsetScale(in_data, &lx, &ly, &ls)) {
        // Fallback when the layer gives no offset and scale. Point values are 16.16 fixed, so
        // 6553600 means 100.0; a parameter that is not held or not a point gives 0.
        const PF_ParamDef* p = HeldParam(params, ParamWorldLockPosition);
        lx = p != nullptr && p->param_type == PF_Param_POINT ? p->u.td.x_value / 65536.0 : 0.0;
        ly = p != nullptr && p->param_type == PF_Param_POINT ? p->u.td.y_value / 65536.0 : 0.0;
        ls = ParamNumber(params, ParamWorldLockScale);
    }
    rs->worldLockX = lx;
    rs->worldLockY = ly;
    // Percent to factor, kept above zero: 250 gives 2.5, while 0, negative and non-finite scales
    // give 0.01.
    rs->worldLockScale = std::isfinite(ls) ? std::max(0.01, ls / 100.0) : 0.01;
}
