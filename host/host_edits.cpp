/*
 * Implements the simulated host's layer, composition and collection calls, which act directly on
 * the in-memory project, and the text conversions and descriptions they use. Handles are plain
 * pointers to the host's own records, cast back on entry. The functions that go through Enter call
 * it first in their condition, so a call is recorded, and can be made to fail, before its
 * arguments are looked at. Edits to layers and selections also write a journal line built by the
 * Describe functions. Names are kept as UTF-8 and cross the interface as UTF-16.
 */
#include "host/host_edits.h"

#include <cmath>
#include <memory>

#include "host/host_calls.h"
#include "host/host_text_layers.h"

namespace vhost {
namespace {

// Times the host hands out: 2400 units a second divide every common frame rate.
constexpr A_u_long kTimeScale = 2400;

Layer* L(AEGP_LayerH h) { return reinterpret_cast<Layer*>(h); }

// Rounds to the nearest unit: 1.5 seconds becomes 3600/2400, and one frame at 24 per second
// becomes 100/2400.
A_Time ToTime(double seconds) {
    return {static_cast<A_long>(std::lround(seconds * kTimeScale)), kTimeScale};
}

// The scale must not be zero; callers check it before converting.
double Seconds(const A_Time& t) { return static_cast<double>(t.value) / t.scale; }

// Writes one code point in one to four bytes, the lead byte carrying the top bits and each
// following byte six more. U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

struct HostCollection {
    std::vector<AEGP_CollectionItemV2> items;
};

// The collection belongs to the caller until DisposeCollection; the open count raised here is
// lowered again there.
A_Err NewCollection(AEGP_PluginID, AEGP_Collection2H* collection) {
    if (Enter("AEGP_NewCollection") || collection == nullptr) return A_Err_GENERIC;
    H().CountOpen(1);
    *collection = reinterpret_cast<AEGP_Collection2H>(new HostCollection);
    return 0;
}

// The dispose path records the call but does not ask ShouldFail, so a test cannot make it fail by
// name. A null handle gives A_Err_PARAMETER and leaves the open count alone.
A_Err DisposeCollection(AEGP_Collection2H collection) {
    return DisposeCounted<HostCollection>("AEGP_DisposeCollection", collection);
}

A_Err CollectionPushBack(AEGP_Collection2H collection, const AEGP_CollectionItemV2* item) {
    if (Enter("AEGP_CollectionPushBack") || collection == nullptr || item == nullptr) return A_Err_GENERIC;
    reinterpret_cast<HostCollection*>(collection)->items.push_back(*item);
    return 0;
}

}  // namespace

// The initialiser is positional, so the functions must stay in the order of the suite's members.
const AEGP_CollectionSuite2 kCollectionSuite = {NewCollection, DisposeCollection, CollectionPushBack};

// Reads up to the terminating zero; null gives an empty string. A surrogate without its partner
// becomes U+FFFD, so one bad unit does not spoil the rest of the text.
std::string Utf8FromUtf16(const A_UTF16Char* text) {
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; text[i] != 0; ++i) {
        const uint32_t u = text[i];
        // Looking at text[i + 1] stays in bounds, because text[i] is not the terminator and so at
        // least the terminator follows.
        if (u >= 0xD800 && u <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // For D83D DE00 the high half gives 3D << 10 = F400 and the low half 200, which with
            // 10000 makes U+1F600. The extra step of i skips the low half.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// The lead byte decides how many bytes are taken. A stray continuation byte, or a sequence cut off
// by the end of the text, yields U+FFFD and moves on by one byte, so the loop always advances. The
// result has no terminator; Utf16Bytes adds one.
std::vector<A_UTF16Char> Utf16FromUtf8(const std::string& text) {
    std::vector<A_UTF16Char> out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 6 && i + 1 < text.size()) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            n = 2;
        } else if ((b >> 4) == 14 && i + 2 < text.size()) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            n = 3;
        } else if ((b >> 3) == 30 && i + 3 < text.size()) {
            c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            n = 4;
        }
        // Code points beyond 16 bits need two units: U+1F600 less 10000 is F600, whose top ten
        // bits give D83D and low ten bits DE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<A_UTF16Char>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<A_UTF16Char>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<A_UTF16Char>(c));
        }
        i += n;
    }
    return out;
}

// The string is a byte container that includes the two-byte terminator, so "ab" gives 6 bytes. It
// holds zero bytes inside, so its size must be used, not a C string length.
std::string Utf16Bytes(const std::string& utf8) {
    std::vector<A_UTF16Char> units = Utf16FromUtf8(utf8);
    units.push_back(0);
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(A_UTF16Char));
}

std::string DescribeLayer(const Layer& layer) {
    return "comp " + std::to_string(layer.comp != nullptr ? layer.comp->itemId : 0) + " layer " +
           std::to_string(layer.id);
}

std::string DescribeParamStream(const EffectInstance& effect, PF_ParamIndex index) {
    return (effect.layer != nullptr ? DescribeLayer(*effect.layer) + " " : std::string()) + effect.matchName +
           " param " + std::to_string(index);
}

