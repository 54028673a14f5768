// The steps the idle hook's project edits share: finding a composition, an
// installed effect, the glass effect on a layer; reading and writing one
// effect parameter at composition time 0 before expressions; raising a zero
// opacity; and the undo group that is closed on every path.
#pragma once

#include <vector>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"

// The tick's suite handler and the plug-in's AEGP id.
struct IdleSteps {
    AEGP_SuiteHandler& suites;
    AEGP_PluginID plugin;
};

// The composition of the project item with this id; its item in *out_item
// when given. Null when there is none (an item of another kind is passed over).
AEGP_CompH FindCompByItemId(IdleSteps& s, AEGP_ItemIDVal item_id, AEGP_ItemH* out_item = nullptr);

// The installed effect's key, 0 when it is not installed. Found keys are kept
// for the process (for the three match names of our own effects).
AEGP_InstalledEffectKey FindInstalledEffectKey(IdleSteps& s, const char* match_name);

// The first "ADBE Vorel Adjustment" effect on the layer, or null; every other
// reference taken is disposed, this one is the caller's.
AEGP_EffectRefH FindAdjustmentEffect(IdleSteps& s, AEGP_LayerH layer);

// One parameter at composition time 0 before expressions: the number of a
// slider, checkbox, popup or angle, or the layer id of a layer parameter.
// False when it cannot be read.
bool ReadEffectNumber(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, double* out);
bool ReadEffectLayerId(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, AEGP_LayerIDVal* out);
// Replaces the number or layer id of the value read; skipped when the read fails.
bool WriteEffectNumber(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, double value);
bool WriteEffectLayerId(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, AEGP_LayerIDVal id);

// An unkeyed opacity at or below 0 at this composition time (after
// expressions) becomes 100; a keyed opacity is never changed.
void RestoreZeroOpacity(IdleSteps& s, AEGP_LayerH layer, const A_Time& time);

// The stack index of the last effect on the layer with this match name, -1
// when there is none (an effect whose lookups fail is passed over).
A_long LastEffectIndex(IdleSteps& s, AEGP_LayerH layer, const char* match_name);
// Deletes the last effect with this match name; false when there was none.
bool DeleteLastEffect(IdleSteps& s, AEGP_LayerH layer, const char* match_name);

// Copies each parameter that `copied` accepts (and that has a value) from one
// effect to the other: the value at time 0 before expressions, set as a
// constant, after `adjust` (when given) changed it. Gives how many were set.
long CopyEffectValues(IdleSteps& s, AEGP_EffectRefH from, AEGP_EffectRefH to, bool (*copied)(PF_ParamIndex),
                      void (*adjust)(PF_ParamIndex, AEGP_StreamVal2&));

// The layer's own name as UTF-16 units, without the terminator; empty when
// it cannot be read.
std::vector<A_UTF16Char> ReadLayerName(IdleSteps& s, AEGP_LayerH layer);

// The composition time 0 the idle steps read and write at.
inline constexpr A_Time kTimeZero{0, 100};

// A named undo group that is ended when the scope is left, however it is
// left; a group the host refused to start is not ended.
struct UndoGroupScope {
    UndoGroupScope(AEGP_SuiteHandler& suites, const char* name);
    ~UndoGroupScope();
    UndoGroupScope(const UndoGroupScope&) = delete;
    UndoGroupScope& operator=(const UndoGroupScope&) = delete;

private:
    const AEGP_UtilitySuite13* utility_;
    bool open_;
};

// Gives back an effect reference or a stream when the scope is left,
// however it is left; `held` may be taken over (set to null) before.
template <class Suite, class Handle, A_Err (*Suite::*Dispose)(Handle)>
struct HeldScope {
    HeldScope(IdleSteps& steps, Handle handle) : s(steps), held(handle) {}
    ~HeldScope() {
        if (held == nullptr) return;
        // The suite was acquired when the handle was taken: this never throws in practice.
        try {
            (s.suites.Get<Suite>()->*Dispose)(held);
        } catch (...) {
        }
    }
    HeldScope(const HeldScope&) = delete;
    HeldScope& operator=(const HeldScope&) = delete;

    IdleSteps& s;
    Handle held;
};
using EffectRefScope = HeldScope<AEGP_EffectSuite5, AEGP_EffectRefH, &AEGP_EffectSuite5::AEGP_DisposeEffect>;
using StreamScope = HeldScope<AEGP_StreamSuite11, AEGP_StreamRefH, &AEGP_StreamSuite11::AEGP_DisposeStream>;
