// Behaviour switches read from marker files and the environment. Callers ask
// per row or per frame, so the files are looked at once or every 8th call.
#include <atomic>
#include <string>

#include "shell/diagnostics.h"
#include "shell/diagnostics_files.h"

namespace {

constexpr long long kOldMaskMaxBytes = 15;
constexpr unsigned kOldMaskLookEvery = 8;

std::atomic<bool> g_oldMaskFirstLookDone{false};
std::atomic<unsigned> g_oldMaskCalls{0};
std::atomic<bool> g_oldMaskOn{false};

enum OnceAnswer : int { kNotAsked = 0, kAnswerYes = 1, kAnswerNo = 2 };
std::atomic<int> g_noPerShape{kNotAsked};
std::atomic<int> g_singleLayer{kNotAsked};
std::atomic<int> g_autoSingle{kNotAsked};

// Stores the first answer of a once-read switch; a racing second reader gets
// the answer that won.
bool KeepFirstAnswer(std::atomic<int>* slot, bool answer) {
    int expected = kNotAsked;
    const int mine = answer ? kAnswerYes : kAnswerNo;
    if (slot->compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return answer;
    return expected == kAnswerYes;
}

}  // namespace

bool OldMaskSwitch() {
    bool look = false;
    if (!g_oldMaskFirstLookDone.exchange(true, std::memory_order_acq_rel)) {
        look = true;
    } else {
        const unsigned before = g_oldMaskCalls.fetch_add(1, std::memory_order_relaxed);
        look = before % kOldMaskLookEvery == 0;
    }
    if (look) {
        const long long size = TempMarkerSize("Vorel_OldMask.txt");
        const bool on = size >= 0 && size <= kOldMaskMaxBytes;
        g_oldMaskOn.store(on, std::memory_order_release);
        return on;
    }
    return g_oldMaskOn.load(std::memory_order_acquire);
}

bool PerShapeFieldWanted(const int32_t* /*motion_cells*/, A_long /*time*/, double /*half_w*/,
                         double /*half_h*/, double /*quality_factor*/) {
    int no_per_shape = g_noPerShape.load(std::memory_order_acquire);
    if (no_per_shape == kNotAsked) {
        const bool present = TempMarkerSize("Vorel_NoPerShape.txt") >= 0;
        no_per_shape = KeepFirstAnswer(&g_noPerShape, present) ? kAnswerYes : kAnswerNo;
    }
    if (no_per_shape == kAnswerYes) return false;
    return TempMarkerSize("Vorel_PerShape.txt") >= 0;
}

namespace {

// An environment switch read once per process: off when its value begins with '0'.
bool EnvironmentSwitchOnce(std::atomic<int>* kept_answer, const char* name) {
    const int kept = kept_answer->load(std::memory_order_acquire);
    if (kept != kNotAsked) return kept == kAnswerYes;
    std::string value;
    const bool set = ReadEnvironmentValue(name, &value);
    const bool enabled = !(set && value[0] == '0');
    return KeepFirstAnswer(kept_answer, enabled);
}

}  // namespace

bool SingleLayerEnabled() { return EnvironmentSwitchOnce(&g_singleLayer, "VOREL_SINGLE_LAYER"); }

bool AutoSingleLayerEnabled() { return EnvironmentSwitchOnce(&g_autoSingle, "VOREL_AUTO_SINGLE"); }

