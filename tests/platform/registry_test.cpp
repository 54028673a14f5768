// The file-backed current-user registry: Win32 value rules, persistence,
// access rights, the default store file and damaged store files.
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "scratch_folder.h"

namespace {

using Registry = ScratchFolderTest;

// Stores the bytes as given, with the length from bytes.size(), so a REG_SZ value has a terminator
// only if the caller put one in. The result is passed back unchecked because several tests expect
// a refusal.
LONG SetBytes(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

// The value's type and bytes, or the error code as the type with no bytes.
std::pair<DWORD, std::string> Query(HKEY key, const char* name) {
    // The first call, without a buffer, gives the size; the second fills a string of that size.
    DWORD type = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    // The high bits keep errors apart from types. ERROR_FILE_NOT_FOUND is 2, which is also the
    // number of REG_EXPAND_SZ; as 0xE0000002 it cannot be taken for a type.
    if (result != ERROR_SUCCESS) return {0xE0000000u | static_cast<DWORD>(result), std::string()};
    std::string bytes(size, '\0');
    result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    if (result != ERROR_SUCCESS) return {0xE0000000u | static_cast<DWORD>(result), std::string()};
    bytes.resize(size);
    return {type, bytes};
}

// Each byte from 0 to 255 once, so a stored blob holds nulls, newlines, spaces, percent signs and
// non-ASCII bytes, which a store made of text lines has to escape.
std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// Writes text, number and binary values, switches the store away and back, and reads them through
// a new handle, so that the answers come from the file. Afterwards it checks the parent key and a
// second create.
TEST_F(Registry, ValuesOfEveryTypeSurviveAReload) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // Space, percent sign, newline and backslash could all be mistaken for the store's own marks.
    // The "%20" must come back as three characters, not as a space.
    const std::string folder = "C:\\Vorel Presets %20\n\"quoted\"";
    const std::string text = folder + '\0';
    const DWORD two = 2;
    ASSERT_EQ(SetBytes(key, "PresetFolder", REG_SZ, text), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "NewGlassSetup", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "Blob", REG_BINARY, AllByteValues()), ERROR_SUCCESS);
    // The length 8 takes in the literal's own null. An empty name means the key's default value,
    // which is read below with a null name.
    ASSERT_EQ(SetBytes(key, "", REG_SZ, std::string("default", 8)), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "-", REG_BINARY, ""), ERROR_SUCCESS);  // an empty value named like the empty mark
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Another store does not have them; going back reads them from the file.
    PlatformSetRegistryFile(Path("other.txt").c_str());
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // key held the closed handle's value before the call, so a failed open must clear it.
    EXPECT_EQ(key, nullptr);
    PlatformSetRegistryFile(Path("registry.txt").c_str());

    // Key names match without regard to case, and a trailing backslash changes nothing. The
    // queries below ask for the value names in other cases too.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\vorel\\", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "presetfolder"), std::make_pair(REG_SZ, text));
    EXPECT_EQ(Query(key, "NEWGLASSSETUP"), std::make_pair(REG_DWORD, std::string("\2\0\0\0", 4)));
    EXPECT_EQ(Query(key, "Blob"), std::make_pair(REG_BINARY, AllByteValues()));
    EXPECT_EQ(Query(key, nullptr), std::make_pair(REG_SZ, std::string("default", 8)));
    EXPECT_EQ(Query(key, "-"), std::make_pair(REG_BINARY, std::string()));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The parent key exists too; a second create opens.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    // A path can also be walked in steps: this open starts from the Software key instead of
    // HKEY_CURRENT_USER.
    HKEY sub = nullptr;
    EXPECT_EQ(RegOpenKeyExA(key, "Vorel", 0, KEY_READ, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\VOREL", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    // The file is written whole: no temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        EXPECT_EQ(entry.path().string().find("registry.txt."), std::string::npos) << entry.path();
}

// size works both ways: the room in the buffer on entry, the bytes stored on return. The calls
// below take it through no buffer, too little room, an exact fit, no size at all and room to
// spare.
TEST_F(Registry, QueryFollowsTheWin32SizeRules) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // Five bytes are the four letters and the literal's null. The next value is stored as 3 bytes
    // with no terminator.
    ASSERT_EQ(SetBytes(key, "Text", REG_SZ, std::string("abcd", 5)), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "Unterminated", REG_SZ, "xyz"), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);  // exists
    char buffer[8] = "zzzzzzz";
    // One byte short of the 5 stored. The call reports ERROR_MORE_DATA and raises size to 5, so a
    // caller can try again with enough room, as the next call does.
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    size = 5;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "abcd");
    // A buffer without a size is refused, because the call cannot know how much fits.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);

    // Text stored without its terminator: ended in the buffer when there is room.
    std::memcpy(buffer, "zzzzzzz", 8);
    // With room for 8 and 3 bytes stored, a null goes in at index 3, over a "z". size still says
    // 3, since it counts what is stored.
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "Unterminated", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(buffer, "xyz");

    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "TEXT"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Text"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(key, "Text").first, 0xE0000000u | ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// The rights asked for at open stay with the handle: KEY_WRITE does not allow a query, and
