// The fill and stroke of text layers. The host's outline calls give a text
// layer's geometry only; whether the text is filled and how wide its stroke
// is lives in the layer's text document, which only the host's scripting
// engine can read. Renders never wait for that engine: the text glass builder
// takes the last known format from the queue below and marks its layer as
// wanted, and the idle hook's probe asks the engine for the wanted layers and
// stores the answers for the next render.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// One text layer's format, keyed by (compItemId, layerId).
struct TextFormatEntry {
    int32_t compItemId;
    int32_t layerId;
    int32_t known;        // 1 once the probe has answered for the layer
    int32_t fill;         // not 0: the text is filled (1 for a new entry)
    double strokeWidth;   // in outline units; 0 without a stroke
    double lastProbeMs;   // NowMs of the last answer, 0 before
    int32_t pending;      // 1 when a render asked since the last answer
};

inline constexpr int32_t kTextFormatCapacity = 16;

struct TextFormatQueue {
    SRWLOCK lock;  // every read and write of the entries, every insertion
    // Written under the lock. The probe reads it without the lock for its
    // gate and loop bound, which is safe because it only ever grows.
    std::atomic<int32_t> count;
    TextFormatEntry entries[kTextFormatCapacity];
    double lastProbeRunMs;  // the probe's own gate, touched only by the idle hook
};

// The one queue of the process; entries are added, never removed.
extern TextFormatQueue g_textFormats;

// The format a render draws a text layer with.
struct TextFormat {
    int32_t fill = 1;
    double strokeWidth = 0;
};

// The stored format of the layer, marked as wanted. A layer not yet in the
// queue gets a fresh entry (filled, no stroke); once all 16 are taken the
// last one is given over to it.
TextFormat TakeTextFormat(int32_t comp_item_id, int32_t layer_id);

// Reads the engine's answer "fill,strokeWidth" from the first `size` bytes of
// text (up to a terminator, when there is one), as "%d,%lf" would, but in any
// locale and without the undefined overflow of "%d". False for an answer that
// does not read so, one longer than any real answer (255 characters), a fill
// beyond 32 bits, or a width that is not a finite number.
bool ParseTextFormatAnswer(const char* text, size_t size, int32_t* fill, double* stroke_width);

// The probe step of the idle hook: at most one run every 300 ms, one script
// per wanted layer per run, a layer that has answered asked again at most
// every 2 s. A suite the host cannot supply throws MissingSuiteError, with no
// host memory left unfreed.
void ProbeTextFormat();
