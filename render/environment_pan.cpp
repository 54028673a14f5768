/*
 * Works out how far the studio environment and the environment-map layer shift against the glass.
 * FitEnvironmentToOutput writes the cut pad and layer size into the settings;
 * ComputeEnvironmentPan turns those, the lens centre and the offset from EnvMapLayerOffset into
 * the studio pan. The fit must come before the pan, which divides by that size and takes the pad
 * off the offsets again.
 */
#include "render/environment_pan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "render/layer_space_mapping.h"
#include "render/pre_render_rects.h"

#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"

namespace {
constexpr double kPanKnee = 0.85;
constexpr double kPanLimit = 1.15;
constexpr double kPixelsToStudio = 0.0006;
constexpr PF_ParamIndex kEnvironmentMapParam = 4;
}  // namespace

// The value is continuous at the knee, but the slope drops there from 1 to 0.33. An x of 0.5 comes
// back unchanged; 1.0 gives 0.85 + 0.30 * tanh(0.165), about 0.899.
double SoftClampPan(double x) {
    if (x > kPanKnee) return kPanKnee + (kPanLimit - kPanKnee) * std::tanh(1.1 * (x - kPanKnee));
    if (x < -kPanKnee) return -kPanKnee - (kPanLimit - kPanKnee) * std::tanh(1.1 * (-x - kPanKnee));
    return x;
}

namespace {

int32_t PositiveInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 1, INT32_MAX)); }

}  // namespace

void FitEnvironmentToOutput(const PF_InData* in_data, RenderSettings* rs) {
    if (in_data == nullptr || rs == nullptr) return;
    const double d = MappingDownsample(in_data);
    const int64_t floor = PadFloorForScale(d), keep = CutPadKeepForScale(d);
    // A floor of 512 and an output origin of -100 give a cut pad of 412. The offsets are added to
    // in place, so a second call on the same settings would shift them twice.
    rs->cutPad = static_cast<double>(floor + rs->outputOriginX);
    rs->envOffsetX += rs->cutPad;
    rs->envOffsetY += rs->cutPad;
    // A frame with the cut pad keeps `keep` pixels each side: its output's
    // origin lies at -keep, and its size is the reference as it always was.
    rs->layerWidth = in_data->width;
    rs->layerHeight = in_data->height;
    // Takes off what lies beyond keep on both sides: a 1000-pixel output at origin -100 with keep
    // 40 gives 1000 + 2 * (-60) = 880. The sum is made in 64 bits and clamped to at least 1.
    if (rs->layerWidth <= 0 && rs->outputWidth > 0)
        rs->layerWidth = PositiveInt32(int64_t{rs->outputWidth} + 2 * (int64_t{rs->outputOriginX} + keep));
    if (rs->layerHeight <= 0 && rs->outputHeight > 0)
        rs->layerHeight = PositiveInt32(int64_t{rs->outputHeight} + 2 * (int64_t{rs->outputOriginY} + keep));
}

void ComputeEnvironmentPan(RenderSettings* rs) {
    if (rs == nullptr) return;
    double lcx = rs->shapeCx, lcy = rs->shapeCy;
    // More than 12 pixels on either axis switches both axes to the layer's position.
    if (std::fabs(rs->layerPosOffsetX) > 12 || std::fabs(rs->layerPosOffsetY) > 12) {
        lcx += rs->layerPosOffsetX;
        lcy += rs->layerPosOffsetY;
    } else {
        lcx += rs->outputOriginX + rs->glassOffsetX;
        lcy += rs->outputOriginY + rs->glassOffsetY;
    }
    double refW = rs->layerWidth > 0 ? rs->layerWidth : rs->outputWidth;
    double refH = rs->layerHeight > 0 ? rs->layerHeight : rs->outputHeight;
    if (!(refW > 1)) refW = 1;
    if (!(refH > 1)) refH = 1;
    const double k = 0.9 * rs->studioParallax;
    // With parallax 1, a centre at 1440 of 1920 gives (1440 - 960) / 1920 = 0.25, below the knee,
    // hence 0.225 before the offsets.
    rs->studioPanU = SoftClampPan((lcx - refW / 2) / refW) * k +
                     (rs->envOffsetX - rs->cutPad) * kPixelsToStudio + rs->envLayerOffsetX;
    rs->studioPanV = SoftClampPan((lcy - refH / 2) / refH) * k +
                     (rs->envOffsetY - rs->cutPad) * kPixelsToStudio + rs->envLayerOffsetY;
    if (ProfilingOn()) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "PAN1093 lcx=%.1f lcy=%.1f refW=%.0f refH=%.0f panX=%.4f panY=%.4f lpX=%.1f "
                      "lpY=%.1f",
                      lcx, lcy, refW, refH, rs->studioPanU, rs->studioPanV, rs->layerPosOffsetX,
                      rs->layerPosOffsetY);
        ProfLog(line);
    }
}

bool EnvMapLayerOffset(const PF_InData* in_data, bool same_layer, double* out_x, double* out_y) {
    if (out_x != nullptr) *out_x = 0;
    if (out_y != nullptr) *out_y = 0;
    if (in_data == nullptr || in_data->pica_basicP == nullptr || out_x == nullptr ||
        out_y == nullptr || same_layer)
        return false;
    AEGP_PluginID plugin = 0;
    if (EnsureAegpPluginId(in_data, &plugin) != 0) return false;
    const AEGP_LayerIDVal envId = LayerParamLayerId(in_data, kEnvironmentMapParam);
    const AEGP_LayerIDVal ownId = GetOwnLayerId(in_data);
    if (envId == 0 || envId == ownId) return false;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    AEGP_LayerH own = nullptr;
    const AEGP_LayerH env = FindLayerInOwnComp(in_data, suites, envId, &own);
    A_Time time{};
    if (env == nullptr || !CurrentCompTime(in_data, suites, &time)) return false;
    double eax, eay, epx, epy, oax, oay, opx, opy;
    // One failed read leaves the zeros set at the top. Position minus anchor is compared, so scale
    // and rotation play no part: 0 for the environment and -100 for the own layer give 100 pixels,
    // or 0.06.
    if (!ReadLayerStreamValue(suites, plugin, env, time, AEGP_LayerStream_ANCHORPOINT, &eax, &eay,
                              nullptr) ||
        !ReadLayerStreamValue(suites, plugin, env, time, AEGP_LayerStream_POSITION, &epx, &epy,
                              nullptr) ||
        !ReadLayerStreamValue(suites, plugin, own, time, AEGP_LayerStream_ANCHORPOINT, &oax, &oay,
                              nullptr) ||
        !ReadLayerStreamValue(suites, plugin, own, time, AEGP_LayerStream_POSITION, &opx, &opy,
                              nullptr))
        return false;
    *out_x = ((epx - eax) - (opx - oax)) * kPixelsToStudio;
    *out_y = ((epy - eay) - (opy - oay)) * kPixelsToStudio;
    return true;
}