// KEY_READ allows no change. Then closed, null and made-up keys are tried, and last a key and an
// event are given to each other's close calls.
TEST_F(Registry, AccessRightsAndHandlesAreChecked) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "v", REG_SZ, std::string("1", 2)), ERROR_SUCCESS);
    DWORD size = 0;
    // Asking for the size alone is a read as well and needs the same right.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(SetBytes(key, "v", REG_SZ, "2"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    // The right that counts is the one on the parent handle; asking for KEY_ALL_ACCESS on the new
    // key does not make up for it.
    EXPECT_EQ(RegCreateKeyExA(key, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(Query(key, "v"), std::make_pair(REG_SZ, std::string("1", 2)));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The first entry was closed just above, so it is a stale value of a real key. No open has
    // returned the others.
    const HKEY bad[] = {key, nullptr, reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)),
                        reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x4444))};
    for (HKEY handle : bad) {
        EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetBytes(handle, "v", REG_SZ, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(handle, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExA(handle, "x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
    }
    // A file handle is no key, and a key is no file handle.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(RegCloseKey(static_cast<HKEY>(event)), ERROR_INVALID_HANDLE);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The refused CloseHandle must leave the key open, which the RegCloseKey after it confirms.
    EXPECT_FALSE(CloseHandle(key));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(event));
}

// A null file name selects the default store, whose place is worked out from the environment again
// as the calls are made. That is why one open key sees different values as XDG_CONFIG_HOME
// changes, with no reopening in between.
TEST_F(Registry, DefaultStoreIsUnderXdgConfigElseHome) {
    PlatformSetRegistryFile(nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "v", REG_SZ, "xdg"), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("config/vorel/registry.txt")));

    unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(SetBytes(key, "v", REG_SZ, "home"), ERROR_SUCCESS);  // the key is made again there
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("home/.config/vorel/registry.txt")));
    EXPECT_EQ(Query(key, "v"), std::make_pair(REG_SZ, std::string("home")));
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);  // not absolute: ignored, as XDG says
    EXPECT_EQ(Query(key, "v"), std::make_pair(REG_SZ, std::string("home")));
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    // Back in the first store the value is still "xdg", so the write made in the home store did
    // not touch it.
    EXPECT_EQ(Query(key, "v"), std::make_pair(REG_SZ, std::string("xdg")));
    RegCloseKey(key);
}

// Good lines stand before, between and after bad ones, so the reader must drop a bad line and go
// on. The set at the end saves the store again, and only what was understood may be in it.
TEST_F(Registry, DamagedStoreKeepsItsGoodLinesAndIsRewrittenClean) {
    // "Good" is type 4, REG_DWORD, with the bytes 2, 0, 0, 0. The others break a rule each: "%G1"
    // is not hexadecimal, "%4" lacks a digit, 99999999999 does not fit 32 bits, -1 is negative, "a
    // b" is a field too many, and two spaces in a row leave the name empty.
    std::string damaged =
        "vorel-registry 1\n"
        "value Software\\Vorel Good 4 %02%00%00%00\n"
        "value Software\\Vorel BadEscape 1 %G1\n"
        "value Software\\Vorel Cut 1 %4\n"
        "value Software\\Vorel BadType 99999999999 x\n"
        "value Software\\Vorel NegType -1 x\n"
        "value Software\\Vorel Fields 1 a b\n"
        "value Software\\Vorel  1 x\n"
        "key\n"
        "garbage \xff\xfe\x01 line\n";
    damaged += std::string("\0\0\0\n", 4);
    // An unescaped control byte spoils the first of these. The other two are good: a carriage
    // return before the newline is dropped, and a last line without a newline still counts.
    damaged +=
        "value Software\\Vorel Raw\x01 1 x\n"
        "value Software\\Vorel Crlf 1 ok\r\n"
        "value Software\\Vorel Last 1 no-newline";
    WriteAll(Path("registry.txt"), damaged);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Good"), std::make_pair(REG_DWORD, std::string("\2\0\0\0", 4)));
    EXPECT_EQ(Query(key, "Crlf"), std::make_pair(REG_SZ, std::string("ok")));
    EXPECT_EQ(Query(key, "Last"), std::make_pair(REG_SZ, std::string("no-newline")));
    for (const char* bad : {"BadEscape", "Cut", "BadType", "NegType", "Fields", "Raw\x01"})
        EXPECT_EQ(Query(key, bad).first, 0xE0000000u | ERROR_FILE_NOT_FOUND) << bad;

    ASSERT_EQ(SetBytes(key, "New", REG_BINARY, "\n\r \x7f"), ERROR_SUCCESS);
    const std::string rewritten = ReadAll(Path("registry.txt"));
    EXPECT_EQ(rewritten.find("garbage"), std::string::npos);
    // This covers two cases: the line that ended in "\r\n" is written with a plain newline, and
    // the "\r" inside the data of "New" is stored escaped.
    EXPECT_EQ(rewritten.find('\r'), std::string::npos);
    EXPECT_EQ(Query(key, "New"), std::make_pair(REG_BINARY, std::string("\n\r \x7f")));
    EXPECT_EQ(Query(key, "Good").second, std::string("\2\0\0\0", 4));
    RegCloseKey(key);
}

