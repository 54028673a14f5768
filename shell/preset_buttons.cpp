/*
 * Runs the Windows dialogs behind the preset buttons and hands the chosen path on. Save and load
 * start in the folder from GetPresetFolder and pass the file to WritePresetFile or LoadPresetFile;
 * the folder button gives its choice to StorePresetFolder. Each button first empties the message,
 * then holds an OleScope while its dialog is open. A cancelled file dialog leaves the message
 * empty.
 */
#include "shell/preset_buttons.h"

#include <cstdio>

#include "platform/win32.h"
#include "shell/preset_file.h"
#include "shell/preset_folder.h"

namespace {

// Description and pattern pairs, ending in an empty string.
constexpr char kPresetFilter[] = "Vorel Preset (*.vorel)\0*.vorel\0All Files\0*.*\0";
constexpr HRESULT kComModeAlreadySet = static_cast<HRESULT>(0x80010106u);

// COM for the length of one button; undone only when this call did it.
struct OleScope {
    HRESULT hr = OleInitialize(nullptr);
    OleScope() = default;
    OleScope(const OleScope&) = delete;
    OleScope& operator=(const OleScope&) = delete;
    ~OleScope() {
        // S_FALSE means COM was already initialised on this thread, but that call still counts and
        // needs its own OleUninitialize. A failed call must not be undone.
        if (hr == S_OK || hr == S_FALSE) OleUninitialize();
    }
};

HWND DialogOwner() {
    // GetActiveWindow sees only windows of the calling thread, so it can return null while the
    // host is in front; the foreground window then serves as owner.
    const HWND active = GetActiveWindow();
    return active != nullptr ? active : GetForegroundWindow();
}

// The struct keeps the pointers it is given, so file and folder must stay alive until the dialog
// returns. The file buffer must hold MAX_PATH bytes and start as a valid string, since the dialog
// reads it as the initial name.
OPENFILENAMEA FileDialog(char* file, const char* folder, const char* title, DWORD flags) {
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = DialogOwner();
    dialog.lpstrFilter = kPresetFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrInitialDir = folder;
    dialog.lpstrTitle = title;
    dialog.Flags = flags;
    return dialog;
}

void Clear(char* message, size_t capacity) {
    if (message != nullptr && capacity > 0) message[0] = '\0';
}

}  // namespace

void PresetSaveButton(PF_ParamDef* const params[], char* message, size_t capacity) {
    Clear(message, capacity);
    OleScope com;
    char folder[kPresetPathCapacity];
    GetPresetFolder(folder, sizeof folder);
    char file[MAX_PATH] = {};
    OPENFILENAMEA dialog = FileDialog(file, folder, "Save Vorel Preset",
                                      OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST);
    // Added when the user types no extension: "glass" is saved as "glass.vorel".
    dialog.lpstrDefExt = "vorel";
    if (GetSaveFileNameA(&dialog)) {
        WritePresetFile(params, file, message, capacity);
        return;
    }
    const DWORD code = CommDlgExtendedError();
    if (code != 0)  // zero is the user's cancel
        std::snprintf(message, capacity, "Vorel: could not open the Save dialog (code 0x%04X)",
                      static_cast<unsigned>(code));
}

void PresetLoadButton(PF_ParamDef* const params[], char* message, size_t capacity) {
    Clear(message, capacity);
    OleScope com;
    char folder[kPresetPathCapacity];
    GetPresetFolder(folder, sizeof folder);
    char file[MAX_PATH] = {};
    OPENFILENAMEA dialog = FileDialog(file, folder, "Load Vorel Preset",
                                      OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    if (GetOpenFileNameA(&dialog)) {
        LoadPresetFile(params, file, message, capacity);
        return;
    }
    const DWORD code = CommDlgExtendedError();
    if (code != 0)
        std::snprintf(message, capacity, "Vorel: could not open the Open dialog (code 0x%04X)",
                      static_cast<unsigned>(code));
}

void PresetFolderButton(char* message, size_t capacity) {
    Clear(message, capacity);
    OleScope com;
    BROWSEINFOA info{};
    info.hwndOwner = DialogOwner();
    info.lpszTitle = "Vorel: default preset folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    const PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    if (chosen != nullptr) {
        char path[MAX_PATH] = {};
        // A picked item without a file system path leaves the stored folder as it was.
        if (SHGetPathFromIDListA(chosen, path)) StorePresetFolder(path);
        // The shell allocates the item list and the caller owns it, so it is freed whether or not
        // a path came out.
        CoTaskMemFree(chosen);
        return;
    }
    // A null result is also what a cancel gives, so only a COM failure is reported. The excepted
    // code means COM already runs on this thread in another mode.
    if (FAILED(com.hr) && com.hr != kComModeAlreadySet)
        std::snprintf(message, capacity, "Vorel: could not open the folder picker (COM 0x%08X)",
                      static_cast<unsigned>(com.hr));
}
