/*
 * Small host operations shared by the layer setup: finding compositions and effects, reading and
 * writing effect parameters, copying values between effects and grouping edits for undo. Failures
 * come back as null, 0, -1, false or an empty name, so callers test the result and no error code
 * is passed on. The single-value readers and writers all go through WithEffectValue, which opens,
 * edits and releases in one place. Installed effect keys are kept in g_glassRequests between
 * calls.
 */
#include "setup/idle_steps.h"

#include <cstring>

#include "setup/request_queues.h"
#include "shell/host_layer_queries.h"
#include "shell/match_names.h"
#include "shell/param_index.h"

namespace {

// The kept key of one of our own match names, or null for any other name.
AEGP_InstalledEffectKey* KeptKey(const char* match_name) {
    // Gives a pointer into the shared cache, so FindInstalledEffectKey can both read the slot and
    // fill it.
    InstalledKeyCache& c = g_glassRequests.installedKeys;
    if (std::strcmp(match_name, kMainMatchName) == 0) return &c.main;
    if (std::strcmp(match_name, kAdjustmentMatchName) == 0) return &c.adjustment;
    if (std::strcmp(match_name, kLinkMatchName) == 0) return &c.link;
    return nullptr;
}

// Opens the parameter's stream and its value at time 0 before expressions;
// edit, when given, changes the value and sets it. False when a call fails.
template <class Edit>
bool WithEffectValue(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, Edit edit, bool write) {
    // The value is the stored one, not an expression's result. edit runs for reads as well, where
    // it copies the value out; it does not run when opening fails, so a reader's output then keeps
    // what the caller put there.
    const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH stream = nullptr;
    if (effect == nullptr ||
        streams->AEGP_GetNewEffectStreamByIndex(s.plugin, effect, index, &stream) != 0 || stream == nullptr)
        return false;
    StreamScope keep{s, stream};
    AEGP_StreamValue2 value{};
    if (streams->AEGP_GetNewStreamValue(s.plugin, stream, AEGP_LTimeMode_CompTime, &kTimeZero, 1, &value) != 0)
        return false;
    edit(value.val);
    // A read succeeds without touching the project; only a write calls the host. The value is
    // released in both cases, after its last use.
    const bool ok = !write || streams->AEGP_SetStreamValue(s.plugin, stream, &value) == 0;
    streams->AEGP_DisposeStreamValue(&value);
    return ok;
}

}  // namespace

AEGP_CompH FindCompByItemId(IdleSteps& s, AEGP_ItemIDVal item_id, AEGP_ItemH* out_item) {
    // Walks the items of the first project one by one. out_item is written only together with a
    // found composition, so it keeps the caller's value on failure.
    const auto* items = s.suites.Get<AEGP_ItemSuite14>();
    AEGP_ProjectH project = nullptr;
    AEGP_ItemH item = nullptr;
    if (s.suites.Get<AEGP_ProjSuite9>()->AEGP_GetProjectByIndex(0, &project) != 0 ||
        items->AEGP_GetFirstProjItem(project, &item) != 0)
        return nullptr;
    // A project that claims an endless walk is not followed past this many items.
    for (int walked = 0; item != nullptr && walked < 1000000; ++walked) {
        AEGP_ItemIDVal id = 0;
        AEGP_ItemType type = AEGP_ItemType_NONE;
        if (items->AEGP_GetItemID(item, &id) != 0) return nullptr;
        // The type is checked too, because the id may belong to an item that is not a composition
        // and has no composition handle to give.
        if (id == item_id && items->AEGP_GetItemType(item, &type) == 0 && type == AEGP_ItemType_COMP) {
            AEGP_CompH comp = nullptr;
            if (s.suites.Get<AEGP_CompSuite25>()->AEGP_GetCompFromItem(item, &comp) != 0) return nullptr;
            if (out_item != nullptr) *out_item = item;
            return comp;
        }
        AEGP_ItemH next = nullptr;
        if (items->AEGP_GetNextProjItem(project, item, &next) != 0) return nullptr;
        item = next;
    }
    return nullptr;
}

