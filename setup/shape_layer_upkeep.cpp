/*
 * Keeps glass shape layers hidden while a glass uses them and gives them back once none does. One
 * path runs when a glass's layer choice is set up: it restores the layer chosen before, cleans up
 * layers that still carry the name tag, then hides the new choice by its opacity. The other path
 * runs from idle ticks: it scans the recently used composition, gathers layers that look like
 * hidden shape layers and the ids that glasses name, and restores those nobody names. Both paths
 * group their edits for undo and leave keyed opacities alone.
 */
#include "setup/shape_layer_upkeep.h"

#include <cstring>
#include <vector>

#include "platform/suite_handler.h"
#include "setup/auto_setup.h"
#include "setup/idle_steps.h"
#include "setup/link_params.h"
#include "setup/request_queues.h"
#include "shell/host_layer_queries.h"
#include "shell/match_names.h"
#include "shell/param_index.h"
#include "shell/process_flags.h"
#include "shell/sequence_data.h"

namespace {

// The leading space is part of the tag, so "Shape [Vorel]" is stripped to "Shape" with no blank
// left at the end.
constexpr A_UTF16Char kLayerNameTag[] = u" [Vorel]";
// Counts the terminating zero, so a name has at most 511 units.
constexpr int kNameCapacity = 512;
constexpr int kScanEveryTicks = 20;
constexpr int kScanLimit = 64;             // candidates, and referenced ids
constexpr A_long kScanLayerLimit = 2048;   // compositions this large are never scanned

int NameLength(const A_UTF16Char* name) {
    int n = 0;
    while (name[n] != 0) ++n;
    return n;
}

// The layer's name, zero-terminated, with the units past the capacity left out.
std::vector<A_UTF16Char> TerminatedName(IdleSteps& s, AEGP_LayerH layer) {
    std::vector<A_UTF16Char> name = ReadLayerName(s, layer);
    // A name of 512 units or more is cut to 511, so that with its zero it fits the buffer of the
    // same capacity in StripTagFromLayer.
    if (name.size() >= static_cast<size_t>(kNameCapacity)) name.resize(kNameCapacity - 1);
    name.push_back(0);
    return name;
}

// Renames the layer to its name without the tag, when it carries one.
bool StripTagFromLayer(IdleSteps& s, AEGP_LayerH layer, const std::vector<A_UTF16Char>& name) {
    // The name is passed in by callers that have already read it; it must be zero-terminated, as
    // TerminatedName makes it.
    if (FindLayerNameTag(name.data()) < 0) return false;
    A_UTF16Char stripped[kNameCapacity];
    StripLayerNameTag(name.data(), stripped, kNameCapacity);
    s.suites.Get<AEGP_LayerSuite15>()->AEGP_SetLayerName(layer, stripped);
    return true;
}

// An Opacity without keyframes whose value at composition time 0 (after
// expressions) is 0 or less.
bool HasUnkeyedZeroOpacity(IdleSteps& s, AEGP_LayerH layer) {
    // A failed read gives false, as does a keyed opacity, so a layer whose state is unknown is not
    // taken for a hidden one.
    const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
    StreamScope opacity{s, nullptr};
    A_long keys = 0;
    if (streams->AEGP_GetNewLayerStream(s.plugin, layer, AEGP_LayerStream_OPACITY, &opacity.held) != 0 ||
        opacity.held == nullptr ||
        s.suites.Get<AEGP_KeyframeSuite4>()->AEGP_GetStreamNumKFs(opacity.held, &keys) != 0 || keys != 0)
        return false;
    AEGP_StreamValue2 value{};
    if (streams->AEGP_GetNewStreamValue(s.plugin, opacity.held, AEGP_LTimeMode_CompTime, &kTimeZero, 0, &value) != 0)
        return false;
    // The number is copied out before the value is disposed of.
    const bool zero = value.val.one_d <= 0;
    streams->AEGP_DisposeStreamValue(&value);
    return zero;
}

// ---- Choosing a glass shape layer -----------------------------------------------------------

// The layer chosen before gets back what choosing it took.
void RestorePreviousChoice(IdleSteps& s, AEGP_LayerH own, AEGP_LayerH previous, AEGP_LayerIDVal previous_id,
                           const A_Time& now) {
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    UndoGroupScope group(s.suites, "Vorel: restore previous shape layer");
    RestoreZeroOpacity(s, previous, now);
    AEGP_LayerFlags flags = 0;
    // The switch is written only when it is known to be off; if the flags cannot be read, it stays
    // as it is.
    if (layers->AEGP_GetLayerFlags(previous, &flags) == 0 && (flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0)
        layers->AEGP_SetLayerFlag(previous, AEGP_LayerFlag_VIDEO_ACTIVE, 1);
    // The matte is removed only when it is the previous shape layer. A matte taken from some other
    // layer is the user's own and stays.
    AEGP_LayerH matte = nullptr;
    AEGP_LayerIDVal matteId = 0;
    if (layers->AEGP_GetTrackMatteLayer(own, &matte) == 0 && matte != nullptr &&
        layers->AEGP_GetLayerID(matte, &matteId) == 0 && matteId == previous_id)
        layers->AEGP_RemoveTrackMatte(own);
}

// Works in two halves: first it reads the matte, the video switch and the opacity and decides what
// has to change, then it edits. When nothing has to change it returns before opening the undo
// group, so running it again on a prepared layer makes no edit.
void PrepareChosenLayer(IdleSteps& s, AEGP_LayerH own, AEGP_LayerH chosen, AEGP_LayerIDVal chosen_id,
                        const A_Time& now) {
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
    AEGP_LayerH matte = nullptr;
    AEGP_LayerIDVal matteId = 0;
    const bool unmatte = layers->AEGP_GetTrackMatteLayer(own, &matte) == 0 && matte != nullptr &&
                         layers->AEGP_GetLayerID(matte, &matteId) == 0 && matteId == chosen_id;
    AEGP_LayerFlags flags = AEGP_LayerFlag_VIDEO_ACTIVE;
    // With unreadable flags the layer is taken as switched on, so no switch is written on a guess.
    if (layers->AEGP_GetLayerFlags(chosen, &flags) != 0) flags = AEGP_LayerFlag_VIDEO_ACTIVE;
    const bool show = (flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0;

    // A keyed opacity belongs to the user's animation: it is left alone.
    StreamScope opacity{s, nullptr};
    // Disposes of the opacity value on each way out, but only if it was read. Declared after the
    // stream scope, it is destroyed first, so the value goes while the stream is still held.
    struct ValueHeld {
        const AEGP_StreamSuite11* suite;
        AEGP_StreamValue2 value{};
        bool read = false;
        ~ValueHeld() {
            if (read) suite->AEGP_DisposeStreamValue(&value);
        }
    } held{streams};
    A_long keys = 0;
    if (streams->AEGP_GetNewLayerStream(s.plugin, chosen, AEGP_LayerStream_OPACITY, &opacity.held) == 0 &&
        opacity.held != nullptr &&
        s.suites.Get<AEGP_KeyframeSuite4>()->AEGP_GetStreamNumKFs(opacity.held, &keys) == 0 && keys == 0)
        held.read = streams->AEGP_GetNewStreamValue(s.plugin, opacity.held, AEGP_LTimeMode_CompTime, &now, 0,
                                                    &held.value) == 0;
    // An opacity that is 0 already needs no write, and one that could not be read, or has
    // keyframes, leaves this false.
    const bool hide = held.read && held.value.val.one_d > 0;
    if (!hide && !show && !unmatte) return;
    UndoGroupScope group(s.suites, "Vorel: set up Glass Shape Layer");
    if (hide) {
        held.value.val.one_d = 0;
        streams->AEGP_SetStreamValue(s.plugin, opacity.held, &held.value);
    }
    // The layer is hidden by its opacity and not by its video switch, which is turned on here if
    // it was off.
    if (show) layers->AEGP_SetLayerFlag(chosen, AEGP_LayerFlag_VIDEO_ACTIVE, 1);
    if (unmatte) layers->AEGP_RemoveTrackMatte(own);
}

// Layers named with the tag, other than the chosen one, lose it and are shown.
void CleanTaggedLayers(IdleSteps& s, AEGP_CompH comp, AEGP_LayerIDVal chosen_id, const A_Time& now) {
    // With a chosen id of 0 no layer is exempt, so clearing the choice cleans each tagged layer. A
    // layer that cannot be read is passed over, since the others can be handled without it.
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    A_long count = 0;
    if (layers->AEGP_GetCompNumLayers(comp, &count) != 0) return;
    for (A_long i = 0; i < count; ++i) {
        AEGP_LayerH layer = nullptr;
        AEGP_LayerIDVal id = 0;
        if (layers->AEGP_GetCompLayerByIndex(comp, i, &layer) != 0 || layer == nullptr ||
            s.suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerID(layer, &id) != 0 || id == chosen_id)
            continue;
        const std::vector<A_UTF16Char> name = TerminatedName(s, layer);
        if (FindLayerNameTag(name.data()) < 0) continue;
        // Opened inside the loop, after the tag is found, so each cleaned layer is an undo step of
        // its own and untagged layers make none.
        UndoGroupScope group(s.suites, "Vorel: restore duplicated shape layer");
        RestoreZeroOpacity(s, layer, now);
        StripTagFromLayer(s, layer, name);
    }
}

// ---- The duplicate scan ---------------------------------------------------------------------

struct ScanCandidate {
    // A layer that may be a leftover: it carries the name tag, a link effect (linked is true), or
    // both.
    AEGP_LayerIDVal id;
    bool linked;
};

// What one pass gathers. Candidates that are not among the referenced ids are the layers to
// restore.
struct ScanResult {
    std::vector<ScanCandidate> candidates;
    std::vector<AEGP_LayerIDVal> referenced;
};

bool Contains(const std::vector<AEGP_LayerIDVal>& ids, AEGP_LayerIDVal id) {
    for (const AEGP_LayerIDVal v : ids)
        if (v == id) return true;
    return false;
}

// True for a layer whose link effect was reset before. RestoreCandidate then leaves the effect
// alone, so a user who hides the layer again through it is not overruled by a later scan.
bool InRestoredRing(AEGP_LayerIDVal id) {
    const RestoredLayerRing& r = g_glassRequests.restored;
    for (int i = 0; i < r.count; ++i)
        if (r.ids[i] == id) return true;
    return false;
}

void AddToRestoredRing(AEGP_LayerIDVal id) {
    RestoredLayerRing& r = g_glassRequests.restored;
    if (r.count < kRestoredCapacity) {
        r.ids[r.count++] = id;
        return;
    }
    // A full ring drops its oldest id: entries 1 to 31 move to 0 to 30 and the new id goes to 31.
    // The ranges overlap, which memmove allows and memcpy does not.
    std::memmove(r.ids, r.ids + 1, sizeof r.ids[0] * (kRestoredCapacity - 1));
    r.ids[kRestoredCapacity - 1] = id;
}

// The gate: a tick after a render is skipped, then every 20th tick looks at
// the most recently used composition and scans it when it or its layer count
// changed since the last look.
AEGP_CompH CompToScan(IdleSteps& s, A_long* out_count) {
    // The exchange clears the flag, so one render costs one tick. A tick skipped here does not
    // advance the counter below.
    if (g_renderSinceIdle.exchange(0) != 0) return nullptr;
    // Incremented before the test, so the first look comes on the 20th counted tick and the next
    // on the 40th.
    if (++g_glassRequests.restoreTicks % kScanEveryTicks != 0) return nullptr;
    AEGP_CompH comp = nullptr;
    A_long count = 0;
    if (s.suites.Get<AEGP_CompSuite25>()->AEGP_GetMostRecentlyUsedComp(&comp) != 0 || comp == nullptr ||
        s.suites.Get<AEGP_LayerSuite15>()->AEGP_GetCompNumLayers(comp, &count) != 0 || count <= 0 ||
        count >= kScanLayerLimit)
        return nullptr;
    // Duplicating a layer in a composition of 5 makes the count 6, which opens the gate. The new
    // state is stored before the scan runs, so a scan that gives up is not repeated until the
    // composition or its count changes again.
    const bool changed = comp != g_glassRequests.lastScanComp || count != g_glassRequests.lastScanLayerCount;
    g_glassRequests.lastScanComp = comp;
    g_glassRequests.lastScanLayerCount = count;
    *out_count = count;
    return changed ? comp : nullptr;
}

// One pass over the layers; false when the references cannot be known in
// full, so nothing may be restored on this knowledge.
bool ScanLayers(IdleSteps& s, AEGP_CompH comp, A_long count, ScanResult* out) {
    // Candidates and references have to come from the same full pass, because a glass low in the
    // stack may name a layer near the top. That is why nothing is restored while the loop is still
    // running.
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    for (A_long i = 0; i < count; ++i) {
        AEGP_LayerH layer = nullptr;
        AEGP_LayerIDVal id = 0;
        // A layer that cannot be reached might hold a glass naming a candidate, so the whole scan
        // is given up.
        if (layers->AEGP_GetCompLayerByIndex(comp, i, &layer) != 0 || layer == nullptr ||
            s.suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerID(layer, &id) != 0)
            return false;
        const std::vector<A_UTF16Char> name = TerminatedName(s, layer);
        // Candidates beyond the limit are simply left out: that restores fewer layers but never a
        // wrong one. References beyond it have to stop the scan instead.
        if (FindLayerNameTag(name.data()) >= 0 && out->candidates.size() < kScanLimit)
            out->candidates.push_back({id, false});
        A_long fxCount = 0;
        if (effects->AEGP_GetLayerNumEffects(layer, &fxCount) != 0) return false;
        for (A_long e = 0; e < fxCount; ++e) {
            // Scoped to one turn of the loop, so each effect reference is given up before the next
            // is fetched.
            EffectRefScope effect{s, nullptr};
            EffectMatchNameText match{};
            if (effects->AEGP_GetLayerEffectByIndex(s.plugin, layer, e, &effect.held) != 0 || effect.held == nullptr ||
                !EffectMatchName(s.suites, effect.held, match))
                continue;
            if (std::strcmp(match, kLinkMatchName) == 0) {
                // A layer is listed once, even with a tag and several link effects. If its name
                // put {7, false} in the list, the link effect turns that entry into {7, true} and
                // adds none.
                bool listed = false;
                for (ScanCandidate& c : out->candidates)
                    if (c.id == id) listed = c.linked = true;
                if (!listed && out->candidates.size() < kScanLimit) out->candidates.push_back({id, true});
            } else if (std::strcmp(match, kAdjustmentMatchName) == 0 || std::strcmp(match, kMainMatchName) == 0) {
                AEGP_LayerIDVal named = 0;
                // A glass whose layer parameter cannot be read could name any candidate, so this
                // too ends the scan.
                if (!ReadEffectLayerId(s, effect.held, ParamGlassShapeLayerAdjLayer, &named)) return false;
                // An id of 0 names no layer. Repeats are skipped, so the limit counts distinct
                // ids: 70 glasses naming one layer use one place.
                if (named == 0 || Contains(out->referenced, named)) continue;
                // A reference that does not fit would leave a host in use
                // looking unreferenced: stop rather than guess.
                if (out->referenced.size() >= kScanLimit) return false;
                out->referenced.push_back(named);
            }
        }
    }
    return true;
}

// The link effect shows its layer again and is named plainly.
void ResetLinkEffect(IdleSteps& s, AEGP_LayerH layer, A_long index) {
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
    {
        // This block ends before the renaming, so the effect and stream references are released
        // before NameStackEffect works on the same effect by its index.
        EffectRefScope link{s, nullptr};
        StreamScope hide{s, nullptr};
        if (effects->AEGP_GetLayerEffectByIndex(s.plugin, layer, index, &link.held) == 0 && link.held != nullptr &&
            streams->AEGP_GetNewEffectStreamByIndex(s.plugin, link.held, LinkParamHideThisLayer, &hide.held) == 0 &&
            hide.held != nullptr) {
            // Built from zero and not read from the stream first; it needs only its stream and the
            // number 0, which switches hiding off.
            AEGP_StreamValue2 off{};
            off.streamH = hide.held;
            off.val.one_d = 0;
            streams->AEGP_SetStreamValue(s.plugin, hide.held, &off);
        }
    }
    // Runs even if the parameter could not be reached.
    NameStackEffect(s, layer, index, kShowingLinkName);
}

// Reads everything about the layer before changing it, so the undo group is opened only if there
// is something to restore. Opacity, tag and link effect are judged separately, as a leftover may
// show just one of these signs.
void RestoreCandidate(IdleSteps& s, AEGP_CompH comp, const ScanCandidate& c) {
    AEGP_LayerH layer = nullptr;
    if (s.suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerFromLayerID(comp, c.id, &layer) != 0 || layer == nullptr)
        return;
    const bool zero = HasUnkeyedZeroOpacity(s, layer);
    const std::vector<A_UTF16Char> name = TerminatedName(s, layer);
    const bool tagged = FindLayerNameTag(name.data()) >= 0;
    // The last link effect on the layer is the one reset. The index is -1 when there is no link
    // effect to look for or the layer was reset before.
    const A_long linkIndex = c.linked && !InRestoredRing(c.id) ? LastEffectIndex(s, layer, kLinkMatchName) : -1;
    if (!zero && !tagged && linkIndex < 0) return;
    UndoGroupScope group(s.suites, "Vorel: restore duplicated shape layer");
    if (linkIndex >= 0) {
        AddToRestoredRing(c.id);
        ResetLinkEffect(s, layer, linkIndex);
    }
    // Uses time 0, the same time at which the opacity was tested above.
    if (zero) RestoreZeroOpacity(s, layer, kTimeZero);
    if (tagged) StripTagFromLayer(s, layer, name);
}

}  // namespace

int FindLayerNameTag(const A_UTF16Char* name) {
    if (name == nullptr) return -1;
    const int n = NameLength(name);
    // The bound keeps the comparison inside the name, and a name shorter than the tag never enters
    // the loop. The tag is found anywhere, not just at the end: "A [Vorel] 2" gives 1.
    for (int p = 0; p + kLayerNameTagUnits <= n; ++p)
        if (std::memcmp(name + p, kLayerNameTag, sizeof(A_UTF16Char) * kLayerNameTagUnits) == 0) return p;
    return -1;
}

void StripLayerNameTag(const A_UTF16Char* name, A_UTF16Char* out, int capacity) {
    if (out == nullptr || capacity < 1) return;
    // Looked up once, so a second tag in the same name is kept. Without a tag this is -1 and the
    // name is copied whole.
    const int tag = FindLayerNameTag(name);
    int written = 0;
    // The limit applies to units written, not read, so the skipped tag uses no room, and one unit
    // stays free for the zero. A null name gives an empty string.
    for (int i = 0; name != nullptr && name[i] != 0 && written < capacity - 1; ++i) {
        if (tag >= 0 && i >= tag && i < tag + kLayerNameTagUnits) continue;
        out[written++] = name[i];
    }
    out[written] = 0;
}

void SetupGlassShapeLayer(const PF_InData* in_data) {
    AEGP_PluginID plugin = 0;
    if (in_data == nullptr || in_data->pica_basicP == nullptr || EnsureAegpPluginId(in_data, &plugin) != 0) return;
    const AEGP_LayerIDVal glassId = LayerParamLayerId(in_data, ParamGlassShapeLayerAdjLayer);
    const AEGP_LayerIDVal ownId = GetOwnLayerId(in_data);
    // A glass naming its own layer is a one-layer glass. Going on would set that layer's opacity
    // to 0 and hide the glass itself.
    if (glassId != 0 && glassId == ownId) return;
    if (!IsAdjustmentLayer(in_data)) return;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    IdleSteps s{suites, plugin};
    AEGP_CompH comp = nullptr;
    const AEGP_LayerH own = OwnLayerAndComp(in_data, suites, &comp);
    if (own == nullptr || comp == nullptr) return;
    A_Time now{};
    // Without a current time, opacities are read and restored at time 0.
    if (!CurrentCompTime(in_data, suites, &now)) now = kTimeZero;
    const auto* layers = suites.Get<AEGP_LayerSuite15>();

    AEGP_LayerIDVal previousId = 0;
    {
        // The block swaps the stored choice for the new one and gives up the lock before any layer
        // is edited. If there is no sequence data, the previous id stays 0 and no earlier layer is
        // restored.
        SequenceDataLock lock(in_data);
        if (SequenceData* data = lock.get()) {
            previousId = data->prevShapeLayerId;
            data->prevShapeLayerId = glassId;
        }
    }
    AEGP_LayerH previous = nullptr;
    // An unchanged choice is not restored, as the last step would only hide it again. A previous
    // layer that has been deleted fails the lookup and is passed over.
    if (previousId != 0 && previousId != glassId &&
        layers->AEGP_GetLayerFromLayerID(comp, previousId, &previous) == 0 && previous != nullptr)
        RestorePreviousChoice(s, own, previous, previousId, now);

    CleanTaggedLayers(s, comp, glassId, now);

    AEGP_LayerH chosen = nullptr;
    // With no layer chosen the work ends here, after the earlier choice and the tagged layers were
    // given back.
    if (glassId == 0 || layers->AEGP_GetLayerFromLayerID(comp, glassId, &chosen) != 0 || chosen == nullptr) return;
    PrepareChosenLayer(s, own, chosen, glassId, now);
}

void RestoreDuplicatedShapeLayers(const SPBasicSuite* basic) {
    const AEGP_PluginID plugin = CachedAegpPluginId();
    if (basic == nullptr || plugin == 0) return;
    AEGP_SuiteHandler suites(basic);
    IdleSteps s{suites, plugin};
    A_long count = 0;
    // Null on most ticks, when the gate is closed.
    const AEGP_CompH comp = CompToScan(s, &count);
    if (comp == nullptr) return;
    ScanResult scan;
    if (!ScanLayers(s, comp, count, &scan)) return;
    // A candidate that some glass names is a shape layer in use and stays hidden. If layers 4 and
    // 9 are candidates and a glass names 4, only 9 is restored.
    for (const ScanCandidate& c : scan.candidates)
        if (!Contains(scan.referenced, c.id)) RestoreCandidate(s, comp, c);
}
