// Read-only questions about the effect's own layer, asked through AEGP.
#pragma once

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"

// Registers the plug-in with AEGP once per process and gives its id.
PF_Err EnsureAegpPluginId(const PF_InData* in_data, AEGP_PluginID* out_id);

// The id cached by EnsureAegpPluginId, 0 before a registration succeeded.
AEGP_PluginID CachedAegpPluginId();

AEGP_LayerIDVal GetOwnLayerId(const PF_InData* in_data);
bool GetOwnCompAndLayerIds(const PF_InData* in_data, AEGP_ItemIDVal* out_comp_item_id,
                           AEGP_LayerIDVal* out_layer_id);
bool IsAdjustmentLayer(const PF_InData* in_data);
// Neither an adjustment layer nor a collapsed one.
bool IsPlainLayer(const PF_InData* in_data);
// A non-zero id that is not the effect's own layer (any non-zero id when the own id is unknown).
bool IsOtherLayer(const PF_InData* in_data, AEGP_LayerIDVal layer_id);

// The layer chosen in a layer parameter of this instance, before expressions.
PF_Err ReadLayerParamId(const PF_InData* in_data, AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                        PF_ParamIndex index, AEGP_LayerIDVal* out_layer_id);
AEGP_LayerIDVal LayerParamLayerId(const PF_InData* in_data, PF_ParamIndex index);
// The ids of parameters 3, 4, 27 and 90 as the last pre-render stored them.
AEGP_LayerIDVal CachedLayerParamId(const PF_InData* in_data, PF_ParamIndex index);

// The effect's own layer and, when out_comp is given, its composition; null
// when either cannot be had.
AEGP_LayerH OwnLayerAndComp(const PF_InData* in_data, AEGP_SuiteHandler& suites,
                            AEGP_CompH* out_comp);
// The layer with this id in the effect's own composition, or null; out_own,
// when given, receives the effect's own layer.
AEGP_LayerH FindLayerInOwnComp(const PF_InData* in_data, AEGP_SuiteHandler& suites,
                               AEGP_LayerIDVal layer_id, AEGP_LayerH* out_own = nullptr);
// The command's time converted to composition time.
bool CurrentCompTime(const PF_InData* in_data, AEGP_SuiteHandler& suites, A_Time* out);
// The match name of an effect on a layer; false when the host cannot say.
using EffectMatchNameText = char[AEGP_MAX_EFFECT_MATCH_NAME_SIZE + 1];
bool EffectMatchName(AEGP_SuiteHandler& suites, AEGP_EffectRefH effect, EffectMatchNameText& name);
// Whether an effect on a layer is an instance of the installed effect with this match name.
bool EffectHasMatchName(AEGP_SuiteHandler& suites, AEGP_EffectRefH effect, const char* match_name);

// One transform stream of a layer at a time, after expressions, in comp time.
bool ReadLayerStreamValue(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer,
                          const A_Time& time, AEGP_LayerStream stream, double* out_x,
                          double* out_y, double* out_z);
bool GetOwnLayerAnchor(const PF_InData* in_data, double* out_x, double* out_y);
bool GetOwnLayerOffset(const PF_InData* in_data, double* out_x, double* out_y);
// Rotation of the glass layer in radians: the layer of parameter 90 when it is
// another layer of the comp, else the effect's own.
double GetGlassRotation(const PF_InData* in_data);
// The same, remembered on this thread for one render call of one effect.
double GetGlassRotationCached(const PF_InData* in_data);
// Position (1/64 pixel), scale (percent) and rotation (degrees) in 1/640 units.
PF_Err GetLayerTransformKey(const PF_InData* in_data, AEGP_LayerIDVal layer_id, int32_t* pos_x,
                            int32_t* pos_y, int32_t* scale_x, int32_t* scale_y, int32_t* rotation);
int32_t FixedPoint64(double value);
int32_t FixedPoint640(double value);
// The glass layer's own offset is never used: zeros and false.
bool GetGlassLayerOffset(const PF_InData* in_data, double* out_x, double* out_y);