// Sends 300 made-up store files through open, query, create and set. What the open and the query
// find is left open; they only have to return. From the create on, the store must work as usual,
// whatever the file held.
TEST_F(Registry, RandomStoreFilesNeverBreakTheCalls) {
    // Fragments of the real format let the input get past the first checks of a line more often
    // than plain random bytes would.
    const std::string pieces[] = {"value ", "key ", "Software\\Vorel", " ", "%", "%4", "%41", "-",
                                  "1 ",     "4 ",   "\n",             "\r", "\\", "\xff", "\0",  "PresetFolder"};
    // The fixed seed gives the same files in each run, so the round number in a failure message is
    // enough to find the input again.
    std::mt19937 random(20240611u);
    for (int round = 0; round < 300; ++round) {
        std::string content;
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i) {
            if (random() % 3 == 0) {
                content.push_back(static_cast<char>(random() % 256));
            } else {
                content += pieces[random() % std::size(pieces)];
            }
        }
        WriteAll(Path("registry.txt"), content);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            char buffer[MAX_PATH];
            DWORD size = sizeof buffer;
            RegQueryValueExA(key, "PresetFolder", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
            RegCloseKey(key);
        }
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(SetBytes(key, "Check", REG_BINARY, content), ERROR_SUCCESS);
        // The file's own text serves as the value, so the odd bytes must survive being stored as
        // well as being read. A length of 0 makes the value empty, which must also come back.
        ASSERT_EQ(Query(key, "Check"), std::make_pair(REG_BINARY, content)) << "round " << round;
        RegCloseKey(key);
    }
}

TEST_F(Registry, UnusableStoreFailsCleanlyAndIsNotOverwritten) {
    std::filesystem::create_directory(Path("registry.txt"));  // a folder where the file should be
    HKEY key = nullptr;
    // Only the failure is fixed here, not its code, because the key cannot be saved while a folder
    // has the store's name.
    EXPECT_NE(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // Uses HKEY_CURRENT_USER itself, since the create above gave no key to write to.
    EXPECT_EQ(SetBytes(HKEY_CURRENT_USER, "v", REG_SZ, "x"), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(std::filesystem::is_directory(Path("registry.txt")));

    ASSERT_EQ(mkfifo(Path("fifo.txt").c_str(), 0600), 0);  // must not hang the reader
    PlatformSetRegistryFile(Path("fifo.txt").c_str());
    // For reading, the fifo counts as a store without this key, so the open says not found. The
    // write below must fail instead of reporting a value as saved.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(SetBytes(HKEY_CURRENT_USER, "v", REG_SZ, "x"), ERROR_SUCCESS);
}

// Built with appends: g++ 12 at -O3 warns falsely (-Wrestrict) on "t" + string&&.
std::string ValueName(int thread, int index) {
    // Thread 2 with index 7 gives "t2_7". The underscore keeps pairs apart: without it, 1 with 11
    // and 11 with 1 would both give "t111".
    std::string name = "t";
    name += std::to_string(thread);
    name += '_';
    name += std::to_string(index);
    return name;
}

// The store is saved as a whole, so two threads that each read, change and save it without taking
// turns would drop each other's values. All 4 * 10 = 40 names differ, so each one must be there at
// the end.
TEST_F(Registry, ConcurrentWritersLoseNoValue) {
    constexpr int kThreads = 4;
    constexpr int kValues = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([t] {
            HKEY key = nullptr;
            // All threads ask for the same key at once. Success is required whether a thread makes
            // it or finds it made.
            ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            for (int i = 0; i < kValues; ++i) {
                const std::string name = ValueName(t, i);
                EXPECT_EQ(SetBytes(key, name.c_str(), REG_SZ, name), ERROR_SUCCESS);
            }
            RegCloseKey(key);
        });
    }
    for (std::thread& thread : threads) thread.join();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = ValueName(t, i);
            // Each value holds its own name as text, so one stored under another's name would show
            // up here.
            EXPECT_EQ(Query(key, name.c_str()), std::make_pair(REG_SZ, name));
        }
    }
    RegCloseKey(key);
}

}  // namespace
