#include "shapes/text_format_probe.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"
#include "setup/request_queues.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/srw_guard.h"

TextFormatQueue g_textFormats = {SRWLOCK_INIT, {0}, {}, 0.0};

namespace {

constexpr double kRunSpacingMs = 300.0;     // between two probe runs
constexpr double kKnownSpacingMs = 2000.0;  // between two questions about a layer that answered
constexpr double kSameStrokeWidth = 0.01;   // a width change smaller than this is no change
constexpr size_t kLongestAnswer = 255;      // "1," and a number are far shorter
// A project walk gives up after this many items, so a host whose item list
// never ends cannot hold the idle hook for ever.
constexpr int32_t kMaxProjectItems = 65536;

// The entry with this key, or -1. Called with the lock held.
int32_t FindEntry(int32_t comp_item_id, int32_t layer_id) {
    const int32_t n = g_textFormats.count.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) {
        const TextFormatEntry& e = g_textFormats.entries[i];
        if (e.compItemId == comp_item_id && e.layerId == layer_id) return i;
    }
    return -1;
}

// The whitespace "%d" and "%lf" pass over, whatever the locale.
bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The composition whose item has this id, walking the project's items in
// order; null when no item matches, the walk fails or runs too long.
AEGP_CompH FindCompByItemId(AEGP_SuiteHandler& suites, AEGP_ProjectH project, int32_t comp_item_id) {
    const AEGP_ItemSuite14* items = suites.Get<AEGP_ItemSuite14>();
    const AEGP_CompSuite25* comps = suites.Get<AEGP_CompSuite25>();
    AEGP_ItemH item = nullptr;
    if (items->AEGP_GetFirstProjItem(project, &item) != 0) return nullptr;
    for (int32_t walked = 0; item != nullptr && walked < kMaxProjectItems; ++walked) {
        AEGP_ItemIDVal id = 0;
        AEGP_ItemType type = AEGP_ItemType_NONE;
        if (items->AEGP_GetItemID(item, &id) == 0 && id == comp_item_id &&
            items->AEGP_GetItemType(item, &type) == 0 && type == AEGP_ItemType_COMP) {
            AEGP_CompH comp = nullptr;
            if (comps->AEGP_GetCompFromItem(item, &comp) != 0) return nullptr;
            return comp;
        }
        AEGP_ItemH next = nullptr;
        if (items->AEGP_GetNextProjItem(project, item, &next) != 0) return nullptr;
        item = next;
    }
    return nullptr;
}

// The answer held in a result handle; false when it cannot be read or parsed.
bool ReadAnswer(const AEGP_MemorySuite1* memory, AEGP_MemHandle result, int32_t* fill,
                double* stroke_width) {
    // The size bounds the read: an answer without a terminator ends there.
    AEGP_MemSize size = 0;
    if (memory->AEGP_GetMemHandleSize(result, &size) != 0) return false;
    void* text = nullptr;
    if (memory->AEGP_LockMemHandle(result, &text) != 0) return false;
    const size_t bytes = size > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                                   : static_cast<size_t>(size);
    const bool read =
        text != nullptr && ParseTextFormatAnswer(static_cast<const char*>(text), bytes, fill, stroke_width);
    memory->AEGP_UnlockMemHandle(result);
    return read;
}

enum class Asked { Answered, NoAnswer, RunEnds };

// Asks the engine for one layer's format. The script is made of the fixed
// text and two integers only (the comp item id and the layer's current
// one-based index): no name or other text from the project ever enters it.
Asked AskEngine(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, int32_t comp_item_id,
                int32_t layer_id, int32_t* fill, double* stroke_width) {
    AEGP_ProjectH project = nullptr;
    if (suites.Get<AEGP_ProjSuite9>()->AEGP_GetProjectByIndex(0, &project) != 0 || project == nullptr)
        return Asked::RunEnds;
    const AEGP_CompH comp = FindCompByItemId(suites, project, comp_item_id);
    if (comp == nullptr) return Asked::NoAnswer;
    const AEGP_LayerSuite15* layers = suites.Get<AEGP_LayerSuite15>();
    AEGP_LayerH layer = nullptr;
    A_long index = -1;
    if (layers->AEGP_GetLayerFromLayerID(comp, layer_id, &layer) != 0 || layer == nullptr ||
        layers->AEGP_GetLayerIndex(layer, &index) != 0)
        return Asked::NoAnswer;
    // The layer's number must itself be an int: index + 1 of the largest index would not be.
    if (index < 0 || index >= std::numeric_limits<A_long>::max()) return Asked::NoAnswer;
    char script[512];
    const int written = std::snprintf(
        script, sizeof script,
        "(function(){try{var c=app.project.itemByID(%d);var L=c.layer(%d);var "
        "d=L.property('ADBE Text Properties').property('ADBE Text Document').value;return "
        "(d.applyFill?1:0)+','+((d.applyStroke&&d.strokeWidth>0)?d.strokeWidth:0);}catch(e){return 'x';}})()",
        static_cast<int>(comp_item_id), static_cast<int>(index + 1));
    if (written <= 0 || static_cast<size_t>(written) >= sizeof script) return Asked::NoAnswer;

    // Both suites before the script runs, so that a missing one leaves no
    // answer handle behind unfreed.
    const AEGP_UtilitySuite13* utility = suites.Get<AEGP_UtilitySuite13>();
    const AEGP_MemorySuite1* memory = suites.Get<AEGP_MemorySuite1>();
    AEGP_MemHandle result = nullptr;
    AEGP_MemHandle error = nullptr;
    const A_Err err = utility->AEGP_ExecuteScript(plugin_id, script, 0, &result, &error);
    int32_t answeredFill = 1;
    double answeredWidth = 0;
    const bool answered = err == 0 && result != nullptr && ReadAnswer(memory, result, &answeredFill, &answeredWidth);
    // Every handle the host gave is freed, also after a failed call.
    if (result != nullptr) memory->AEGP_FreeMemHandle(result);
    if (error != nullptr) memory->AEGP_FreeMemHandle(error);
    if (!answered) return Asked::NoAnswer;
    *fill = answeredFill;
    *stroke_width = answeredWidth;
    return Asked::Answered;
}

