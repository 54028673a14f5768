// Scripted file dialogs and folder picker, COM initialisation and known folders.
#include <cstring>

#include "scratch_folder.h"

namespace {

using Dialogs = ScratchFolderTest;
using KnownFolders = ScratchFolderTest;

// Pairs of label and pattern, each string ended by a null. The list ends with an empty string: the
// written null closes the last pattern and the literal's own null follows it.
constexpr char kFilter[] = "Vorel Preset (*.vorel)\0*.vorel\0All Files\0*.*\0";

// Keeps the request together with the buffer it points to. After Prepare, lpstrFile refers to this
// very object, so a copy would still write into the original's buffer.
struct FileDialog {
    OPENFILENAMEA ofn{};
    char file[MAX_PATH] = {};
};

// Fills in the request but leaves the contents of the file buffer alone. The strings are stored as
// pointers and must stay alive until the dialog call returns.
void Prepare(FileDialog* dialog, const char* title, const char* initialDir, const char* defExt, DWORD flags) {
    dialog->ofn.lStructSize = sizeof(OPENFILENAMEA);
    dialog->ofn.lpstrFilter = kFilter;
    dialog->ofn.lpstrFile = dialog->file;
    dialog->ofn.nMaxFile = MAX_PATH;
    dialog->ofn.lpstrInitialDir = initialDir;
    dialog->ofn.lpstrTitle = title;
    dialog->ofn.lpstrDefExt = defExt;
    dialog->ofn.Flags = flags;
}

TEST_F(Dialogs, FileAnswersComeFirstInFirstOutThenCancel) {
    // The files have to exist, because OFN_FILEMUSTEXIST would turn an answer naming a missing
    // file into a cancel.
    WriteAll(Path("one.vorel"), "x");
    WriteAll(Path("two.vorel"), "x");
    PlatformQueueFileDialogAnswer(Path("one.vorel").c_str());
    PlatformQueueFileDialogAnswer(nullptr);
    PlatformQueueFileDialogAnswer(Path("two.vorel").c_str());
    const DWORD openFlags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    struct Expect {
        BOOL result;
        std::string file;
    };
    // Three answers serve four calls: the null in the middle is a scripted cancel, and the last
    // call finds the queue empty.
    const Expect expected[] = {{TRUE, Path("one.vorel")}, {FALSE, ""}, {TRUE, Path("two.vorel")}, {FALSE, ""}};
    for (const Expect& e : expected) {
        FileDialog dialog;
        Prepare(&dialog, "Load Vorel Preset", root_.c_str(), nullptr, openFlags);
        EXPECT_EQ(GetOpenFileNameA(&dialog.ofn), e.result);
        // A zero here tells a cancel from an error, as both make the dialog function return FALSE.
        EXPECT_EQ(CommDlgExtendedError(), 0u);
        EXPECT_EQ(std::string(dialog.file), e.file);
    }
    const std::vector<PlatformDialogRecord> shown = PlatformDialogsShown();
    // Cancelled dialogs count as shown too, hence four records.
    ASSERT_EQ(shown.size(), 4u);
    for (const PlatformDialogRecord& record : shown) {
        EXPECT_EQ(record.kind, PlatformDialogKind::kOpenFile);
        EXPECT_EQ(record.title, "Load Vorel Preset");
        EXPECT_EQ(record.initial_dir, root_);
        EXPECT_EQ(record.default_ext, "");
        EXPECT_EQ(record.filter, "Vorel Preset (*.vorel)|*.vorel|All Files|*.*");
        // The sum of the three open flags: 0x8 + 0x800 + 0x1000.
        EXPECT_EQ(record.flags, 0x1808u);
        EXPECT_FALSE(record.has_owner);
    }
    PlatformClearDialogs();
    EXPECT_TRUE(PlatformDialogsShown().empty());

    // A reset drops answers that nobody asked for.
    PlatformQueueFileDialogAnswer(Path("one.vorel").c_str());
    PlatformReset();
    FileDialog dialog;
    // The file exists and no flags are set, so FALSE can come only from the emptied queue.
    Prepare(&dialog, "Load", nullptr, nullptr, 0);
    EXPECT_FALSE(GetOpenFileNameA(&dialog.ofn));
}

// The extension is added when the last part of the path has no dot. The offsets are then checked
// against the completed path, not against the answer.
TEST_F(Dialogs, SaveAppendsTheDefaultExtensionOnlyToABareName) {
    struct Case {
        std::string answer;
        std::string chosen;
        WORD offset;
        WORD extension;
    };
    // The index of the first character after the folder and its slash. For "preset.vorel" the
    // extension starts 7 further on, after six letters and the dot. For "home/" the name starts 5
    // further on and its extension at 6.
    const WORD nameAt = static_cast<WORD>(root_.size() + 1);
    const Case cases[] = {
        {Path("preset"), Path("preset.vorel"), nameAt, static_cast<WORD>(nameAt + 7)},
        {Path("preset.txt"), Path("preset.txt"), nameAt, static_cast<WORD>(nameAt + 7)},
        {Path("home") + "/", Path("home") + "/.vorel", static_cast<WORD>(nameAt + 5), static_cast<WORD>(nameAt + 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        PlatformQueueFileDialogAnswer(c.answer.c_str());
        FileDialog dialog;
        Prepare(&dialog, "Save Vorel Preset", root_.c_str(), "vorel", 0x80A);
        char title[MAX_PATH] = {};
        dialog.ofn.lpstrFileTitle = title;
        dialog.ofn.nMaxFileTitle = MAX_PATH;
        // A made-up handle that is not null; the test looks only at whether an owner was recorded.
        dialog.ofn.hwndOwner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10));
        ASSERT_TRUE(GetSaveFileNameA(&dialog.ofn));
        EXPECT_EQ(std::string(dialog.file), c.chosen);
        EXPECT_EQ(dialog.ofn.nFileOffset, c.offset);
        EXPECT_EQ(dialog.ofn.nFileExtension, c.extension);
        // The file title is the chosen name with its extension but without the folder.
        EXPECT_EQ(std::string(title), c.chosen.substr(c.offset));
    }
    const std::vector<PlatformDialogRecord> shown = PlatformDialogsShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].kind, PlatformDialogKind::kSaveFile);
    EXPECT_EQ(shown[0].default_ext, "vorel");
    EXPECT_EQ(shown[0].title, "Save Vorel Preset");
    EXPECT_TRUE(shown[0].has_owner);
}

