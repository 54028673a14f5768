// Text layers of the simulated host: a text layer's glyph outlines (the text
// layer suite hands them out, the path data suite reads them), the scripting
// engine that answers questions about a layer's text document, the memory
// handles its answers come in, and the walk over the project's items that
// finds a composition by its id. Layer contents come from Layer::text and
// the engine's behaviour from Project::scripting.
#pragma once

#include <cstdint>
#include <string>

#include "platform/aegp_api.h"

namespace vhost {

extern const AEGP_TextLayerSuite1 kTextLayerSuite;
extern const PF_PathDataSuite1 kPathDataSuite;
extern const AEGP_ProjSuite9 kProjSuite;
extern const AEGP_MemorySuite1 kMemorySuite;

// A memory handle holding these bytes, counted open until the plug-in frees it.
AEGP_MemHandle NewMemory(const std::string& bytes);

// Utility Suite 13.
A_Err IsScriptingAvailable(A_Boolean* available);
// Runs a script: the engine understands the text-document question below and
// nothing else (anything else fails with an error text). Every run gives an
// error handle (empty after a success) and, on success, a result handle
// holding the answer and its terminator; both are counted open until freed.
A_Err ExecuteScript(AEGP_PluginID plugin_id, const A_char* script, A_Boolean platform_encoding,
                    AEGP_MemHandle* result, AEGP_MemHandle* error_text);

// Layer Suite 15: the layer's place in its composition, 0 for the top layer.
A_Err GetLayerIndex(AEGP_LayerH layer, A_long* index);
// Comp Suite 25: the composition of a composition item.
A_Err GetCompFromItem(AEGP_ItemH item, AEGP_CompH* comp);
// Item Suite 14: the project's items in project order, null after the last.
A_Err GetFirstProjItem(AEGP_ProjectH project, AEGP_ItemH* item);
A_Err GetNextProjItem(AEGP_ProjectH project, AEGP_ItemH item, AEGP_ItemH* next);

// The question the engine answers, for the composition with this item id
// and the layer at this one-based index: "fill,strokeWidth" from the layer's
// text document, or "x" when the item, the layer or its text is not there.
std::string TextDocumentQuestion(int64_t comp_item_id, int64_t layer_number);

}  // namespace vhost
