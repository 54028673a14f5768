/*
 * Serves the plug-in's calls for glyph outlines, project items, memory handles and scripts.
 * Outline sets, paths and memory blocks are heap objects whose address is the handle, and a lookup
 * in a mutex-guarded map decides whether a handle is still good before it is read through. An
 * outline set goes from TlNewOutlines through TlIndexed to the path calls and ends in TlDispose. A
 * script goes through ExecuteScript, which matches it against one known question, works out the
 * answer from the project and returns it through NewMemory; the plug-in then locks, reads, unlocks
 * and frees that block.
 */
#include "host/host_text_layers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/host.h"
#include "host/host_calls.h"

namespace vhost {
namespace {

// ---- Glyph outlines --------------------------------------------------------------------

// One set of outlines handed out by AEGP_GetNewTextOutlines: a copy of the
// layer's glyph paths as they were, so a later edit of the layer does not
// reach a set the plug-in holds.
struct HostTextOutlines;
// claimedSegments replaces the true segment count in PdNumSegments when it is zero or more; -1
// means count the vertices. It does not change which vertices PdVertex will serve.
struct HostTextPath {
    PathShape shape;
    A_long claimedSegments = -1;
    bool wrapVertices = false;
};
// Paths are held by pointer because a path's address is its handle, and it must not move when the
// vector grows.
struct HostTextOutlines {
    std::vector<std::unique_ptr<HostTextPath>> paths;
    A_long claimedOutlines = -1;
};

// Sets and paths handed out and not yet disposed, for every render thread.
// A path is only good while its set lives: the host refuses a path it no
// longer knows instead of reading freed memory.
std::mutex g_textLock;
// This map owns the sets, while g_textPaths only borrows pointers into them. A path must therefore
// leave g_textPaths no later than its set leaves here.
std::map<const void*, std::unique_ptr<HostTextOutlines>> g_textOutlines;
std::map<const void*, const HostTextPath*> g_textPaths;

// Runs fn on a path the host still knows. The lock stays held while fn runs, so a TlDispose on
// another thread cannot free the path in the middle of a read. fn must not take g_textLock itself,
// since std::mutex is not recursive.
template <class Fn>
A_Err WithPath(PF_PathOutlinePtr h, Fn fn) {
    std::lock_guard<std::mutex> lock(g_textLock);
    auto it = g_textPaths.find(h);
    if (h == nullptr || it == g_textPaths.end()) return PF_Err_BAD_CALLBACK_PARAM;
    return fn(*it->second);
}

// Copies the layer's outlines into a new set and registers it. layer_time must be given but does
// not affect the outcome. A text layer without outlines still yields a set, which the plug-in has
// to dispose like another.
A_Err TlNewOutlines(AEGP_LayerH layer, const A_Time* layer_time, AEGP_TextOutlinesH* out) {
    if (Enter("AEGP_GetNewTextOutlines") || layer == nullptr || layer_time == nullptr || out == nullptr)
        return A_Err_GENERIC;
    *out = nullptr;
    const Layer& l = *reinterpret_cast<Layer*>(layer);
    if (l.objectType != AEGP_ObjectType_TEXT) return A_Err_PARAMETER;
    auto set = std::make_unique<HostTextOutlines>();
    set->claimedOutlines = l.text.claimedOutlines;
    for (const PathShape& shape : l.text.outlines) {
        auto p = std::make_unique<HostTextPath>();
        p->shape = shape;
        p->claimedSegments = l.text.claimedSegments;
        p->wrapVertices = l.text.wrapVertices;
        set->paths.push_back(std::move(p));
    }
    // The set is built before the lock is taken, so other threads wait only for the registration.
    std::lock_guard<std::mutex> lock(g_textLock);
    for (const auto& p : set->paths) g_textPaths[p.get()] = p.get();
    *out = reinterpret_cast<AEGP_TextOutlinesH>(set.get());
    // std::move is only a cast here: the pointer is taken over inside the assignment, after
    // set.get() has supplied the key.
    g_textOutlines[set.get()] = std::move(set);
    H().CountOpen(1);
    return 0;
}

// Ends a set and all the path handles taken from it. A handle that is not in the map, such as one
// already disposed, gives A_Err_PARAMETER and leaves the open count alone.
A_Err TlDispose(AEGP_TextOutlinesH outlines) {
    H().Record("AEGP_DisposeTextOutlines");
    std::lock_guard<std::mutex> lock(g_textLock);
    auto it = g_textOutlines.find(outlines);
    if (outlines == nullptr || it == g_textOutlines.end()) return A_Err_PARAMETER;
    // The paths go first, because their addresses can only be listed while the set is alive.
    for (const auto& p : it->second->paths) g_textPaths.erase(p.get());
    g_textOutlines.erase(it);
    H().CountOpen(-1);
    return 0;
}

// Reports the claimed count when there is one. With two paths and claimedOutlines 5 it says 5, yet
// TlIndexed still refuses indexes 2 to 4.
A_Err TlNum(AEGP_TextOutlinesH outlines, A_long* count) {
    if (Enter("AEGP_GetNumTextOutlines") || count == nullptr) return A_Err_GENERIC;
    std::lock_guard<std::mutex> lock(g_textLock);
    auto it = g_textOutlines.find(outlines);
    if (outlines == nullptr || it == g_textOutlines.end()) return A_Err_PARAMETER;
    const HostTextOutlines& set = *it->second;
    *count = set.claimedOutlines >= 0 ? set.claimedOutlines : static_cast<A_long>(set.paths.size());
    return 0;
}

// The path handed out belongs to the set: it is not counted open and is good until TlDispose.
A_Err TlIndexed(AEGP_TextOutlinesH outlines, A_long index, PF_PathOutlinePtr* path) {
    if (Enter("AEGP_GetIndexedTextOutline") || path == nullptr) return A_Err_GENERIC;
    std::lock_guard<std::mutex> lock(g_textLock);
    auto it = g_textOutlines.find(outlines);
    if (outlines == nullptr || it == g_textOutlines.end()) return A_Err_PARAMETER;
    const HostTextOutlines& set = *it->second;
    // The bound is the real number of paths, not the claimed one, so the vector is not read past
    // its end.
    if (index < 0 || static_cast<size_t>(index) >= set.paths.size()) return A_Err_PARAMETER;
    *path = reinterpret_cast<PF_PathOutlinePtr>(set.paths[static_cast<size_t>(index)].get());
    return 0;
}

// ---- PF Path Data Suite 1 ------------------------------------------------------------------

PF_Err PdIsOpen(PF_ProgPtr, PF_PathOutlinePtr path, PF_Boolean* open) {
    if (Enter("PF_PathIsOpen") || open == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    return WithPath(path, [&](const HostTextPath& p) {
        *open = p.shape.open ? 1 : 0;
        return A_Err{0};
    });
}

PF_Err PdNumSegments(PF_ProgPtr, PF_PathOutlinePtr path, A_long* count) {
    if (Enter("PF_PathNumSegments") || count == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    return WithPath(path, [&](const HostTextPath& p) {
        // A closed outline has one segment per vertex, the last leading back to the start; an open
        // one has one fewer. Four vertices give 4 segments closed and 3 open, and an open outline
        // without vertices gives 0 rather than -1.
        const A_long n = static_cast<A_long>(p.shape.vertices.size());
        *count = p.claimedSegments >= 0 ? p.claimedSegments : p.shape.open ? std::max<A_long>(n - 1, 0) : n;
        return A_Err{0};
    });
}

// The tangents go out as points in the outline's space, not as offsets.
PF_Err PdVertex(PF_ProgPtr, PF_PathOutlinePtr path, A_long which, PF_PathVertex* vertex) {
    if (Enter("PF_PathVertexInfo") || vertex == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    return WithPath(path, [&](const HostTextPath& p) {
        const A_long n = static_cast<A_long>(p.shape.vertices.size());
        // An empty outline is refused here, before the modulus below could divide by zero.
        if (n == 0 || which < 0) return A_Err{PF_Err_BAD_CALLBACK_PARAM};
        A_long at = which;
        // With four vertices, wrapVertices turns which = 5 into vertex 1. Without it, 4 gives
        // vertex 0 on a closed outline and an error on an open one, and 5 is an error on both.
        if (p.wrapVertices)
            at = which % n;
        else if (which == n && !p.shape.open)
            at = 0;  // a closed outline's last segment ends where it began
        if (at >= n) return A_Err{PF_Err_BAD_CALLBACK_PARAM};
        // A vertex at x 10 with inX -3 and outX 2 goes out as 10, 7 and 12.
        const PathVertex& v = p.shape.vertices[static_cast<size_t>(at)];
        *vertex = PF_PathVertex{v.x, v.y, v.x + v.inX, v.y + v.inY, v.x + v.outX, v.y + v.outY};
        return A_Err{0};
    });
}

// ---- AEGP Memory Suite 1 ---------------------------------------------------------------------

struct HostMemory {
    std::vector<char> bytes;
    // Counts nested locks: each MmLock needs its own MmUnlock before MmFree accepts the block.
    int locks = 0;
};
std::mutex g_memoryLock;
std::map<const void*, std::unique_ptr<HostMemory>> g_memory;


// A locked block is not freed: the plug-in must unlock it first.
A_Err MmFree(AEGP_MemHandle h) {
    if (Enter("AEGP_FreeMemHandle")) return A_Err_GENERIC;
    std::lock_guard<std::mutex> lock(g_memoryLock);
    auto it = g_memory.find(h);
    // A refusal leaves the block and the open count as they were, so the plug-in can unlock and
    // try again.
    if (h == nullptr || it == g_memory.end() || it->second->locks != 0) return A_Err_PARAMETER;
    g_memory.erase(it);
    H().CountOpen(-1);
    return 0;
}

// Gives the block's address and adds one lock. Nothing resizes the bytes after NewMemory, so
// repeated locks give the same address, which holds until MmFree.
A_Err MmLock(AEGP_MemHandle h, void** ptr) {
    if (Enter("AEGP_LockMemHandle") || ptr == nullptr) return A_Err_GENERIC;
    std::lock_guard<std::mutex> lock(g_memoryLock);
    auto it = g_memory.find(h);
    if (h == nullptr || it == g_memory.end()) return A_Err_PARAMETER;
    ++it->second->locks;
    // An empty block still has an address to give.
    if (it->second->bytes.empty()) it->second->bytes.reserve(1);
    *ptr = it->second->bytes.data();
    return 0;
}

A_Err MmUnlock(AEGP_MemHandle h) {
    if (Enter("AEGP_UnlockMemHandle")) return A_Err_GENERIC;
    std::lock_guard<std::mutex> lock(g_memoryLock);
    auto it = g_memory.find(h);
    // An unlock without a matching lock is an error, which keeps the count from going below zero.
    if (h == nullptr || it == g_memory.end() || it->second->locks == 0) return A_Err_PARAMETER;
    --it->second->locks;
    return 0;
}

// The size includes a terminator if the maker of the block put one in: an answer of five
// characters reports 6.
A_Err MmSize(AEGP_MemHandle h, AEGP_MemSize* size) {
    if (Enter("AEGP_GetMemHandleSize") || size == nullptr) return A_Err_GENERIC;
    std::lock_guard<std::mutex> lock(g_memoryLock);
    auto it = g_memory.find(h);
    if (h == nullptr || it == g_memory.end()) return A_Err_PARAMETER;
    *size = it->second->bytes.size();
    return 0;
}

// ---- AEGP Proj Suite 9 ------------------------------------------------------------------------

// The open project's handle: another for every project the user opens, as
// the application gives (never read through; only compared).
AEGP_ProjectH ProjectHandle() {
    return reinterpret_cast<AEGP_ProjectH>(reinterpret_cast<uintptr_t>(&H().project) + H().ProjectSerial());
}

// Only one project is open at a time, so index 0 is the only one accepted.
A_Err PjByIndex(A_long index, AEGP_ProjectH* project) {
    if (Enter("AEGP_GetProjectByIndex") || project == nullptr || index != 0) return A_Err_GENERIC;
    *project = ProjectHandle();
    return 0;
}

// Compares the handle with the current one and never reads through it. A handle kept from before a
// change of the project serial no longer matches and gives null.
Project* ProjectOf(AEGP_ProjectH h) {
    return h == ProjectHandle() ? &H().project : nullptr;
}

// ---- Scripting engine -------------------------------------------------------------------------

constexpr const char kQuestionHead[] = "(function(){try{var c=app.project.itemByID(";
// TextDocumentQuestion joins these pieces and ParseQuestion splits a script by them, so both
// follow a change made here. The text must stay equal to what the plug-in sends, character for
// character.
constexpr const char kQuestionMiddle[] = ");var L=c.layer(";
// AnswerQuestion works out in C++ what this script would return, so the two must change together:
// the fill flag, a comma, then the stroke width, or 0 when the stroke is off or has no width.
constexpr const char kQuestionTail[] =
    ");var d=L.property('ADBE Text Properties').property('ADBE Text Document').value;"
    "return (d.applyFill?1:0)+','+((d.applyStroke&&d.strokeWidth>0)?d.strokeWidth:0);"
    "}catch(e){return 'x';}})()";

// The integer at text[*at], which must be followed by `end`; false when the
// text does not read so.
bool ReadIntegerBefore(const std::string& text, size_t* at, const char* end, int64_t* value) {
    const char* first = text.data() + *at;
    const char* last = text.data() + text.size();
    // from_chars skips no spaces and takes no plus sign, and a number too large for 64 bits comes
    // back as an error.
    const auto [ptr, ec] = std::from_chars(first, last, *value);
    if (ec != std::errc() || ptr == first) return false;
    *at = static_cast<size_t>(ptr - text.data());
    const size_t n = std::strlen(end);
    // When fewer than n characters remain, compare works on the shorter rest and finds it unequal,
    // so a cut-off script fails here.
    if (text.compare(*at, n, end) != 0) return false;
    *at += n;
    return true;
}

// The two numbers of the question, when the script is exactly the question.
bool ParseQuestion(const std::string& script, int64_t* item_id, int64_t* layer_number) {
    // The size of the array less its terminating null is the length of the text.
    size_t at = sizeof kQuestionHead - 1;
    if (script.compare(0, at, kQuestionHead) != 0) return false;
    if (!ReadIntegerBefore(script, &at, kQuestionMiddle, item_id)) return false;
    if (!ReadIntegerBefore(script, &at, kQuestionTail, layer_number)) return false;
    // Building the question anew and comparing rejects other spellings of the same numbers. An id
    // written 007 parses as 7, but the rebuilt text has 7 and does not match.
    return at == script.size() && script == TextDocumentQuestion(*item_id, *layer_number);
}

// The answer the question's own code gives for this project.
std::string AnswerQuestion(const Project& project, int64_t item_id, int64_t layer_number) {
    const Item* item = nullptr;
    for (const auto& i : project.items)
        if (i->id == item_id) item = i.get();
    // The layer number is one-based and is checked before one is taken off. With three layers, 1
    // to 3 pass and 3 reads layers[2].
    if (item == nullptr || item->comp == nullptr || layer_number < 1 ||
        layer_number > static_cast<int64_t>(item->comp->layers.size()))
        return "x";
    const Layer& layer = *item->comp->layers[static_cast<size_t>(layer_number - 1)];
    if (layer.objectType != AEGP_ObjectType_TEXT) return "x";  // no text document to read
    const TextLayerContent& t = layer.text;
    // The default stands when there is no stroke to report. to_chars writes no terminator, so one
    // byte is kept back for it. A filled layer with a 2.5 stroke gives "1,2.5", one with neither
    // gives "0,0".
    char width[64] = "0";
    if (t.applyStroke && t.strokeWidth > 0) {
        // A number as the engine prints it: the shortest text that reads back the same.
        const auto r = std::to_chars(width, width + sizeof width - 1, t.strokeWidth);
        *r.ptr = '\0';
    }
    return std::string(t.applyFill ? "1" : "0") + "," + width;
}

}  // namespace

// Stores exactly these bytes and adds no terminator, so a caller whose text needs one must pass it
// in. It takes g_memoryLock, which the caller must not already hold.
AEGP_MemHandle NewMemory(const std::string& bytes) {
    auto block = std::make_unique<HostMemory>();
    block->bytes.assign(bytes.begin(), bytes.end());
    std::lock_guard<std::mutex> lock(g_memoryLock);
    // The handle is read out before the block is moved into the map, because block is null
    // afterwards.
    const auto h = reinterpret_cast<AEGP_MemHandle>(block.get());
    g_memory[block.get()] = std::move(block);
    H().CountOpen(1);
    return h;
}

// Item 12 and layer 3 give a text that begins with itemByID(12) and goes on with c.layer(3).
std::string TextDocumentQuestion(int64_t comp_item_id, int64_t layer_number) {
    return kQuestionHead + std::to_string(comp_item_id) + kQuestionMiddle + std::to_string(layer_number) +
           kQuestionTail;
}

A_Err IsScriptingAvailable(A_Boolean* available) {
    if (Enter("AEGP_IsScriptingAvailable") || available == nullptr) return A_Err_GENERIC;
    *available = H().project.scripting.available ? 1 : 0;
    return 0;
}

// Either output pointer may be null, and then no block is made for it. Both outputs are cleared
// before the script is judged, so a refused script leaves the result null while the error text is
// set.
A_Err ExecuteScript(AEGP_PluginID, const A_char* script, A_Boolean, AEGP_MemHandle* result,
                    AEGP_MemHandle* error_text) {
    if (Enter("AEGP_ExecuteScript") || script == nullptr) return A_Err_GENERIC;
    if (result != nullptr) *result = nullptr;
    if (error_text != nullptr) *error_text = nullptr;
    ScriptEngine& engine = H().project.scripting;
    // The script is kept before it is judged, so refused ones are in the list as well.
    engine.scripts.emplace_back(script);
    int64_t itemId = 0, layerNumber = 0;
    if (!engine.available || !ParseQuestion(engine.scripts.back(), &itemId, &layerNumber)) {
        // The explicit lengths take in the literal's terminator: 11 letters and a null make 12, 16
        // characters and a null make 17.
        if (error_text != nullptr)
            *error_text = NewMemory(engine.available ? std::string("SyntaxError", 12)
                                                     : std::string("Scripting is off", 17));
        return A_Err_GENERIC;
    }
    // Success still gives an error handle, one byte long and holding only the terminator, and the
    // plug-in has to free it too.
    if (error_text != nullptr) *error_text = NewMemory(std::string(1, '\0'));
    if (result != nullptr) {
        // An overriding answer goes out byte for byte, with no terminator added, but only after
        // the script has passed as the known question.
        if (engine.overrideAnswer) {
            *result = NewMemory(engine.answer);
        } else {
            const std::string answer = AnswerQuestion(H().project, itemId, layerNumber);
            *result = NewMemory(std::string(answer.c_str(), answer.size() + 1));
        }
    }
    return 0;
}

// Finds the layer by identity in its composition. The index is zero-based while the script's layer
// number is one-based, so index 2 here is layer 3 in TextDocumentQuestion.
A_Err GetLayerIndex(AEGP_LayerH layer, A_long* index) {
    if (Enter("AEGP_GetLayerIndex") || layer == nullptr || index == nullptr) return A_Err_GENERIC;
    const Layer* l = reinterpret_cast<Layer*>(layer);
    if (l->comp == nullptr) return A_Err_PARAMETER;
    const auto& layers = l->comp->layers;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].get() == l) {
            *index = static_cast<A_long>(i);
            return 0;
        }
    }
    return A_Err_PARAMETER;
}

A_Err GetCompFromItem(AEGP_ItemH item, AEGP_CompH* comp) {
    if (Enter("AEGP_GetCompFromItem") || item == nullptr || comp == nullptr) return A_Err_GENERIC;
    const Item* i = reinterpret_cast<Item*>(item);
    if (i->type != AEGP_ItemType_COMP || i->comp == nullptr) return A_Err_PARAMETER;
    *comp = reinterpret_cast<AEGP_CompH>(i->comp);
    return 0;
}

A_Err GetFirstProjItem(AEGP_ProjectH project, AEGP_ItemH* item) {
    if (Enter("AEGP_GetFirstProjItem") || item == nullptr) return A_Err_GENERIC;
    const Project* p = ProjectOf(project);
    if (p == nullptr) return A_Err_PARAMETER;
    *item = p->items.empty() ? nullptr : reinterpret_cast<AEGP_ItemH>(p->items.front().get());
    return 0;
}

A_Err GetNextProjItem(AEGP_ProjectH project, AEGP_ItemH item, AEGP_ItemH* next) {
    if (Enter("AEGP_GetNextProjItem") || item == nullptr || next == nullptr) return A_Err_GENERIC;
    const Project* p = ProjectOf(project);
    if (p == nullptr) return A_Err_PARAMETER;
    for (size_t i = 0; i < p->items.size(); ++i) {
        // The given item is only compared, not read through, so a handle that is not in the
        // project ends in A_Err_PARAMETER.
        if (reinterpret_cast<AEGP_ItemH>(p->items[i].get()) != item) continue;
        size_t following = i + 1;
        // With itemsCycle set, the item after the last is the first again. The walk then never
        // reaches null, and the caller needs its own bound to stop.
        if (following == p->items.size() && p->itemsCycle) following = 0;
        *next = following < p->items.size() ? reinterpret_cast<AEGP_ItemH>(p->items[following].get())
                                            : nullptr;
        return 0;
    }
    return A_Err_PARAMETER;
}

// The entries are matched to the suite's fields by position, so their order must follow the
// struct's declaration.
const AEGP_TextLayerSuite1 kTextLayerSuite = {TlNewOutlines, TlDispose, TlNum, TlIndexed};
const PF_PathDataSuite1 kPathDataSuite = {PdIsOpen, PdNumSegments, PdVertex};
const AEGP_ProjSuite9 kProjSuite = {PjByIndex};
const AEGP_MemorySuite1 kMemorySuite = {MmFree, MmLock, MmUnlock, MmSize};

}  // namespace vhost
