// The common start of the one-layer glass builders: the effect's own layer
// and its kind, read once the frame gives them something to build on.
#pragma once

#include "platform/aegp_api.h"
#include "platform/pf_effect.h"
#include "platform/suite_handler.h"

// Whether a builder can start at all: in_data with its basic suite, a
// template of positive size and somewhere to put the glass.
bool CanStartLayerBuild(const PF_InData* in_data, const PF_EffectWorld* templ, const PF_EffectWorld* out);

struct OwnLayer {
    AEGP_PluginID pluginId = 0;
    AEGP_LayerH layer = nullptr;
    AEGP_ObjectType type = AEGP_ObjectType_NONE;
};

// The plug-in id, the effect's own layer and that layer's object type; false
// when any of them cannot be had, which the builders treat as nothing to build.
bool ReadOwnLayer(const PF_InData* in_data, AEGP_SuiteHandler& suites, OwnLayer* own);