// Stores an answer; a changed format is traced.
void StoreAnswer(int32_t comp_item_id, int32_t layer_id, int32_t fill, double stroke_width, double now) {
    SrwExclusiveGuard guard(&g_textFormats.lock);
    const int32_t j = FindEntry(comp_item_id, layer_id);
    if (j < 0) return;  // its slot went to another layer meanwhile
    TextFormatEntry& e = g_textFormats.entries[j];
    const bool same =
        e.known != 0 && e.fill == fill && std::fabs(e.strokeWidth - stroke_width) <= kSameStrokeWidth;
    e.known = 1;
    e.fill = fill;
    e.strokeWidth = stroke_width;
    e.pending = 0;
    e.lastProbeMs = now;
    if (!same)
        SingleLayerTrace("TFMT: item=%d layer=%d fill=%d strokeW=%.1f", static_cast<int>(comp_item_id),
                         static_cast<int>(layer_id), static_cast<int>(fill), stroke_width);
}

}  // namespace

TextFormat TakeTextFormat(int32_t comp_item_id, int32_t layer_id) {
    SrwExclusiveGuard guard(&g_textFormats.lock);
    int32_t j = FindEntry(comp_item_id, layer_id);
    if (j < 0) {
        const int32_t n = g_textFormats.count.load(std::memory_order_relaxed);
        j = n < kTextFormatCapacity ? n : kTextFormatCapacity - 1;
        g_textFormats.entries[j] = TextFormatEntry{comp_item_id, layer_id, 0, 1, 0.0, 0.0, 0};
        if (n < kTextFormatCapacity) g_textFormats.count.store(n + 1, std::memory_order_release);
    }
    g_textFormats.entries[j].pending = 1;
    return TextFormat{g_textFormats.entries[j].fill, g_textFormats.entries[j].strokeWidth};
}

bool ParseTextFormatAnswer(const char* text, size_t size, int32_t* fill, double* stroke_width) {
    if (text == nullptr || fill == nullptr || stroke_width == nullptr) return false;
    const void* terminator = std::memchr(text, '\0', size);
    const size_t length = terminator != nullptr ? static_cast<size_t>(static_cast<const char*>(terminator) - text) : size;
    if (length > kLongestAnswer) return false;
    const char* p = text;
    const char* end = text + length;

    while (p < end && IsScanSpace(*p)) ++p;
    if (p < end && *p == '+') {  // "%d" takes a plus sign, from_chars does not
        ++p;
        if (p < end && *p == '-') return false;
    }
    int32_t f = 0;
    const auto [afterFill, fillError] = std::from_chars(p, end, f);
    if (fillError != std::errc()) return false;  // no digits, or beyond 32 bits
    p = afterFill;
    if (p >= end || *p != ',') return false;
    ++p;
    while (p < end && IsScanSpace(*p)) ++p;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && (*p == '-' || *p == '+')) return false;
    }
    double w = 0;
    // What follows the number is ignored, as "%lf" ignores it.
    if (std::from_chars(p, end, w).ec != std::errc() || !std::isfinite(w)) return false;
    *fill = f;
    *stroke_width = w;
    return true;
}

void ProbeTextFormat() {
    if (g_textFormats.count.load(std::memory_order_acquire) == 0) return;
    const SPBasicSuite* basic = nullptr;
    {
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        basic = g_glassRequests.basicSuite;
    }
    const AEGP_PluginID pluginId = CachedAegpPluginId();
    if (basic == nullptr || pluginId == 0) return;
    const double now = NowMs();
    if (now - g_textFormats.lastProbeRunMs < kRunSpacingMs) return;
    g_textFormats.lastProbeRunMs = now;

    AEGP_SuiteHandler suites(basic);
    A_Boolean available = 0;
    if (suites.Get<AEGP_UtilitySuite13>()->AEGP_IsScriptingAvailable(&available) != 0 || available == 0)
        return;
    for (int32_t i = 0; i < g_textFormats.count.load(std::memory_order_acquire); ++i) {
        int32_t compItemId = 0, layerId = 0;
        {
            SrwExclusiveGuard guard(&g_textFormats.lock);
            const TextFormatEntry& e = g_textFormats.entries[i];
            if (e.pending == 0) continue;
            compItemId = e.compItemId;
            layerId = e.layerId;
        }
        {
            SrwExclusiveGuard guard(&g_textFormats.lock);
            const int32_t j = FindEntry(compItemId, layerId);
            if (j >= 0 && g_textFormats.entries[j].known != 0 &&
                now - g_textFormats.entries[j].lastProbeMs < kKnownSpacingMs)
                continue;
        }
        int32_t fill = 1;
        double strokeWidth = 0;
        switch (AskEngine(suites, pluginId, compItemId, layerId, &fill, &strokeWidth)) {
            case Asked::RunEnds:
                return;
            case Asked::NoAnswer:
                break;  // left pending: asked again on a later run
            case Asked::Answered:
                StoreAnswer(compItemId, layerId, fill, strokeWidth, now);
                break;
        }
    }
}