// A property is named by its match name and takes precedence; without one the stream number is
// written, as in "comp 3 layer 7 stream 2".
std::string DescribeStreamTarget(const Layer* layer, const Property* property, AEGP_LayerStream which) {
    const std::string on = layer != nullptr ? DescribeLayer(*layer) + " " : std::string();
    return property != nullptr ? on + property->matchName : on + "stream " + std::to_string(which);
}

// ---- Layer Suite 15 --------------------------------------------------------------------

A_Err GetLayerName(AEGP_PluginID, AEGP_LayerH layer, AEGP_MemHandle* name, AEGP_MemHandle* source_name) {
    // Either output may be null and is then skipped; the layer itself is required.
    if (Enter("AEGP_GetLayerName") || layer == nullptr) return A_Err_GENERIC;
    const Layer& l = *L(layer);
    if (name != nullptr) *name = NewMemory(Utf16Bytes(l.name));
    if (source_name != nullptr) *source_name = NewMemory(Utf16Bytes(l.source != nullptr ? l.source->name : ""));
    return 0;
}

A_Err SetLayerName(AEGP_LayerH layer, const A_UTF16Char* name) {
    if (Enter("AEGP_SetLayerName") || layer == nullptr || name == nullptr) return A_Err_GENERIC;
    L(layer)->name = Utf8FromUtf16(name);
    H().Journal("AEGP_SetLayerName", DescribeLayer(*L(layer)));
    return 0;
}

A_Err ReorderLayer(AEGP_LayerH layer, A_long index) {
    if (Enter("AEGP_ReorderLayer") || layer == nullptr || L(layer)->comp == nullptr) return A_Err_GENERIC;
    auto& layers = L(layer)->comp->layers;
    // The index must name an existing position, which also keeps the insertion below within the
    // list once it is one shorter.
    if (index < 0 || static_cast<size_t>(index) >= layers.size()) return A_Err_PARAMETER;
    // The index is the final position, counted after the layer is taken out: moving A to 2 in A B
    // C leaves B C, then gives B C A. The loop must stop there, because erase and insert
    // invalidate the iterator.
    for (auto it = layers.begin(); it != layers.end(); ++it)
        if (it->get() == L(layer)) {
            std::unique_ptr<Layer> moving = std::move(*it);
            layers.erase(it);
            layers.insert(layers.begin() + index, std::move(moving));
            break;
        }
    H().Journal("AEGP_ReorderLayer", DescribeLayer(*L(layer)) + " to " + std::to_string(index));
    return 0;
}

// In-points are stored in composition time, so layer time subtracts the offset: a stored 5 seconds
// with an offset of 2 is reported as 3, or 7200/2400.
A_Err GetLayerInPoint(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* in_point) {
    if (Enter("AEGP_GetLayerInPoint") || layer == nullptr || in_point == nullptr) return A_Err_GENERIC;
    const Layer& l = *L(layer);
    *in_point = ToTime(mode == AEGP_LTimeMode_LayerTime ? l.inPoint - l.offsetSeconds : l.inPoint);
    return 0;
}

A_Err GetLayerDuration(AEGP_LayerH layer, AEGP_LTimeMode, A_Time* duration) {
    if (Enter("AEGP_GetLayerDuration") || layer == nullptr || duration == nullptr) return A_Err_GENERIC;
    *duration = ToTime(L(layer)->duration);
    return 0;
}

// The inverse of GetLayerInPoint: layer time has the offset added before storing. A zero duration
// is accepted, a negative one refused, and nothing changes on refusal.
A_Err SetLayerInPointAndDuration(AEGP_LayerH layer, AEGP_LTimeMode mode, const A_Time* in_point,
                                 const A_Time* duration) {
    if (Enter("AEGP_SetLayerInPointAndDuration") || layer == nullptr || in_point == nullptr ||
        duration == nullptr || in_point->scale == 0 || duration->scale == 0 || duration->value < 0)
        return A_Err_GENERIC;
    Layer& l = *L(layer);
    l.inPoint = Seconds(*in_point) + (mode == AEGP_LTimeMode_LayerTime ? l.offsetSeconds : 0.0);
    l.duration = Seconds(*duration);
    H().Journal("AEGP_SetLayerInPointAndDuration", DescribeLayer(l));
    return 0;
}

A_Err DuplicateLayer(AEGP_LayerH layer, AEGP_LayerH* duplicate) {
    if (Enter("AEGP_DuplicateLayer") || layer == nullptr || duplicate == nullptr) return A_Err_GENERIC;
    // Written before the attempt, so the journal has this entry even when no duplicate comes back
    // and the call returns an error.
    H().Journal("AEGP_DuplicateLayer", DescribeLayer(*L(layer)));
    *duplicate = reinterpret_cast<AEGP_LayerH>(H().DuplicateLayer(L(layer)));
    return *duplicate != nullptr ? 0 : A_Err_GENERIC;
}