AEGP_InstalledEffectKey FindInstalledEffectKey(IdleSteps& s, const char* match_name) {
    AEGP_InstalledEffectKey* kept = KeptKey(match_name);
    // 0 means not yet known. A failed search is not kept, so an effect that was not found is
    // searched for again on the next call.
    if (kept != nullptr && *kept != 0) return *kept;
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    AEGP_InstalledEffectKey key = 0;
    // The host lists each installed effect once; a list that claims more ends here.
    for (int walked = 0; walked < 100000; ++walked) {
        AEGP_InstalledEffectKey next = 0;
        // The walk starts from key 0 and asks for the effect after the current one; an error or a
        // 0 ends the list.
        if (effects->AEGP_GetNextInstalledEffect(key, &next) != 0 || next == 0) return 0;
        key = next;
        char name[AEGP_MAX_EFFECT_MATCH_NAME_SIZE + 1] = {};
        // The key has already moved on, so an effect whose name cannot be read is passed over
        // without stalling the walk.
        if (effects->AEGP_GetEffectMatchName(key, name) != 0) continue;
        if (std::strcmp(name, match_name) == 0) {
            if (kept != nullptr) *kept = key;
            return key;
        }
    }
    return 0;
}

AEGP_EffectRefH FindAdjustmentEffect(IdleSteps& s, AEGP_LayerH layer) {
    // Searches from index 0 and gives the first match. The caller owns the returned reference and
    // must dispose of it; references to other effects are released on the way.
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    A_long count = 0;
    if (effects->AEGP_GetLayerNumEffects(layer, &count) != 0) return nullptr;
    for (A_long i = 0; i < count; ++i) {
        AEGP_EffectRefH effect = nullptr;
        if (effects->AEGP_GetLayerEffectByIndex(s.plugin, layer, i, &effect) != 0 || effect == nullptr) continue;
        if (EffectHasMatchName(s.suites, effect, kAdjustmentMatchName)) return effect;
        effects->AEGP_DisposeEffect(effect);
    }
    return nullptr;
}

bool ReadEffectNumber(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, double* out) {
    return WithEffectValue(s, effect, index, [&](AEGP_StreamVal2& v) { *out = v.one_d; }, false);
}

bool ReadEffectLayerId(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, AEGP_LayerIDVal* out) {
    return WithEffectValue(s, effect, index, [&](AEGP_StreamVal2& v) { *out = v.layer_id; }, false);
}

bool WriteEffectNumber(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, double value) {
    return WithEffectValue(s, effect, index, [&](AEGP_StreamVal2& v) { v.one_d = value; }, true);
}

bool WriteEffectLayerId(IdleSteps& s, AEGP_EffectRefH effect, PF_ParamIndex index, AEGP_LayerIDVal id) {
    return WithEffectValue(s, effect, index, [&](AEGP_StreamVal2& v) { v.layer_id = id; }, true);
}

void RestoreZeroOpacity(IdleSteps& s, AEGP_LayerH layer, const A_Time& time) {
    const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH stream = nullptr;
    if (layer == nullptr ||
        streams->AEGP_GetNewLayerStream(s.plugin, layer, AEGP_LayerStream_OPACITY, &stream) != 0 ||
        stream == nullptr)
        return;
    StreamScope keep{s, stream};
    A_long keys = 0;
    // An opacity with keyframes is left as it is, since one written value would disturb the
    // animation.
    if (s.suites.Get<AEGP_KeyframeSuite4>()->AEGP_GetStreamNumKFs(stream, &keys) != 0 || keys != 0) return;
    AEGP_StreamValue2 value{};
    // The 0 asks for the value with expressions applied, unlike the stored values read elsewhere
    // here. An opacity of 0 becomes 100, while 40 stays 40.
    if (streams->AEGP_GetNewStreamValue(s.plugin, stream, AEGP_LTimeMode_CompTime, &time, 0, &value) != 0) return;
    if (value.val.one_d <= 0) {
        value.val.one_d = 100;
        streams->AEGP_SetStreamValue(s.plugin, stream, &value);
    }
    streams->AEGP_DisposeStreamValue(&value);
}

A_long LastEffectIndex(IdleSteps& s, AEGP_LayerH layer, const char* match_name) {
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    A_long count = 0;
    if (layer == nullptr || effects->AEGP_GetLayerNumEffects(layer, &count) != 0) return -1;
    // Runs backwards so that the first hit is the last one in the stack: with matches at 0 and 2
    // of three effects it gives 2. A count of 0 starts at -1 and skips the loop.
    for (A_long i = count - 1; i >= 0; --i) {
        // Declared inside the loop, so each reference is released before the next effect is
        // opened, also on return.
        EffectRefScope effect{s, nullptr};
        if (effects->AEGP_GetLayerEffectByIndex(s.plugin, layer, i, &effect.held) == 0 && effect.held != nullptr &&
            EffectHasMatchName(s.suites, effect.held, match_name))
            return i;
    }
    return -1;
}

