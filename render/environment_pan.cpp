#include "render/environment_pan.h"

#include <cmath>
#include <cstdio>

#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"

namespace {
constexpr double kPanKnee = 0.85;
constexpr double kPanLimit = 1.15;
constexpr double kPixelsToStudio = 0.0006;
constexpr PF_ParamIndex kEnvironmentMapParam = 4;
}  // namespace

double SoftClampPan(double x) {
    if (x > kPanKnee) return kPanKnee + (kPanLimit - kPanKnee) * std::tanh(1.1 * (x - kPanKnee));
    if (x < -kPanKnee) return -kPanKnee - (kPanLimit - kPanKnee) * std::tanh(1.1 * (-x - kPanKnee));
    return x;
}

void ComputeEnvironmentPan(RenderSettings* rs) {
    if (rs == nullptr) return;
    double lcx = rs->shapeCx, lcy = rs->shapeCy;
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
