// Preset file text, the index remap of older versions and the preset folder,
// against the plug-in's code directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/platform_control.h"
#include "shell/param_table.h"
#include "shell/preset_file.h"
#include "shell/preset_folder.h"
#include "tests/file_size_limit.h"

namespace {

// A parameter array with the table's defaults, as the host would pass it.
struct Params {
    std::vector<PF_ParamDef> defs = std::vector<PF_ParamDef>(ParamCount);
    // These point into defs, so defs must keep its size once the constructor has filled them in.
    std::vector<PF_ParamDef*> ptrs;
    Params() {
        defs[0].param_type = PF_Param_LAYER;
        // Index 0 is the effect's input layer and is set by hand. Every other index must have a
        // table row, since the lookup result is dereferenced without a check.
        for (int i = 1; i < ParamCount; ++i) {
            const ParamRow& row = *FindParamRow(i);
            PF_ParamDef& d = defs[static_cast<size_t>(i)];
            d.param_type = ParamTypeOfKind(row.kind);
            switch (row.kind) {
                case ParamKind_FloatSlider: d.u.fs_d.value = row.dflt; break;
                case ParamKind_Popup: d.u.pd.value = static_cast<A_long>(row.dflt); break;
                case ParamKind_Checkbox: d.u.bd.value = static_cast<A_long>(row.dflt); break;
                // Angles are held in 16.16 fixed point, so one degree is 65536.
                case ParamKind_Angle: d.u.ad.value = static_cast<A_long>(row.dflt * 65536); break;
                case ParamKind_Colour: d.u.cd.value = row.colour; break;
                default: break;
            }
        }
        for (PF_ParamDef& d : defs) ptrs.push_back(&d);
    }
    PF_ParamDef* const* get() { return ptrs.data(); }
    PF_ParamDef& operator[](int i) { return defs[static_cast<size_t>(i)]; }
    // Counts the parameters flagged as changed. A new Params starts at 0 because its definitions
    // are zero-initialised, so the count shows exactly what a load has written.
    int Changed() const {
        int n = 0;
        for (const PF_ParamDef& d : defs) n += (d.uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) != 0;
        return n;
    }
};

// The remap table as the format's documentation gives it: source ranges and
// what happens to them. delta applies to a range; kSkip drops; kChoice marks
// the old outline-light choice.
constexpr int kSkip = 1000;
// Both markers lie far outside the real shifts, which run from -15 to 7, so a delta can never be
// mistaken for one of them.
constexpr int kChoice = 2000;
// Both ends are included, and delta is added to the source index to get the current one.
struct Span {
    int first, last, delta;
};
struct VersionMap {
    int version;
    std::vector<Span> spans;
};
// Within a version the spans run from 1 to 141 without a gap or an overlap. As an example, index
// 115 of version 9 falls in the span with delta -7 and lands on 108, while in version 15 it stays
// at 115.
const std::vector<VersionMap> kDocumentedRemap = {
    {16, {{1, 141, 0}}},
    {15, {{1, 115, 0}, {116, 140, 1}, {141, 141, kSkip}}},
    {14, {{1, 105, 0}, {106, 106, kSkip}, {107, 116, -1}, {117, 141, 0}}},
    {13, {{1, 105, 0}, {106, 106, kChoice}, {107, 115, 0}, {116, 140, 1}, {141, 141, kSkip}}},
    {12, {{1, 105, 0}, {106, 106, kChoice}, {107, 114, 1}, {115, 139, 2}, {140, 141, kSkip}}},
    {11,
     {{1, 105, 0}, {106, 108, kSkip}, {109, 109, kChoice}, {110, 117, -2}, {118, 122, -1},
      {123, 139, 2}, {140, 141, kSkip}}},
    {10,
     {{1, 105, 0}, {106, 113, 2}, {114, 118, 3}, {119, 121, kSkip}, {122, 122, kChoice},
      {123, 139, 2}, {140, 141, kSkip}}},
    {9,
     {{1, 105, 0}, {106, 106, 2}, {107, 109, 4}, {110, 113, 2}, {114, 114, 3}, {115, 116, -7},
      {117, 118, 3}, {119, 121, kSkip}, {122, 122, kChoice}, {123, 139, 2}, {140, 141, kSkip}}},
    {8,
     {{1, 91, 0}, {92, 102, 3}, {103, 103, 0}, {104, 106, 7}, {107, 109, -15}, {110, 113, 2},
      {114, 114, 3}, {115, 116, -7}, {117, 118, 3}, {119, 121, kSkip}, {122, 122, kChoice},
      {123, 139, 2}, {140, 141, kSkip}}},
};

// Walks the spans of each version and compares the remap with them index by index. Resetting out
// and choice for each index keeps an earlier result from passing as the current one.
TEST(PresetRemapTest, EveryIndexOfEveryVersionLandsWhereTheFormatSays) {
    for (const VersionMap& map : kDocumentedRemap) {
        int covered = 0;
        for (const Span& span : map.spans) {
            for (int i = span.first; i <= span.last; ++i, ++covered) {
                SCOPED_TRACE("version " + std::to_string(map.version) + " index " + std::to_string(i));
                int out = -1;
                bool choice = false;
                if (span.delta == kSkip) {
                    EXPECT_FALSE(RemapPresetIndex(map.version, i, 1.0, &out, &choice));
                } else if (span.delta == kChoice) {
                    // Only "3" survives, as 106; "2" lands on 106 and is dropped later
                    // (here: the remap drops it), anything else is dropped.
                    ASSERT_TRUE(RemapPresetIndex(map.version, i, 3.0, &out, &choice));
                    EXPECT_EQ(out, 106);
                    EXPECT_TRUE(choice);
                    // The same index is asked again with other values, since for the old choice
                    // the value decides whether the line survives.
                    EXPECT_FALSE(RemapPresetIndex(map.version, i, 2.0, &out, &choice));
                    EXPECT_FALSE(RemapPresetIndex(map.version, i, 4.0, &out, &choice));
                } else {
                    ASSERT_TRUE(RemapPresetIndex(map.version, i, 1.0, &out, &choice));
                    EXPECT_EQ(out, i + span.delta);
                    EXPECT_FALSE(choice);
                }
            }
        }
        // A span left out of the table would make this count fall short, so indices cannot go
        // untested unnoticed.
        EXPECT_EQ(covered, 141) << "version " << map.version;
    }
}

// Index 116 is new in version 16, so a preset from versions 8 to 15 must leave it alone. Version
// 15, for instance, moves its own 116 to 117.
TEST(PresetRemapTest, NoOlderVersionReachesTheEdgeRefractionBlur) {
    for (int v = 8; v <= 15; ++v)
        for (int i = 1; i <= 141; ++i) {
            int out = -1;
            bool choice = false;
            // The value 3.0 lets the old outline-light choice through as well, so its target is
            // checked along with the others.
            if (RemapPresetIndex(v, i, 3.0, &out, &choice)) {
                EXPECT_NE(out, 116) << v << " " << i;
            }
        }
}

// Only the start of the line counts: "160" and "16 extra" both read as 16, and "10" must not be
// taken for a version 1. The prefix is case-sensitive, and 0 stands for a header that is not
// accepted, which includes versions 7 and 17.
TEST(PresetHeaderTest, VersionsAreRecognisedOnTheirLeadingCharacters) {
    const struct {
        const char* line;
        int version;
    } cases[] = {
        {"VOREL_PRESET 16", 16}, {"VOREL_PRESET 160", 16}, {"VOREL_PRESET 16 extra", 16},
        {"VOREL_PRESET 17", 0},  {"VOREL_PRESET 10", 10},  {"VOREL_PRESET 9", 9},
        {"VOREL_PRESET 8", 8},   {"VOREL_PRESET 7", 0},    {"VOREL_PRESET 1", 0},
        {"VOREL_PRESET ", 0},    {"vorel_preset 16", 0},   {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PresetVersionOfHeader(c.line), c.version) << c.line;
}

// A line names an index, a kind letter and a number, and it takes effect only if the letter fits
// the parameter's kind. Finite numbers out of range are mostly clamped: slider 7 stops at 1 and 5,
// popup 26 at 1 and 4, and angles at the int32 ends. Popup 36 instead falls back to 1, so a 5 does
// not become its highest choice. Popup fractions are cut off, so 3.9 gives 3.
TEST(PresetLineTest, ValuesAreWrittenOnlyIntoParametersOfTheirOwnKindAndRange) {
    const struct {
        const char* line;
        int index;      // where to look; 0: nothing may change
        double value;   // expected value there
    } cases[] = {
        {"7 F 2.5", 7, 2.5},
        {"7F2.5", 7, 2.5},              // blanks are optional, as the format was always read
        {"7 F +1.25 trailing", 7, 1.25},
        {"7 F 1e308", 7, 5},            // clamped to the valid range
        {"7 F -1e308", 7, 1},
        {"7 F 1e999", 0, 0},            // beyond a double: not finite
        {"7 F nan", 0, 0},
        {"7 F inf", 0, 0},
        {"7 P 2", 0, 0},                // a popup letter for a float slider
        {"26 F 4", 0, 0},               // a float letter for a popup
        {"26 P 3.9", 26, 3},
        {"26 P 1e300", 26, 4},          // clamped to the choices
        {"26 P -7", 26, 1},
        {"36 P 5", 36, 1},              // Specular Color Mode: out of range means White
        {"36 P 2", 36, 2},
        {"13 B 7", 13, 1},
        {"13 B -3", 13, 0},
        {"33 A 1e300", 33, 2147483647.0},
        {"33 A -1e300", 33, -2147483648.0},
        {"33 A 655360", 33, 655360},
        {"37 F 1", 0, 0},               // colour
        {"70 F 1", 0, 0},               // point
        {"90 F 3", 0, 0},               // layer
        {"131 B 1", 0, 0},              // button
        {"6 B 1", 0, 0},                // group
        {"0 F 1", 0, 0},
        {"142 F 1", 0, 0},
        {"99999999999 F 1", 0, 0},
        {"7 X 1", 0, 0},
        {"7 F", 0, 0},
        {"7", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        // A new set of defaults for each line keeps one case from hiding behind the change made by
        // another.
        Params p;
        const bool set = ApplyPresetLine(p.get(), 16, c.line);
        // The return value must agree with what happened: true only when a value was written.
        EXPECT_EQ(set, c.index != 0) << c.line;
        if (c.index == 0) {
            EXPECT_EQ(p.Changed(), 0) << c.line;
            continue;
        }
        // Exactly one change means that no other parameter was touched along with the expected
        // one.
        EXPECT_EQ(p.Changed(), 1) << c.line;
        const PF_ParamDef& d = p[c.index];
        double got = 0;
        // The value has to be read from the union member that belongs to the parameter's type.
        // Angles are compared in their raw fixed-point form, where 655360 is 10 degrees.
        switch (d.param_type) {
            case PF_Param_FLOAT_SLIDER: got = d.u.fs_d.value; break;
            case PF_Param_POPUP: got = d.u.pd.value; break;
            case PF_Param_CHECKBOX: got = d.u.bd.value; break;
            case PF_Param_ANGLE: got = d.u.ad.value; break;
            default: break;
        }
        EXPECT_EQ(got, c.value) << c.line;
    }
}

// The number on a line belongs to the version that wrote it. Index 116 goes to 117 when it comes
// from version 15 but to 115 when it comes from version 14.
TEST(PresetLineTest, OlderVersionsMoveTheirLines) {
    {
        Params p;  // version 13: the old choice "3" turns the outline light angle to 1
        EXPECT_TRUE(ApplyPresetLine(p.get(), 13, "106 B 3"));
        // This is the raw fixed-point value, 1/65536 of a degree, and not one degree.
        EXPECT_EQ(p[106].u.ad.value, 1);
        Params q;
        EXPECT_FALSE(ApplyPresetLine(q.get(), 13, "106 B 2"));
        EXPECT_EQ(q.Changed(), 0);
    }
    {
        Params p;  // version 15
        // Version 15 has no place for its index 141 in the current table, so the line is dropped
        // even though the current version has an index 141.
        EXPECT_FALSE(ApplyPresetLine(p.get(), 15, "141 P 2"));
        EXPECT_TRUE(ApplyPresetLine(p.get(), 15, "116 F 33"));
        EXPECT_EQ(p[117].u.fs_d.value, 33);
    }
    {
        Params p;  // version 14
        EXPECT_TRUE(ApplyPresetLine(p.get(), 14, "116 F 44"));
        EXPECT_EQ(p[115].u.fs_d.value, 44);
        // Version 14 drops its index 106, so a well-formed angle line is refused too.
        EXPECT_FALSE(ApplyPresetLine(p.get(), 14, "106 A 65536"));
    }
}

// Gives each test a temporary folder and points the platform layer's registry file and Documents
// folder into it, so that preset lookups stay away from the real user settings.
class PresetFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vorel-preset-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        PlatformSetRegistryFile((dir + "/registry.txt").c_str());
        std::filesystem::create_directories(dir + "/docs");
        PlatformSetKnownFolder(CSIDL_PERSONAL, (dir + "/docs").c_str());
    }
    void TearDown() override {
        // The platform settings outlive the fixture object, so they are reset here before the
        // folder they point to is deleted.
        PlatformReset();
        std::filesystem::remove_all(dir);
    }
    // Binary mode keeps line endings and zero bytes exactly as given. The stream is a temporary
    // that closes at the end of its statement, so the file is complete when the path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir;
};

// The comparison is between texts and not between values, because saving shortens numbers:
// 1.2345678912345 is written as 1.234567891. What must hold is that loading and saving again
// changes nothing further.
TEST_F(PresetFileTest, SavedTextReadsBackToTheSameText) {
    Params a;
    a[7].u.fs_d.value = 1.2345678912345;
    a[52].u.fs_d.value = -9876.54321;
    a[26].u.pd.value = 4;
    a[13].u.bd.value = 1;
    a[33].u.ad.value = -123456789;
    const std::string text = FormatPresetText(a.get());
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // prefix.
    ASSERT_EQ(text.rfind("VOREL_PRESET 16\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\n7 F 1.234567891\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n33 A -123456789\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\n37 "), std::string::npos);  // colours get no line
    Params b;
    ASSERT_TRUE(LoadPresetFile(b.get(), Write("a.vorel", text).c_str()));
    EXPECT_EQ(FormatPresetText(b.get()), text);
}

// Formatting and parsing both run while the C locale functions use a decimal comma, because either
// side could go wrong on its own: a written "1,5" or a "1.5" read only up to the point.
TEST_F(PresetFileTest, NumbersUseAPointWhateverTheLocale) {
    const char* locale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (locale == nullptr) locale = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    if (locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    Params a;
    a[7].u.fs_d.value = 1.5;
    const std::string text = FormatPresetText(a.get());
    Params b;
    // The result is stored and checked later, since an assertion that returned here would leave
    // the whole process in the comma locale.
    const bool loaded = LoadPresetFile(b.get(), Write("l.vorel", text).c_str());
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(text.find("\r\n7 F 1.5\r\n"), std::string::npos);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(b[7].u.fs_d.value, 1.5);
}

TEST_F(PresetFileTest, ALineLongerThanTheBufferIsDroppedWhole) {
    // Split into pieces, the padded line would set Thickness through its tail.
    const std::string padded = "7 F 2" + std::string(300, ' ') + "8 F 33";
    // The six characters of "9 F 12" plus the padding make exactly kPresetLineMax, not counting
    // the line ending. This is the longest line that must still be read.
    const std::string exact = "9 F 12" + std::string(kPresetLineMax - 6, ' ');
    ASSERT_EQ(exact.size(), kPresetLineMax);
    Params p;
    ASSERT_TRUE(LoadPresetFile(
        p.get(), Write("long.vorel", "VOREL_PRESET 16\n" + padded + "\n" + exact + "\r\n").c_str()));
    // The padded line has a valid start for index 7 and a valid tail for index 8, so both must
    // still hold their defaults.
    EXPECT_EQ(p[7].u.fs_d.value, Params()[7].u.fs_d.value);
    EXPECT_EQ(p[8].u.fs_d.value, Params()[8].u.fs_d.value);
    EXPECT_EQ(p[9].u.fs_d.value, 12);
}

// The texts are an unknown version, an empty file, lines without a header, a valid header followed
// by no usable line, and 65536 zero bytes. The fourth shows that a good header is not enough: a
// load that sets nothing reports false.
TEST_F(PresetFileTest, UnknownOrUnreadableFilesChangeNothing) {
    for (const std::string& text :
         {std::string("VOREL_PRESET 17\n7 F 2\n"), std::string(""), std::string("7 F 2\n"),
          std::string("VOREL_PRESET 16\n7 Q 2\nnonsense\n"), std::string(1 << 16, '\0')}) {
        Params p;
        EXPECT_FALSE(LoadPresetFile(p.get(), Write("bad.vorel", text).c_str()));
        EXPECT_EQ(p.Changed(), 0);
    }
    Params p;
    EXPECT_FALSE(LoadPresetFile(p.get(), (dir + "/missing.vorel").c_str()));
    EXPECT_FALSE(LoadPresetFile(p.get(), dir.c_str()));  // a folder
}

// Saving fails once because the parent folder does not exist and once because the path is itself a
// folder. Both must return false and put a message with the "Vorel: " prefix into the caller's
// buffer.
TEST_F(PresetFileTest, AFailedSaveSaysSo) {
    Params p;
    char message[160] = {};
    EXPECT_FALSE(WritePresetFile(p.get(), (dir + "/no/such/folder/x.vorel").c_str(), message,
                                 sizeof message));
    EXPECT_EQ(std::string(message).rfind("Vorel: ", 0), 0u) << message;
    EXPECT_FALSE(WritePresetFile(p.get(), dir.c_str(), message, sizeof message));
    EXPECT_EQ(std::string(message).rfind("Vorel: ", 0), 0u) << message;
}

// A save never writes through what stands at the name: a folder, a pipe, a
// link (to a file or to a device) is refused with a message and left as it
// was, and a save that fails midway (a full disk) keeps the old preset whole.
TEST_F(PresetFileTest, ASaveReplacesOnlyARegularFileAndOnlyOnceWritten) {
    Params p;
    const std::string victim = Write("victim.vorel", "precious\n");
    struct Case {
        const char* what;
        // Creates the obstacle and returns its path. It runs inside the loop, just before the save
        // that has to refuse it.
        std::function<std::string()> make;
    };
    const Case cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(dir + "/folder.vorel"); return dir + "/folder.vorel"; }},
        {"a pipe", [&] { mkfifo((dir + "/pipe.vorel").c_str(), 0600); return dir + "/pipe.vorel"; }},
        {"a link to a file", [&] { symlink(victim.c_str(), (dir + "/link.vorel").c_str()); return dir + "/link.vorel"; }},
        {"a link to a device", [&] { symlink("/dev/null", (dir + "/null.vorel").c_str()); return dir + "/null.vorel"; }},
    };
    for (const Case& c : cases) {
        const std::string target = c.make();
        // symlink_status looks at the link itself and does not follow it, so a link that had been
        // replaced by a regular file would show up as a changed type.
        const auto kind = std::filesystem::symlink_status(target).type();
        char message[160] = {};
        EXPECT_FALSE(WritePresetFile(p.get(), target.c_str(), message, sizeof message)) << c.what;
        EXPECT_EQ(std::string(message).rfind("Vorel: ", 0), 0u) << c.what << ": " << message;
        EXPECT_EQ(std::filesystem::symlink_status(target).type(), kind) << c.what;
    }
    // The link to this file was one of the targets, so its unchanged content shows that nothing
    // was written through the link.
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");

    const std::string old = Write("old.vorel", "VOREL_PRESET 16\r\n1 F 5\r\n");
    {
        // Caps the size of written files at 64 bytes while this block lasts, which is less than a
        // full preset needs, so the save fails after it has begun. The limit must be gone before
        // the successful save further down.
        const FileSizeLimit full(64);
        char message[160] = {};
        EXPECT_FALSE(WritePresetFile(p.get(), old.c_str(), message, sizeof message));
        EXPECT_EQ(std::string(message).rfind("Vorel: could not write the preset file (error", 0), 0u) << message;
    }
    // The old text must be there in full, neither shortened nor mixed with the new one.
    std::ifstream again(old, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "VOREL_PRESET 16\r\n1 F 5\r\n");
    char message[160] = {};
    ASSERT_TRUE(WritePresetFile(p.get(), old.c_str(), message, sizeof message)) << message;
    // The old preset was much shorter, so a matching size shows that the new text has replaced it
    // completely.
    EXPECT_EQ(std::filesystem::file_size(old), FormatPresetText(p.get()).size());
    // No temporary file stays behind, after a failure or a success.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The steps build on each other: the registry starts without a folder, then holds a good one, then
