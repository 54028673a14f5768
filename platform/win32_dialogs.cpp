// Common file dialogs, the folder picker and the bits of COM and windowing
// around them. Nobody is there to answer: the host queues the answers, and
// every dialog asked for is recorded so that tests can check what was shown.
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "platform/platform_control.h"
#include "platform/win32_internal.h"

namespace {

using namespace win32_detail;

using Answer = std::optional<std::string>;

// The mutex guards every other member. In the answer queues an empty optional is a scripted
// cancel. File and folder answers wait in separate queues, so a folder picker cannot use up an
// answer meant for a file dialog.
struct DialogState {
    std::mutex mutex;
    std::deque<Answer> fileAnswers;
    std::deque<Answer> folderAnswers;
    std::vector<PlatformDialogRecord> shown;
    std::unordered_set<const void*> itemLists;  // made by SHBrowseForFolderA, not yet freed
};

// The state is allocated once and not deleted, so it stays usable while other static objects are
// destroyed at exit.
DialogState& State() {
    static DialogState* state = new DialogState;
    return *state;
}

// Kept per thread, so a dialog on one thread does not disturb the error another is about to read.
thread_local DWORD t_dialogError = 0;
thread_local int t_oleInitialized = 0;

// An item list holds one item: a tag, then the folder's path with its terminator.
constexpr char kItemTag[4] = {'V', 'R', 'L', 'F'};
// Six bytes: the two-byte length, then the four-byte tag. The path starts at this offset.
constexpr size_t kItemHeader = sizeof(WORD) + sizeof kItemTag;

std::string Text(LPCSTR text) { return text != nullptr ? std::string(text) : std::string(); }

// "Presets (*.x)\0*.x\0\0" -> "Presets (*.x)|*.x". The list ends at the first empty string.
std::string JoinFilter(LPCSTR filter) {
    std::string joined;
    if (filter == nullptr) return joined;
    // Stepping over one terminator lands on the next string or on the closing null, so the
    // caller's list must end with two nulls.
    for (const char* part = filter; *part != '\0'; part += std::strlen(part) + 1) {
        if (!joined.empty()) joined.push_back('|');
        joined.append(part);
    }
    return joined;
}

// The caller must hold the state mutex. An empty queue gives the same result as a queued cancel,
// so an unscripted dialog does not block.
Answer NextAnswer(std::deque<Answer>* queue) {
    if (queue->empty()) return std::nullopt;
    Answer answer = std::move(queue->front());
    queue->pop_front();
    return answer;
}

// Either kind of slash counts. For "C:\a\b.x" the result is 5, for "b.x" it is 0, and for a path
// ending in a slash it is the path's length, an empty name.
size_t NameStart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// True for a folder as well as a file; the path must already be in native form.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool FolderOfExists(const std::string& path) {
    const size_t start = NameStart(path);
    if (start == 0) return true;  // relative to the current folder
    struct stat info {};
    // For "/b.x" the name starts at 1 and cutting before the slash would leave nothing, so the
    // root is named outright. "/a/b.x" gives "/a".
    const std::string folder = start == 1 ? std::string("/") : path.substr(0, start - 1);
    return ::stat(NativePath(folder.c_str()).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// FALSE with a zero dialog error means cancelled; FALSE with a nonzero one means the call failed.
// The structure is checked before the state is touched, so a malformed call is not recorded and
// uses up no answer.
BOOL RunFileDialog(PlatformDialogKind kind, LPOPENFILENAMEA dialog) {
    t_dialogError = 0;
    if (dialog == nullptr) {
        t_dialogError = CDERR_INITIALIZATION;
        return FALSE;
    }
    // Both the current size and the older one without the trailing members.
    if (dialog->lStructSize != sizeof(OPENFILENAMEA) &&
        dialog->lStructSize != offsetof(OPENFILENAMEA, pvReserved)) {
        t_dialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (dialog->lpstrFile == nullptr) {
        t_dialogError = CDERR_INITIALIZATION;
        return FALSE;
    }
    Answer answer;
    {
        DialogState& state = State();
        // Held only to record the dialog and take its answer together; the file system checks
        // below run without it.
        std::lock_guard<std::mutex> hold(state.mutex);
        state.shown.push_back(PlatformDialogRecord{kind, Text(dialog->lpstrTitle),
                                                   Text(dialog->lpstrInitialDir),
                                                   Text(dialog->lpstrDefExt),
                                                   JoinFilter(dialog->lpstrFilter), dialog->Flags,
                                                   dialog->hwndOwner != nullptr});
        answer = NextAnswer(&state.fileAnswers);
    }
    if (!answer.has_value() || answer->empty()) return FALSE;  // cancelled

    std::string path = std::move(*answer);
    const size_t nameStart = NameStart(path);
    // Only dots in the name count: "/a.b/c" with default extension "x" becomes "/a.b/c.x". This
    // comes before the existence checks, which must test the final name.
    const bool hasExtension = path.find('.', nameStart) != std::string::npos;
    if (!hasExtension && dialog->lpstrDefExt != nullptr && dialog->lpstrDefExt[0] != '\0')
        path += std::string(".") + dialog->lpstrDefExt;
    // The user cannot leave these dialogs with a name they refuse: such a
    // scripted answer ends as a cancel.
    if ((dialog->Flags & OFN_FILEMUSTEXIST) != 0 && !Exists(NativePath(path.c_str()))) return FALSE;
    if ((dialog->Flags & OFN_PATHMUSTEXIST) != 0 && !FolderOfExists(path)) return FALSE;

    // The terminator counts, so a buffer of 260 takes at most 259 characters.
    if (path.size() + 1 > dialog->nMaxFile) {
        // Windows leaves the size it needs in the first two bytes.
        const size_t needed = path.size() + 1 > 0xFFFF ? 0xFFFF : path.size() + 1;
        // A needed size of 300 is 0x012C and is stored as 0x2C, then 0x01. Each write is guarded
        // by nMaxFile, as the buffer may be smaller than that.
        if (dialog->nMaxFile >= 2) {
            dialog->lpstrFile[0] = static_cast<char>(needed & 0xFF);
            dialog->lpstrFile[1] = static_cast<char>(needed >> 8);
        }
        if (dialog->nMaxFile >= 3) dialog->lpstrFile[2] = '\0';
        t_dialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::memcpy(dialog->lpstrFile, path.c_str(), path.size() + 1);
    const size_t dot = path.find_last_of('.');
    // A dot in a folder name is not an extension. "/a/b.x" gives name offset 3 and extension
    // offset 5; without a dot in the name, the extension offset points at the terminator.
    const bool dotInName = dot != std::string::npos && dot >= nameStart;
    dialog->nFileOffset = static_cast<WORD>(nameStart < 0xFFFF ? nameStart : 0xFFFF);
    const size_t extension = dotInName ? dot + 1 : path.size();
    dialog->nFileExtension = static_cast<WORD>(extension < 0xFFFF ? extension : 0xFFFF);
    if (dialog->lpstrFileTitle != nullptr && dialog->nMaxFileTitle > 0) {
        const std::string name = path.substr(nameStart);
        // Unlike the full path, a title that is too long is cut to fit, and the call still
        // succeeds.
        const size_t length = name.size() < dialog->nMaxFileTitle ? name.size() : dialog->nMaxFileTitle - 1;
        std::memcpy(dialog->lpstrFileTitle, name.data(), length);
        dialog->lpstrFileTitle[length] = '\0';
    }
    return TRUE;
}

}  // namespace

// Null queues a cancel that keeps its place in line, so later answers still reach later dialogs.
// An empty string also ends as a cancel. Open and save dialogs draw from this one queue.
void PlatformQueueFileDialogAnswer(const char* path) {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.fileAnswers.push_back(path != nullptr ? Answer(path) : std::nullopt);
}

void PlatformQueueFolderAnswer(const char* path) {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.folderAnswers.push_back(path != nullptr ? Answer(path) : std::nullopt);
}

// Returns a copy made under the lock, so the caller can read it while further dialogs are
// recorded.
std::vector<PlatformDialogRecord> PlatformDialogsShown() {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.shown;
}

// Forgets only the record; queued answers stay.
void PlatformClearDialogs() {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.shown.clear();
}

namespace win32_detail {
// Item lists are left registered because callers may still hold them and free them later. The
// dialog error is cleared for the calling thread only.
void ResetDialogs() {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.fileAnswers.clear();
    state.folderAnswers.clear();
    state.shown.clear();
    t_dialogError = 0;
}
}  // namespace win32_detail

HWND GetActiveWindow() { return nullptr; }

HWND GetForegroundWindow() { return nullptr; }

// The first call on a thread gives S_OK and nested ones S_FALSE. Both raise the count that
// OleUninitialize lowers.
HRESULT OleInitialize(LPVOID) { return t_oleInitialized++ == 0 ? S_OK : S_FALSE; }

void OleUninitialize() {
    if (t_oleInitialized > 0) --t_oleInitialized;
}

// Zero bytes are rounded up to one, so a null result means that memory ran out.
LPVOID CoTaskMemAlloc(size_t size) { return std::malloc(size != 0 ? size : 1); }

void CoTaskMemFree(LPVOID memory) {
    if (memory == nullptr) return;
    {
        DialogState& state = State();
        std::lock_guard<std::mutex> hold(state.mutex);
        // Must come before the free: afterwards malloc could hand the same address to another
        // thread, and a stale entry would pass it off as an item list. Erasing memory that is not
        // a list does nothing.
        state.itemLists.erase(memory);
    }
    std::free(memory);
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA dialog) {
    return RunFileDialog(PlatformDialogKind::kSaveFile, dialog);
}

BOOL GetOpenFileNameA(LPOPENFILENAMEA dialog) {
    return RunFileDialog(PlatformDialogKind::kOpenFile, dialog);
}

// Reading does not clear the error; it stands until this thread's next file dialog.
DWORD CommDlgExtendedError() { return t_dialogError; }

// The caller owns the returned list and releases it with CoTaskMemFree. Null covers a cancel, an
// overlong path and lack of memory alike.
PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA info) {
    if (info == nullptr) return nullptr;
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.shown.push_back(PlatformDialogRecord{PlatformDialogKind::kFolder, Text(info->lpszTitle),
                                               std::string(), std::string(), std::string(),
                                               info->ulFlags, info->hwndOwner != nullptr});
    Answer answer = NextAnswer(&state.folderAnswers);
    if (!answer.has_value() || answer->empty()) return nullptr;
    const std::string& path = *answer;
    // For "/tmp" this is 6 + 4 + 1 = 11 bytes, and the closing zero word makes the allocation 13.
    const size_t itemSize = kItemHeader + path.size() + 1;
    if (itemSize > 0xFFFF) return nullptr;  // cannot be one item: as if cancelled
    auto* memory = static_cast<BYTE*>(std::malloc(itemSize + sizeof(WORD)));
    if (memory == nullptr) return nullptr;
    const WORD cb = static_cast<WORD>(itemSize);
    const WORD end = 0;
    std::memcpy(memory, &cb, sizeof cb);
    std::memcpy(memory + sizeof(WORD), kItemTag, sizeof kItemTag);
    std::memcpy(memory + kItemHeader, path.c_str(), path.size() + 1);
    std::memcpy(memory + itemSize, &end, sizeof end);
    state.itemLists.insert(memory);
    if (info->pszDisplayName != nullptr) {
        const std::string name = path.substr(NameStart(path));
        // pszDisplayName comes without a size, so it must have room for MAX_PATH characters;
        // longer names are cut.
        const size_t length = name.size() < MAX_PATH ? name.size() : MAX_PATH - 1;
        std::memcpy(info->pszDisplayName, name.data(), length);
        info->pszDisplayName[length] = '\0';
    }
    return reinterpret_cast<PIDLIST_ABSOLUTE>(memory);
}

BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path) {
    if (path == nullptr) return FALSE;
    // Emptied first, so that each later failure leaves an empty string.
    path[0] = '\0';
    if (list == nullptr) return FALSE;
    DialogState& state = State();
    // Held through the copy, so that CoTaskMemFree on another thread cannot release the list
    // midway.
    std::lock_guard<std::mutex> hold(state.mutex);
    // Only lists this layer made and nobody freed are read.
    if (state.itemLists.count(list) == 0) return FALSE;
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    WORD cb = 0;
    std::memcpy(&cb, bytes, sizeof cb);
    // Undoes the sum made in SHBrowseForFolderA: 11 - 6 - 1 = 4 for "/tmp". It cannot go below
    // zero, as registered lists hold a path of at least one character.
    const size_t length = cb - kItemHeader - 1;
    if (length >= MAX_PATH) return FALSE;
    std::memcpy(path, bytes + kItemHeader, length + 1);
    return TRUE;
}
