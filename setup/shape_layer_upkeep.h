// Upkeep of the layers that serve as glass shapes: the one at-once edit when
// the user picks a glass shape layer, the idle scan that shows hosts again
// that a duplicate left hidden and unreferenced, and the old name tag.
#pragma once

#include "platform/aegp_api.h"
#include "platform/pf_effect.h"

// The tag older projects carry in the names of glass shape layers.
inline constexpr int kLayerNameTagUnits = 8;
// Index (in UTF-16 units) of the first tag in the zero-terminated name, or -1.
int FindLayerNameTag(const A_UTF16Char* name);
// The name without its first tag, cut to capacity - 1 units and terminated.
void StripLayerNameTag(const A_UTF16Char* name, A_UTF16Char* out, int capacity);

// Parameter 90 or 91 of the adjustment effect changed: the chosen layer is
// hidden by opacity, shown by its video switch and no longer the own layer's
// track matte; the previously chosen layer gets its opacity and video back.
void SetupGlassShapeLayer(const PF_InData* in_data);

// One step of the idle hook, under its own gate (every 20th tick that
// reaches it, and only when the most recently used composition changed).
void RestoreDuplicatedShapeLayers(const SPBasicSuite* basic);
