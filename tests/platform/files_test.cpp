// Files and folders: backslash paths, dispositions, append mode, symbolic
// links under FILE_FLAG_OPEN_REPARSE_POINT, moves and searches.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "scratch_folder.h"

namespace {

using Files = ScratchFolderTest;

// Returns the raw handle, INVALID_HANDLE_VALUE included, so a test can expect a refusal as well as
// a good open. Nothing else is called after CreateFileA, so its last error is still there for the
// caller to read. flags is joined to FILE_ATTRIBUTE_NORMAL, which is how
// FILE_FLAG_OPEN_REPARSE_POINT gets in. The caller closes the handle.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// True only when the call succeeds and the count written equals the length asked for, so a partial
// write counts as a failure. The length comes from bytes.size(), so null bytes inside the string
// are written too.
bool Write(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Attributes describe the name itself: a pipe or a device is a device, a link
// is a reparse point (with its target's kind when the target is a folder or a
// device), as a caller that must not write through them needs to know.
TEST_F(Files, AttributesTellDevicesAndLinksApart) {
    ASSERT_TRUE(CreateDirectoryA(WinPath("folder").c_str(), nullptr));
    HANDLE f = Open(WinPath("file.txt"), GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    // Unlike a device node, a fifo can be made without special rights, so it supplies a
    // device-kind name inside the scratch folder.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink(Path("file.txt").c_str(), Path("to_file").c_str()), 0);
    ASSERT_EQ(symlink(Path("folder").c_str(), Path("to_folder").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", Path("to_null").c_str()), 0);
    // "gone" is never created, so this link has no target to take a kind from and its row expects
    // the reparse flag alone.
    ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
    // The whole mask is compared, so an extra bit fails as surely as a missing one: "to_file" must
    // not carry FILE_ATTRIBUTE_NORMAL beside the reparse flag.
    const std::pair<const char*, DWORD> rows[] = {
        {"file.txt", FILE_ATTRIBUTE_NORMAL},
        {"folder", FILE_ATTRIBUTE_DIRECTORY},
        {"pipe", FILE_ATTRIBUTE_DEVICE},
        {"to_file", FILE_ATTRIBUTE_REPARSE_POINT},
        {"to_folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
        {"to_null", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE},
        {"dangling", FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const auto& [name, attributes] : rows) EXPECT_EQ(GetFileAttributesA(WinPath(name).c_str()), attributes) << name;
}

// Follows one file through its life: made, written, read back with seeks, closed and deleted.
// WinPath names go to the Win32 calls and Path names to ReadAll, so equal content shows that both
// spellings reach the same file. Where an error code is checked, GetLastError comes right after
// the failing call, before another call can change it.
TEST_F(Files, RoundTripThroughBackslashPaths) {
    ASSERT_TRUE(CreateDirectoryA(WinPath("Vorel").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(WinPath("Vorel").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Here the parent folder is absent, which gives ERROR_PATH_NOT_FOUND. An absent name in a
    // folder that exists gives ERROR_FILE_NOT_FOUND, as the end of this test shows.
    EXPECT_FALSE(CreateDirectoryA(WinPath("missing/Vorel").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA(WinPath("Vorel").c_str()), FILE_ATTRIBUTE_DIRECTORY);

    const std::string file = WinPath("Vorel/Vorel_DX.txt");
    HANDLE out = Open(file, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // it did not exist
    // The explicit length keeps the null byte at index 5; built from the literal alone, the string
    // would stop there with 5 bytes.
    ASSERT_TRUE(Write(out, std::string("hello\0world", 11)));
    EXPECT_TRUE(FlushFileBuffers(out));
    char byte = 0;
    EXPECT_FALSE(ReadFile(out, &byte, 1, nullptr, nullptr));  // write-only handle
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(out));
    EXPECT_EQ(ReadAll(Path("Vorel/Vorel_DX.txt")), std::string("hello\0world", 11));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);

    HANDLE in = Open(file, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(in, &size));
    EXPECT_EQ(size.QuadPart, 11);
    // Starts at 99 so that the 0 expected below proves the call stored the upper 32 bits of the
    // size.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(in, &high), 11u);
    EXPECT_EQ(high, 0u);
    LARGE_INTEGER distance{};
    // Offset 6 is the "w": five letters and the null byte come before it, and 11 - 6 = 5 bytes are
    // left.
    distance.QuadPart = 6;
    LARGE_INTEGER position{};
    ASSERT_TRUE(SetFilePointerEx(in, distance, &position, FILE_BEGIN));
    EXPECT_EQ(position.QuadPart, 6);
    char buffer[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(in, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "world");  // a short read at the end is success
    // The position is now 11, the end of the file. Reading there still succeeds, so a caller must
    // look for a count of 0 to know that the data is over.
    ASSERT_TRUE(ReadFile(in, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u);
    // Twelve bytes back from the end of an 11-byte file is position -1, the first one that must be
    // refused.
    distance.QuadPart = -12;
    EXPECT_FALSE(SetFilePointerEx(in, distance, &position, FILE_END));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_FALSE(WriteFile(in, "x", 1, &read, nullptr));  // read-only handle
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(in));
    EXPECT_FALSE(CloseHandle(in));

    ASSERT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Runs the dispositions against present and absent files and checks handle, last error and content
// for each row. The handle alone is not enough: OPEN_ALWAYS succeeds in both cases, and only
// ERROR_ALREADY_EXISTS tells that the file was there before. After the table come opens that must
// fail because of the name itself.
TEST_F(Files, DispositionsTellWhetherTheFileExisted) {
    struct Case {
        // Also the file's name. No two rows share one, so a row never meets a file that another
        // row left.
        const char* name;
        bool exists;       // before the call
        DWORD disposition;
        bool opens;
        DWORD error;       // last error afterwards
        const char* left;  // content afterwards
    };
    // The content tells emptying from keeping: CREATE_ALWAYS turns "old" into an empty file,
    // OPEN_ALWAYS keeps it, and CREATE_NEW keeps it by refusing. A null content marks the rows
    // that leave no file to read.
    const Case cases[] = {
        {"new_missing", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
        {"new_existing", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {"always_missing", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        {"always_existing", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {"open_always_missing", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"open_always_existing", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {"existing_missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"truncate_missing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"truncate_existing", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) WriteAll(Path(c.name), "old");
        // No row expects this value, so the rows with ERROR_SUCCESS prove that a good open clears
        // the last error instead of leaving it alone.
        SetLastError(12345);
        HANDLE file = Open(WinPath(c.name), GENERIC_WRITE, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (c.left != nullptr) {
            EXPECT_EQ(ReadAll(Path(c.name)), c.left);
        }
    }

    EXPECT_EQ(Open(WinPath("no/such/folder/f"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open(Path("home"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder is no file
    // A blocking POSIX open of a fifo for reading waits for a writer, and there is none here, so
    // the call has to refuse the fifo without waiting.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(Open(Path("fifo"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);  // no hang
    // An empty name and a null one both give INVALID_HANDLE_VALUE, not a null handle. The error
    // code is left open for them.
    EXPECT_EQ(Open("", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

// Each write through a FILE_APPEND_DATA handle must land at the current end of the file, whichever
// handle wrote last. Two handles are open at once to show it: if second kept a position of its
// own, "two\n" would start at 0 and cover "one\n".
TEST_F(Files, AppendHandlesAlwaysWriteAtTheEnd) {
    const std::string log = WinPath("tmp/Vorel_Prof.txt");
    HANDLE first = Open(log, FILE_APPEND_DATA, OPEN_ALWAYS);
    HANDLE second = Open(log, FILE_APPEND_DATA, OPEN_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Write(first, "one\n"));
    ASSERT_TRUE(Write(second, "two\n"));
    LARGE_INTEGER start{};
    // The seek to 0 succeeds but must not steer the next append. If it did, "three\n" would cover
    // the first 6 of the 8 bytes written so far.
    ASSERT_TRUE(SetFilePointerEx(first, start, nullptr, FILE_BEGIN));
    ASSERT_TRUE(Write(first, "three\n"));
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_EQ(ReadAll(Path("tmp/Vorel_Prof.txt")), "one\ntwo\nthree\n");

    // A plain write handle, by contrast, writes where it stands.
    HANDLE plain = Open(log, GENERIC_WRITE, OPEN_EXISTING);
    // The new handle starts at 0 and OPEN_EXISTING does not empty the file, so 3 of the 14 bytes
    // change and 11 stay.
    ASSERT_TRUE(Write(plain, "ONE"));
    CloseHandle(plain);
    EXPECT_EQ(ReadAll(Path("tmp/Vorel_Prof.txt")), "ONE\ntwo\nthree\n");
}

// With the flag, an open whose last name is a symbolic link must fail for each access and
// disposition in the table. The refusal must also come before any side effect: emptying or
// creating first would change target.txt or make nowhere.txt, which the two checks after the loop
// would show.
TEST_F(Files, OpenReparsePointRefusesASymbolicLink) {
    WriteAll(Path("target.txt"), "keep");
    ASSERT_EQ(symlink(Path("target.txt").c_str(), Path("link.txt").c_str()), 0);
    ASSERT_EQ(symlink(Path("nowhere.txt").c_str(), Path("dangling.txt").c_str()), 0);
    struct Case {
        const char* name;
        DWORD access;
        DWORD disposition;
    };
    const Case cases[] = {
        {"link.txt", GENERIC_READ, OPEN_EXISTING},     {"link.txt", GENERIC_WRITE, CREATE_ALWAYS},
        {"link.txt", FILE_APPEND_DATA, OPEN_ALWAYS},   {"link.txt", GENERIC_WRITE, TRUNCATE_EXISTING},
        {"dangling.txt", GENERIC_WRITE, CREATE_ALWAYS}, {"dangling.txt", FILE_APPEND_DATA, OPEN_ALWAYS},
    };
    for (const Case& c : cases) {
        // link.txt fills four rows, so the disposition is added to tell their traces apart.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.disposition));
        EXPECT_EQ(Open(WinPath(c.name), c.access, c.disposition, FILE_FLAG_OPEN_REPARSE_POINT),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
    }
    EXPECT_EQ(ReadAll(Path("target.txt")), "keep");
    EXPECT_FALSE(std::filesystem::exists(Path("nowhere.txt")));

    // Without the flag the link is followed; a link in a parent folder is
    // always followed.
    HANDLE followed = Open(WinPath("link.txt"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(followed, INVALID_HANDLE_VALUE);
    CloseHandle(followed);
    // This link points back to the scratch root, so the path below reaches the plain target.txt.
    // Its last name is no link, and the flag concerns the last name only.
    ASSERT_EQ(symlink(root_.c_str(), Path("home/root_link").c_str()), 0);
    HANDLE throughParent =
        Open(WinPath("home/root_link/target.txt"), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(throughParent, INVALID_HANDLE_VALUE);
    CloseHandle(throughParent);
}

// The steps build on each other: a refused move, a replacing move, a move to a free name, then a
// move whose source is gone. The contents "new" and "old" tell which file stands under a name.
TEST_F(Files, MoveReplacesOnlyWhenAsked) {
    WriteAll(Path("g.cubin.tmp"), "new");
    WriteAll(Path("g.cubin"), "old");
    // POSIX rename replaces an existing destination silently, so passing this move straight on to
    // it would lose "old".
    EXPECT_FALSE(MoveFileExA(WinPath("g.cubin.tmp").c_str(), WinPath("g.cubin").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadAll(Path("g.cubin")), "old");
    ASSERT_TRUE(MoveFileExA(WinPath("g.cubin.tmp").c_str(), WinPath("g.cubin").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadAll(Path("g.cubin")), "new");
    EXPECT_EQ(GetFileAttributesA(WinPath("g.cubin.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(MoveFileExA(WinPath("g.cubin").c_str(), WinPath("fresh.cubin").c_str(), 0));
    EXPECT_EQ(ReadAll(Path("fresh.cubin")), "new");
    EXPECT_FALSE(MoveFileExA(WinPath("g.cubin").c_str(), WinPath("other").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A replacement takes the replaced file's place and its permissions; a
// replaced file that is missing, or is not a regular file, stays as it was.
TEST_F(Files, ReplaceKeepsThePermissionsOfTheFileReplaced) {
    WriteAll(Path("private.vorel"), "old");
    // chmod sets both modes exactly, whatever the umask is. The modes differ, so the 0600 found
    // afterwards can only come from the replaced file, not from the 0644 replacement.
    ASSERT_EQ(chmod(Path("private.vorel").c_str(), 0600), 0);
    WriteAll(Path("private.vorel.tmp"), "new");
    ASSERT_EQ(chmod(Path("private.vorel.tmp").c_str(), 0644), 0);
    ASSERT_TRUE(ReplaceFileA(WinPath("private.vorel").c_str(), WinPath("private.vorel.tmp").c_str(), nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr));
    EXPECT_EQ(ReadAll(Path("private.vorel")), "new");
    struct stat info {};
    ASSERT_EQ(stat(Path("private.vorel").c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves just the permission bits to compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(GetFileAttributesA(WinPath("private.vorel.tmp").c_str()), INVALID_FILE_ATTRIBUTES);

    // The first replacement was used up by the good call. This one serves both refused rows, so
    // each refusal must leave it in place.
    WriteAll(Path("fresh.tmp"), "new");
    ASSERT_EQ(symlink(Path("private.vorel").c_str(), Path("link.vorel").c_str()), 0);
    const std::pair<const char*, DWORD> refused[] = {{"missing.vorel", ERROR_FILE_NOT_FOUND},
                                                     {"link.vorel", ERROR_UNABLE_TO_REMOVE_REPLACED}};
    for (const auto& [name, error] : refused) {
        EXPECT_FALSE(ReplaceFileA(WinPath(name).c_str(), WinPath("fresh.tmp").c_str(), nullptr, 0, nullptr, nullptr))
            << name;
        EXPECT_EQ(GetLastError(), error) << name;
        EXPECT_EQ(ReadAll(Path("fresh.tmp")), "new") << name;
    }
    EXPECT_EQ(ReadAll(Path("private.vorel")), "new");
}

// Gathers the matches in a set, because a folder listing has no order to rely on. FindFirstFileA
// already delivers one match, so that name is stored before FindNextFileA overwrites data.
// firstError gets the error of the first call, or ERROR_SUCCESS when it found something.
std::set<std::string> FindAll(const std::string& pattern, DWORD* firstError) {
    std::set<std::string> names;
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    *firstError = find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.insert(data.cFileName);
    } while (FindNextFileA(find, &data));
    // FindNextFileA returns FALSE at the end and on failure alike; this error says that the list
    // is complete. It is read before FindClose can change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    EXPECT_FALSE(FindClose(find));
    return names;
}

TEST_F(Files, FindMatchesWildcardsWithoutRegardToCase) {
    ASSERT_TRUE(std::filesystem::create_directory(Path("cubin")));
    for (const char* name : {"g0001.cubin", "G0002.CUBIN", "g0003.cubin.tmp", "a.txt", "b.bin", "gx"})
        WriteAll(Path(std::string("cubin/") + name), "12345");
    ASSERT_TRUE(std::filesystem::create_directory(Path("cubin/gsub")));
    using Names = std::set<std::string>;
    struct Case {
        const char* pattern;
        Names expected;
    };
    // Traced: "g*.cubin" leaves out g0003.cubin.tmp, which does not end in ".cubin", but takes
    // G0002.CUBIN. "*.*" takes gx and gsub though they have no dot. "?.*" leaves out ".", as
    // nothing remains for the pattern's own dot.
    const Case cases[] = {
        {"g*.cubin", {"g0001.cubin", "G0002.CUBIN"}},
        {"G000?.cubin", {"g0001.cubin", "G0002.CUBIN"}},
        {"?.*", {"a.txt", "b.bin", ".."}},  // "?" takes the first dot of ".."
        {"g*", {"g0001.cubin", "G0002.CUBIN", "g0003.cubin.tmp", "gx", "gsub"}},
        {"*.*", {".", "..", "g0001.cubin", "G0002.CUBIN", "g0003.cubin.tmp", "a.txt", "b.bin", "gx", "gsub"}},
        {"a.txt", {"a.txt"}},
        {"*tmp", {"g0003.cubin.tmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        DWORD error = 0;
        EXPECT_EQ(FindAll(WinPath(std::string("cubin/") + c.pattern), &error), c.expected);
        EXPECT_EQ(error, ERROR_SUCCESS);
    }

    DWORD error = 0;
    // Both searches here give an empty set, so only the error tells a folder without a match from
    // a folder that is absent.
    EXPECT_TRUE(FindAll(WinPath("cubin/nothing*"), &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(FindAll(WinPath("nofolder/*"), &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(WinPath("cubin/gsub").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(CloseHandle(find));  // CloseHandle ends a search as well
    find = FindFirstFileA(WinPath("cubin/a.txt").c_str(), &data);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // FILETIME counts 100-nanosecond steps from 1601, so the upper half of a present-day time is
    // not 0.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    FindClose(find);
}

}  // namespace