A_Err DeleteLayer(AEGP_LayerH layer) {
    if (Enter("AEGP_DeleteLayer") || layer == nullptr) return A_Err_GENERIC;
    // The description reads the layer, so it has to be made before the layer is deleted.
    H().Journal("AEGP_DeleteLayer", DescribeLayer(*L(layer)));
    H().DeleteLayer(L(layer));
    return 0;
}

// A layer without a matte gives a null handle and still succeeds, so callers must test the handle.
A_Err GetTrackMatteLayer(AEGP_LayerH layer, AEGP_LayerH* matte) {
    if (Enter("AEGP_GetTrackMatteLayer") || layer == nullptr || matte == nullptr) return A_Err_GENERIC;
    *matte = reinterpret_cast<AEGP_LayerH>(L(layer)->trackMatte);
    return 0;
}

A_Err RemoveTrackMatte(AEGP_LayerH layer) {
    if (Enter("AEGP_RemoveTrackMatte") || layer == nullptr) return A_Err_GENERIC;
    H().Journal("AEGP_RemoveTrackMatte", DescribeLayer(*L(layer)));
    L(layer)->trackMatte = nullptr;
    return 0;
}

// ---- Comp Suite 25 ---------------------------------------------------------------------

A_Err CreateSolidInComp(const A_UTF16Char* name, A_long width, A_long height, const AEGP_ColorVal* color,
                        AEGP_CompH comp, const A_Time* duration, AEGP_LayerH* solid) {
    if (Enter("AEGP_CreateSolidInComp") || name == nullptr || color == nullptr || comp == nullptr ||
        solid == nullptr)
        return A_Err_GENERIC;
    *solid = nullptr;
    // The application makes no solid it could not show.
    if (width < 1 || height < 1 || width > 30000 || height > 30000) return A_Err_PARAMETER;
    if (duration != nullptr && (duration->scale == 0 || duration->value <= 0)) return A_Err_PARAMETER;
    Comp* c = reinterpret_cast<Comp*>(comp);
    Project& p = H().project;
    // Clamps to 0 through 1 before scaling, so out-of-range colours cannot wrap in the byte; 0.5
    // becomes 127.5 and rounds to 128.
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround((v < 0 ? 0 : v > 1 ? 1 : v) * 255)); };
    const std::string text = Utf8FromUtf16(name);
    Item* item = p.AddSolid(text, PF_Pixel8{byte(color->alphaF), byte(color->redF), byte(color->greenF),
                                            byte(color->blueF)},
                            width, height);
    Layer* l = p.AddLayer(c, text, AEGP_LayerFlag_VIDEO_ACTIVE, item);
    // Takes the layer just added from the back of the list and puts it first. Only the owning
    // pointer moves, so l stays valid for the lines below.
    std::unique_ptr<Layer> moving = std::move(c->layers.back());
    c->layers.pop_back();
    c->layers.insert(c->layers.begin(), std::move(moving));  // new layers go on top
    // The anchor is the solid's own centre and the position the composition's centre, so the solid
    // sits in the middle whatever its size.
    l->transform.anchor.SetConstant(width / 2.0, height / 2.0);
    l->transform.position.SetConstant(c->width / 2.0, c->height / 2.0);
    l->duration = duration != nullptr ? Seconds(*duration) : c->duration;
    H().Journal("AEGP_CreateSolidInComp", DescribeLayer(*l));
    *solid = reinterpret_cast<AEGP_LayerH>(l);
    return 0;
}

// Replaces the whole selection with the ids of the collection's layers. Items of other types and
// null layers are skipped, so a collection without layers clears the selection.
A_Err SetSelection(AEGP_CompH comp, AEGP_Collection2H collection) {
    if (Enter("AEGP_SetSelection") || comp == nullptr || collection == nullptr) return A_Err_GENERIC;
    Comp* c = reinterpret_cast<Comp*>(comp);
    // Gathered apart from the composition, so that meeting a foreign layer halfway leaves the old
    // selection untouched.
    std::vector<int32_t> selected;
    for (const AEGP_CollectionItemV2& item : reinterpret_cast<HostCollection*>(collection)->items) {
        if (item.type != AEGP_CollectionItemType_LAYER || item.u.layer.layerH == nullptr) continue;
        const Layer* l = L(item.u.layer.layerH);
        if (l->comp != c) return A_Err_PARAMETER;  // a layer of another composition
        selected.push_back(l->id);
    }
    c->selection = selected;
    H().Journal("AEGP_SetSelection", "comp " + std::to_string(c->itemId));
    return 0;
}

A_Err GetMostRecentlyUsedComp(AEGP_CompH* comp) {
    if (Enter("AEGP_GetMostRecentlyUsedComp") || comp == nullptr) return A_Err_GENERIC;
    const Project& p = H().project;
    Comp* c = p.FindComp(p.mostRecentCompItemId);
    // When the remembered id finds no composition, the project's first one stands in; an empty
    // project gives a null handle with success.
    if (c == nullptr && !p.comps.empty()) c = p.comps.front().get();
    *comp = reinterpret_cast<AEGP_CompH>(c);
    return 0;
}

}  // namespace vhost
