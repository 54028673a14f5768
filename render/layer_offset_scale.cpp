/*
 * Reads the effect layer's offset first, which decides the result, and then tries its scale stream
 * at the current time.
 */
#include "render/layer_offset_scale.h"

#include <cmath>

#include "platform/suite_handler.h"
#include "shell/host_layer_queries.h"

bool ReadLayerOffsetScale(const PF_InData* in_data, double* x, double* y, double* scale) {
    double ox = 0, oy = 0, s = 100.0;
    if (x != nullptr) *x = 0;
    if (y != nullptr) *y = 0;
    if (scale != nullptr) *scale = 100.0;
    // Reading into locals keeps the presets in the caller's values when the offset fails.
    if (in_data == nullptr || !GetOwnLayerOffset(in_data, &ox, &oy)) return false;
    if (x != nullptr) *x = ox;
    if (y != nullptr) *y = oy;
    AEGP_PluginID plugin = CachedAegpPluginId();
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    AEGP_LayerH layer = nullptr;
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetEffectLayer(in_data->effect_ref, &layer) == 0 &&
        layer != nullptr) {
        double sx = 0, sy = 0;
        const A_Time t{in_data->current_time, in_data->time_scale};
        // The horizontal scale alone is reported; a value that is not finite leaves s at 100.
        if (ReadLayerStreamValue(suites, plugin, layer, t, AEGP_LayerStream_SCALE, &sx, &sy, nullptr) &&
            std::isfinite(sx))
            s = sx;
    }
    if (scale != nullptr) *scale = s;
    return true;
}
