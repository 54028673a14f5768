// LoadLibraryA, GetProcAddress and FreeLibrary over the system loader. Windows
// DLLs do not exist here: a "*.dll" name loads what the host mapped it to, or
// the system's own library for the same job ("nvcuda.dll" is the CUDA
// driver, "libcuda.so.1"); any other "*.dll" is missing.
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/platform_control.h"
#include "platform/win32_internal.h"

namespace {

using namespace win32_detail;

struct ModuleObject {
    void* library = nullptr;
    int loads = 0;  // LoadLibraryA calls not yet matched by FreeLibrary
};

struct LibraryState {
    // Recursive: a library's constructors and destructors, run inside
    // dlopen and dlclose, may load or free libraries themselves.
    std::recursive_mutex mutex;
    std::map<std::string, std::optional<std::string>> mappings;  // folded name -> path or "fails"
    std::map<void*, HMODULE> loaded;                              // loader handle -> module
    std::set<std::string> hidden;                                 // exports GetProcAddress denies
};

// The system libraries that stand for Windows DLLs when the host maps none.
const char* SystemLibraryFor(const std::string& folded_base_name) {
    if (folded_base_name == "nvcuda.dll") return "libcuda.so.1";
    return nullptr;
}

LibraryState& State() {
    static LibraryState* state = new LibraryState;
    return *state;
}

std::string Fold(const char* text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

std::string BaseName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool EndsWith(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

void PlatformMapLibrary(const char* name, const char* path) {
    if (name == nullptr) return;
    LibraryState& state = State();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    state.mappings[Fold(name)] = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
}

void PlatformHideExport(const char* name) {
    if (name == nullptr) return;
    LibraryState& state = State();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    state.hidden.insert(name);
}

namespace win32_detail {
void ResetLibraries() {
    LibraryState& state = State();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    state.mappings.clear();
    state.hidden.clear();
}
}  // namespace win32_detail

HMODULE LoadLibraryA(LPCSTR name) {
    if (name == nullptr || name[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LibraryState& state = State();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    const std::string folded = Fold(name);
    auto mapping = state.mappings.find(folded);
    if (mapping == state.mappings.end()) mapping = state.mappings.find(BaseName(folded));
    std::string path;
    if (mapping != state.mappings.end()) {
        if (!mapping->second.has_value()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        path = NativePath(mapping->second->c_str());
    } else if (EndsWith(folded, ".dll")) {
        // The dynamic loader searches the system's library folders for it.
        const char* system = SystemLibraryFor(BaseName(folded));
        if (system == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        path = system;
    } else {
        path = NativePath(name);
    }
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto known = state.loaded.find(library);
    if (known != state.loaded.end()) {
        std::shared_ptr<ModuleObject> module = FindHandleAs<ModuleObject>(known->second, kHandleModule);
        if (module != nullptr) {
            ++module->loads;
            return known->second;
        }
        state.loaded.erase(known);
    }
    auto module = std::make_shared<ModuleObject>();
    module->library = library;
    module->loads = 1;
    HMODULE handle = AddHandle(kHandleModule, module);
    state.loaded[library] = handle;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    if (file != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0 &&
        (name == nullptr || std::strpbrk(name, "/\\:") != nullptr || !EndsWith(Fold(name), ".dll"))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(name);
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
    // Names below 0x10000 are ordinals, which shared objects do not have.
    if (name == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    LibraryState& state = State();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    std::shared_ptr<ModuleObject> module = FindHandleAs<ModuleObject>(handle, kHandleModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = state.hidden.count(name) != 0 ? nullptr : ::dlsym(module->library, name);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC procedure = nullptr;
    static_assert(sizeof procedure == sizeof symbol);
    std::memcpy(&procedure, &symbol, sizeof procedure);
    return procedure;
}

BOOL FreeLibrary(HMODULE handle) {
    LibraryState& state = State();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    std::shared_ptr<ModuleObject> module = FindHandleAs<ModuleObject>(handle, kHandleModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--module->loads == 0) {
        TakeHandle(handle, kHandleModule);
        state.loaded.erase(module->library);
    }
    ::dlclose(module->library);
    return TRUE;
}