// An answer that breaks a flag ends as a plain cancel with error 0, so a caller cannot tell it
// from a user closing the dialog.
TEST_F(Dialogs, AnswersTheFlagsForbidAreCancels) {
    PlatformQueueFileDialogAnswer(Path("missing.vorel").c_str());
    FileDialog open;
    Prepare(&open, "Load", nullptr, nullptr, OFN_FILEMUSTEXIST);
    EXPECT_FALSE(GetOpenFileNameA(&open.ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);

    PlatformQueueFileDialogAnswer(Path("no_folder/p.vorel").c_str());
    FileDialog save;
    Prepare(&save, "Save", nullptr, "vorel", OFN_PATHMUSTEXIST);
    EXPECT_FALSE(GetSaveFileNameA(&save.ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);

    // Without the flags the same answers are taken.
    PlatformQueueFileDialogAnswer(Path("no_folder/p.vorel").c_str());
    Prepare(&save, "Save", nullptr, "vorel", 0);
    EXPECT_TRUE(GetSaveFileNameA(&save.ofn));
}

TEST_F(Dialogs, AnswerLongerThanTheBufferIsBufferTooSmall) {
    // One slash, 20 letters and 6 characters of extension. With the terminating null the buffer
    // must hold 28, so 27 fails by one and 28 just fits.
    const std::string answer = "/" + std::string(20, 'a') + ".vorel";  // 27 characters
    struct Case {
        DWORD capacity;
        BOOL result;
        DWORD error;
    };
    const Case cases[] = {{27, FALSE, FNERR_BUFFERTOOSMALL}, {1, FALSE, FNERR_BUFFERTOOSMALL},
                          {28, TRUE, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        PlatformQueueFileDialogAnswer(answer.c_str());
        FileDialog dialog;
        Prepare(&dialog, "Save", nullptr, "vorel", 0);
        // The filler makes stray writes visible. The index c.capacity is the first one outside the
        // allowed range, yet still inside the real array.
        std::memset(dialog.file, 'z', sizeof dialog.file);
        dialog.ofn.nMaxFile = c.capacity;
        EXPECT_EQ(GetSaveFileNameA(&dialog.ofn), c.result);
        EXPECT_EQ(CommDlgExtendedError(), c.error);
        EXPECT_EQ(dialog.file[c.capacity], 'z');  // nothing written past the capacity
        if (c.result) {
            EXPECT_EQ(std::string(dialog.file), answer);
        } else if (c.capacity >= 2) {
            // The dialog reports the needed size in the first two bytes of the buffer. 28 fits in
            // the low byte, and a capacity of 1 has no room for the pair, so that case is skipped.
            EXPECT_EQ(dialog.file[0], 28);  // the size it needs
        }
    }

    FileDialog wrongSize;
    Prepare(&wrongSize, "Save", nullptr, nullptr, 0);
    // The structure size is checked before an answer is taken, so this call adds no record to the
    // three from the loop.
    wrongSize.ofn.lStructSize = 12;
    PlatformQueueFileDialogAnswer(answer.c_str());
    EXPECT_FALSE(GetSaveFileNameA(&wrongSize.ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
    EXPECT_TRUE(PlatformDialogsShown().size() == 3u);  // not shown: the answer stays queued
}

TEST_F(Dialogs, FolderPickerHandsOutAnOwnedItemList) {
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    // S_FALSE means COM was already initialised on this thread. It still counts as a success, so
    // both calls need their own OleUninitialize.
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    OleUninitialize();
    OleUninitialize();

    const std::string folder = Path("docs/Vorel Presets");
    // 261 characters, more than a MAX_PATH buffer can hold. The picker can still return such a
    // folder; the conversion to a path is what fails.
    const std::string tooLong = "/" + std::string(MAX_PATH, 'x');
    PlatformQueueFolderAnswer(folder.c_str());
    PlatformQueueFolderAnswer(tooLong.c_str());
    PlatformQueueFolderAnswer(nullptr);
    char display[MAX_PATH] = {};
    BROWSEINFOA info{};
    info.lpszTitle = "Vorel: default preset folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.pszDisplayName = display;

    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    ASSERT_NE(chosen, nullptr);
    // The display name is only the last part of the folder's path.
    EXPECT_STREQ(display, "Vorel Presets");
    char path[MAX_PATH] = "zz";
    ASSERT_TRUE(SHGetPathFromIDListA(chosen, path));
    EXPECT_EQ(std::string(path), folder);
    // The caller owns the returned list and must free it with CoTaskMemFree, after the path has
    // been read from it.
    CoTaskMemFree(chosen);
    EXPECT_FALSE(SHGetPathFromIDListA(chosen, path));  // freed lists are not read

    PIDLIST_ABSOLUTE longOne = SHBrowseForFolderA(&info);
    ASSERT_NE(longOne, nullptr);
    EXPECT_FALSE(SHGetPathFromIDListA(longOne, path));
    // A path that does not fit gives an empty string, not one cut short.
    EXPECT_STREQ(path, "");
    CoTaskMemFree(longOne);

    EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);  // the scripted cancel
    EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);  // nothing queued
    char foreign[64] = {};
    // A pointer that did not come from the picker is refused instead of being read as a list.
    EXPECT_FALSE(SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(foreign), path));

    const std::vector<PlatformDialogRecord> shown = PlatformDialogsShown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].kind, PlatformDialogKind::kFolder);
    EXPECT_EQ(shown[0].title, "Vorel: default preset folder");
    // The two flags combined: 0x1 + 0x40.
    EXPECT_EQ(shown[0].flags, 0x41u);
}

