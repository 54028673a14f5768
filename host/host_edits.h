// Edits of the project through the suites: layer names, order, times,
// duplicates and deletions, solids, the selection, collections; and the
// UTF-16 text that names and expressions travel in. Every edit is recorded in
// the host's journal with what it edited.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "platform/aegp_api.h"

namespace vhost {

// UTF-16 (zero-terminated) to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const A_UTF16Char* text);
// UTF-8 to UTF-16 units, without a terminator.
std::vector<A_UTF16Char> Utf16FromUtf8(const std::string& text);
// The bytes of a UTF-16 text with its terminator, as a memory handle holds them.
std::string Utf16Bytes(const std::string& utf8);

// What a journal entry names as its target.
std::string DescribeLayer(const Layer& layer);
std::string DescribeParamStream(const EffectInstance& effect, PF_ParamIndex index);
std::string DescribeStreamTarget(const Layer* layer, const Property* property, AEGP_LayerStream which);

// Layer Suite 15.
A_Err GetLayerName(AEGP_PluginID plugin, AEGP_LayerH layer, AEGP_MemHandle* name, AEGP_MemHandle* source_name);
A_Err SetLayerName(AEGP_LayerH layer, const A_UTF16Char* name);
A_Err ReorderLayer(AEGP_LayerH layer, A_long index);
A_Err GetLayerInPoint(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* in_point);
A_Err GetLayerDuration(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* duration);
A_Err SetLayerInPointAndDuration(AEGP_LayerH layer, AEGP_LTimeMode mode, const A_Time* in_point,
                                 const A_Time* duration);
A_Err DuplicateLayer(AEGP_LayerH layer, AEGP_LayerH* duplicate);
A_Err DeleteLayer(AEGP_LayerH layer);
A_Err GetTrackMatteLayer(AEGP_LayerH layer, AEGP_LayerH* matte);
A_Err RemoveTrackMatte(AEGP_LayerH layer);

// Comp Suite 25.
A_Err CreateSolidInComp(const A_UTF16Char* name, A_long width, A_long height, const AEGP_ColorVal* color,
                        AEGP_CompH comp, const A_Time* duration, AEGP_LayerH* solid);
A_Err SetSelection(AEGP_CompH comp, AEGP_Collection2H collection);
A_Err GetMostRecentlyUsedComp(AEGP_CompH* comp);

extern const AEGP_CollectionSuite2 kCollectionSuite;

}  // namespace vhost
