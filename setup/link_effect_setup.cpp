// The link effect on a pair's shape layer: applied once and named in the stack.
#include <atomic>
#include <cstring>

#include "gpu/gpu_log.h"
#include "setup/auto_setup.h"
#include "setup/link_params.h"
#include "shell/match_names.h"

namespace {

constexpr A_UTF16Char kHidingName[] = u"Vorel (hiding this layer)";

// Lets the missing effect be logged once per process; the atomic exchange gives the first caller
// false and later ones true.
std::atomic<bool> g_linkMissingLogged{false};

// Compares installed keys, not names, so an effect the user has renamed still counts. An effect
// count that cannot be read gives false as well.
bool CarriesEffect(IdleSteps& s, AEGP_LayerH layer, AEGP_InstalledEffectKey key) {
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    A_long count = 0;
    if (effects->AEGP_GetLayerNumEffects(layer, &count) != 0) return false;
    for (A_long i = 0; i < count; ++i) {
        // A new scope for each turn disposes the reference before the next one is fetched, and
        // also on the early return.
        EffectRefScope effect{s, nullptr};
        AEGP_InstalledEffectKey k = 0;
        if (effects->AEGP_GetLayerEffectByIndex(s.plugin, layer, i, &effect.held) == 0 && effect.held != nullptr &&
            effects->AEGP_GetInstalledKeyFromLayerEffect(effect.held, &k) == 0 && k == key)
            return true;
    }
    return false;
}

}  // namespace

// Looks for the layer's effect group by match name and names the child at this index; a negative
// index means the last effect. With three effects, -1 becomes index 2. A failure leaves the names
// as they are.
void NameStackEffect(IdleSteps& s, AEGP_LayerH layer, A_long index, const A_UTF16Char* name) {
    const auto* dynamic = s.suites.Get<AEGP_DynamicStreamSuite5>();
    StreamScope root{s, nullptr};
    A_long count = 0;
    if (dynamic->AEGP_GetNewStreamRefForLayer(s.plugin, layer, &root.held) != 0 || root.held == nullptr ||
        dynamic->AEGP_GetNumStreamsInGroup(root.held, &count) != 0)
        return;
    for (A_long i = 0; i < count; ++i) {
        StreamScope child{s, nullptr};
        char match[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};
        if (dynamic->AEGP_GetNewStreamRefByIndex(s.plugin, root.held, i, &child.held) != 0 ||
            child.held == nullptr || dynamic->AEGP_GetMatchName(child.held, match) != 0 ||
            std::strcmp(match, "ADBE Effect Parade") != 0)
            continue;
        A_long effects = 0;
        StreamScope named{s, nullptr};
        // The count is tested before the index is worked out, because an empty group would turn -1
        // into effects - 1, which is -1 again.
        if (dynamic->AEGP_GetNumStreamsInGroup(child.held, &effects) == 0 && effects > 0 &&
            dynamic->AEGP_GetNewStreamRefByIndex(s.plugin, child.held, index < 0 ? effects - 1 : index,
                                                 &named.held) == 0 &&
            named.held != nullptr)
            dynamic->AEGP_SetStreamName(named.held, name);
        // The effect group has been found, so the search ends here whether or not the name could
        // be set.
        return;
    }
}

void EnsureLinkEffect(IdleSteps& s, AEGP_LayerH layer, int hide) {
    if (layer == nullptr) return;
    const AEGP_InstalledEffectKey key = FindInstalledEffectKey(s, kLinkMatchName);
    if (key == 0) {
        if (!g_linkMissingLogged.exchange(true)) GpuLog("B1192 Vorel Link NOT in installed effects", 0, 0);
        return;
    }
    if (CarriesEffect(s, layer, key)) return;  // left exactly as the user has it
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    EffectRefScope link{s, nullptr};
    if (effects->AEGP_ApplyEffect(s.plugin, layer, key, &link.held) != 0 || link.held == nullptr) return;
    // A newly applied link effect has its checkbox on, the default set in MakeLinkParamDef, so
    // only the showing case needs a write.
    if (hide == 0) {
        const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
        StreamScope hideStream{s, nullptr};
        if (streams->AEGP_GetNewEffectStreamByIndex(s.plugin, link.held, LinkParamHideThisLayer,
                                                    &hideStream.held) == 0 &&
            hideStream.held != nullptr) {
            AEGP_StreamValue2 off{};
            off.streamH = hideStream.held;
            off.val.one_d = 0;
            streams->AEGP_SetStreamValue(s.plugin, hideStream.held, &off);
        }
    }
    // Disposed before the stack is renamed; the null that follows keeps the scope from disposing
    // the same reference twice.
    effects->AEGP_DisposeEffect(link.held);
    link.held = nullptr;
    // The effect just applied sits last in the stack, which is what -1 selects.
    NameStackEffect(s, layer, -1, hide != 0 ? kHidingName : kShowingLinkName);
}