// Walks down the sources of a known folder: a host override first, then the XDG variable, then a
// default below HOME. When none gives a usable path, the lookup fails.
TEST_F(KnownFolders, EnvironmentThenHomeAndHostOverrides) {
    char path[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::string(path), Path("docs"));
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), Path("data"));

    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), Path("home/Documents"));
    // The create flag is combined with the folder's number. It makes the lookup create the missing
    // directories, which the check below confirms.
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), Path("home/.local/share"));
    EXPECT_TRUE(std::filesystem::is_directory(path));

    PlatformSetKnownFolder(CSIDL_PERSONAL, "/elsewhere/Docs");
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), "/elsewhere/Docs");
    // A null override does not remove the override: it makes the folder unavailable, even though
    // HOME could still supply one.
    PlatformSetKnownFolder(CSIDL_PERSONAL, nullptr);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), E_FAIL);
    EXPECT_STREQ(path, "");
    // 261 characters do not fit the MAX_PATH buffer that this function writes to, so the lookup
    // fails.
    PlatformSetKnownFolder(CSIDL_PERSONAL, ("/" + std::string(MAX_PATH, 'd')).c_str());
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), E_FAIL);
    // Drops the override but not the changes to the environment. XDG_DOCUMENTS_DIR is still unset,
    // so the answer is the default below HOME.
    PlatformReset();
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), Path("home/Documents"));

    unsetenv("HOME");
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), E_FAIL);
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x1a /* roaming app data: not provided */, nullptr, 0, path), E_FAIL);
}

}  // namespace