// several unusable ones, and at the end the Documents folder is taken away too.
TEST_F(PresetFileTest, TheFolderComesFromTheRegistryThenDocumentsThenTheFixedFallback) {
    char path[kPresetPathCapacity];
    GetPresetFolder(path, sizeof path);
    // The returned path joins the name with a backslash, while the folder itself is found on disk
    // under a forward slash.
    EXPECT_EQ(std::string(path), dir + "/docs\\Vorel Presets");
    // Asking for the folder also creates it.
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/docs/Vorel Presets"));

    StorePresetFolder("/somewhere/else");
    GetPresetFolder(path, sizeof path);
    // A stored folder comes back exactly as it was stored and takes precedence over Documents.
    EXPECT_EQ(std::string(path), "/somewhere/else");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // Text without a terminator that fills the buffer exactly, and one longer
    // than the buffer: neither may be used, and the buffer stays terminated.
    for (size_t length : {sizeof path, sizeof path + 40}) {
        const std::string stored(length, 'x');
        RegSetValueExA(key, "PresetFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.data()),
                       static_cast<DWORD>(stored.size()));
        // Filling the buffer with a visible character exposes a missing terminator, because the
        // string read from it would then run on into the filler.
        std::memset(path, 'y', sizeof path);
        GetPresetFolder(path, sizeof path);
        EXPECT_EQ(std::string(path), dir + "/docs\\Vorel Presets") << length;
    }
    // Short unterminated text is read with its end.
    RegSetValueExA(key, "PresetFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>("/short"), 6);
    // The stored value is six bytes without a terminator, so the reader has to add one after them
    // or the filler would follow "/short".
    std::memset(path, 'y', sizeof path);
    GetPresetFolder(path, sizeof path);
    EXPECT_EQ(std::string(path), "/short");
    // Not text, or empty: the Documents folder.
    const DWORD number = 5;
    RegSetValueExA(key, "PresetFolder", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    GetPresetFolder(path, sizeof path);
    EXPECT_EQ(std::string(path), dir + "/docs\\Vorel Presets");
    // One byte is stored here, the terminator alone, which makes the value valid but empty text.
    RegSetValueExA(key, "PresetFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    GetPresetFolder(path, sizeof path);
    EXPECT_EQ(std::string(path), dir + "/docs\\Vorel Presets");
    RegCloseKey(key);

    // The registry still holds the empty text, so without a Documents folder only the fixed path
    // is left.
    PlatformSetKnownFolder(CSIDL_PERSONAL, nullptr);
    GetPresetFolder(path, sizeof path);
    EXPECT_EQ(std::string(path), "C:\\Vorel Presets");
    // Eight bytes hold seven characters and the terminator, so the fixed path is cut to "C:\Vore"
    // and not written past the end.
    char small[8];
    GetPresetFolder(small, sizeof small);
    EXPECT_EQ(std::string(small), "C:\\Vore");
}

}  // namespace