bool DeleteLastEffect(IdleSteps& s, AEGP_LayerH layer, const char* match_name) {
    const A_long index = LastEffectIndex(s, layer, match_name);
    if (index < 0) return false;
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    // LastEffectIndex has released its reference, so the effect is opened again by index; nothing
    // may change the stack in between.
    EffectRefScope effect{s, nullptr};
    if (effects->AEGP_GetLayerEffectByIndex(s.plugin, layer, index, &effect.held) != 0 || effect.held == nullptr)
        return false;
    return effects->AEGP_DeleteLayerEffect(effect.held) == 0;
}

long CopyEffectValues(IdleSteps& s, AEGP_EffectRefH from, AEGP_EffectRefH to, bool (*copied)(PF_ParamIndex),
                      void (*adjust)(PF_ParamIndex, AEGP_StreamVal2&)) {
    // A parameter that cannot be opened, read or set is skipped and the rest still go over, so the
    // result counts the values that were really set. One value is taken per parameter, at time 0
    // before expressions; keyframes and expressions are not carried across.
    const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
    long count = 0;
    // Index 0 is the effect's input layer, not a setting, so the walk begins at 1.
    for (PF_ParamIndex i = 1; i < ParamCount; ++i) {
        if (!copied(i)) continue;
        AEGP_StreamRefH source = nullptr;
        if (streams->AEGP_GetNewEffectStreamByIndex(s.plugin, from, i, &source) != 0 || source == nullptr) continue;
        StreamScope keepSource{s, source};
        AEGP_StreamType type = AEGP_StreamType_NO_DATA;
        // Parameters without data, such as group markers, have no value to copy.
        if (streams->AEGP_GetStreamType(source, &type) != 0 || type == AEGP_StreamType_NO_DATA) continue;
        AEGP_StreamRefH target = nullptr;
        if (streams->AEGP_GetNewEffectStreamByIndex(s.plugin, to, i, &target) != 0 || target == nullptr) continue;
        StreamScope keepTarget{s, target};
        AEGP_StreamValue2 value{};
        if (streams->AEGP_GetNewStreamValue(s.plugin, source, AEGP_LTimeMode_CompTime, &kTimeZero, 1, &value) != 0)
            continue;
        // Changes only the fetched value, so the source effect keeps its own.
        if (adjust != nullptr) adjust(i, value.val);
        if (streams->AEGP_SetStreamValue(s.plugin, target, &value) == 0) ++count;
        streams->AEGP_DisposeStreamValue(&value);
    }
    return count;
}

// The layer's own name as UTF-16 units; empty when it cannot be read.
std::vector<A_UTF16Char> ReadLayerName(IdleSteps& s, AEGP_LayerH layer) {
    std::vector<A_UTF16Char> name;
    const auto* memory = s.suites.Get<AEGP_MemorySuite1>();
    AEGP_MemHandle handle = nullptr;
    if (s.suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerName(s.plugin, layer, &handle, nullptr) != 0 ||
        handle == nullptr)
        return name;
    void* text = nullptr;
    AEGP_MemSize size = 0;
    if (memory->AEGP_GetMemHandleSize(handle, &size) == 0 && memory->AEGP_LockMemHandle(handle, &text) == 0 &&
        text != nullptr) {
        // The units before the terminator, never past the block's end.
        const auto* units = static_cast<const A_UTF16Char*>(text);
        // The host gives the size in bytes: a 12-byte block holds at most 6 units.
        const AEGP_MemSize count = size / sizeof(A_UTF16Char);
        for (AEGP_MemSize i = 0; i < count && units[i] != 0; ++i) name.push_back(units[i]);
        memory->AEGP_UnlockMemHandle(handle);
    }
    // The block belongs to this function and is freed even when it could not be locked.
    memory->AEGP_FreeMemHandle(handle);
    return name;
}

// open_ is set by a call through utility_, and members are initialised in declaration order, so
// utility_ must stay declared before open_.
UndoGroupScope::UndoGroupScope(AEGP_SuiteHandler& suites, const char* name)
    : utility_(suites.Get<AEGP_UtilitySuite13>()), open_(utility_->AEGP_StartUndoGroup(name) == 0) {}

UndoGroupScope::~UndoGroupScope() {
    // Ends only a group that really started, so a failed start cannot close a group opened
    // elsewhere. As a destructor it also runs on early returns and exceptions.
    if (open_) utility_->AEGP_EndUndoGroup();
}
