// The automatic setup of queued layers as glasses, run from the idle hook:
// a layer becomes a one-layer glass (an adjustment layer that keeps its glass
// effect) or the shape of a glass pair (an adjustment solid with the effect
// and its values, the layer hidden by the link effect).
#pragma once

#include "setup/idle_steps.h"
#include "setup/request_queues.h"

// Sets up each queued layer, in arrival order.
void DrainAutoSetupQueue(const SPBasicSuite* basic, const AutoSetupQueue& queued);

// The one-layer glass, in the undo group "Vorel: Single Layer": the
// adjustment switch on and, when that worked and the stream is open, the mark
// (parameter 136) set to 1. Gives the error of the switch.
A_Err MakeSingleLayerGlass(IdleSteps& s, AEGP_LayerH layer, AEGP_StreamRefH mark_stream);

// The glass pair for the host layer and its glass effect, in one undo group
// ("Vorel: Split into two layers" when split, else "Vorel: Auto Adjustment Layer").
void BuildGlassPair(IdleSteps& s, AEGP_CompH comp, AEGP_ItemH comp_item, AEGP_LayerH host,
                    AEGP_EffectRefH host_effect, AEGP_InstalledEffectKey adjustment_key, LayerKey host_key,
                    bool split);

// Applies the link effect to the layer unless it carries one already, and
// names it in the stack: hide 1 "Vorel (hiding this layer)" with "Hide this
// layer" left on, hide 0 "Vorel" with it off.
void EnsureLinkEffect(IdleSteps& s, AEGP_LayerH layer, int hide);
// The link effect's stack name when it does not hide its layer.
inline constexpr A_UTF16Char kShowingLinkName[] = u"Vorel";
// Names the effect at this stack index (-1: the last) in the layer's stack.
void NameStackEffect(IdleSteps& s, AEGP_LayerH layer, A_long index, const A_UTF16Char* name);

// Parameters copied from the host's glass effect to the solid's: 2 to 141
// except 90 (the shape layer), 136 (the mark) and 140 (the setup choice).
bool IsCopiedToPair(PF_ParamIndex index);
