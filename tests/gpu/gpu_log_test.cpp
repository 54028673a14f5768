// The GPU back ends' log file, its time prefix, its folder rule and the
// throttle of GpuLog. Each test runs in its own process: the log switch and
// the throttle windows are process-wide.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/gpu_log.h"
#include "gpu/host_log.h"
#include "platform/platform_control.h"
#include "platform/win32.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty list, so counting lines in a log that does not exist
// yields 0 and no error.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// DxLogPath returns a path with backslashes, which a POSIX file stream takes as ordinary
// characters of the name. Tests convert it here before opening the file.
std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A path naming the folder base, padded with "/." to exactly length characters.
std::string PaddedTo(const fs::path& base, size_t length) {
    std::string padded = base.string();
    // Each "/." adds two characters, so an odd gap takes one "/" first. From 30 characters to 259
    // the gap is 229: the slash makes 31, then 114 pairs reach 259. The result still names the
    // same folder.
    if ((length - padded.size()) % 2 != 0) padded += "/";
    while (padded.size() < length) padded += "/.";
    return padded;
}

// The tick that the clock installed in SetUp returns. A test stores a value here to move through a
// throttle window without waiting.
std::atomic<uint64_t> g_tick{0};

class GpuLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorel_gpulog_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name only
        // after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // All the variables the folder rule could consult point into the test's own folder, so the
        // log lands there whichever one is picked.
        for (const char* name : {"TEMP", "TMP", "TMPDIR", "LOCALAPPDATA"}) {
            SetEnvironmentVariableA(name, dir_.c_str());
        }
        PlatformClocks clocks{};
        clocks.tick_ms = [] { return g_tick.load(); };
        // A fixed time makes whole lines comparable. Each field has fewer digits than its column,
        // so the expected "07:08:09.010" also checks the zero padding.
        clocks.local_time = [](SYSTEMTIME* time) {
            *time = SYSTEMTIME{};
            time->wHour = 7;
            time->wMinute = 8;
            time->wSecond = 9;
            time->wMilliseconds = 10;
        };
        PlatformSetClocks(&clocks);
    }
    void TearDown() override {
        PlatformReset();
        // With an error code, remove_all reports a failure instead of throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path LogFile() const { return dir_ / "Vorel" / "Vorel_DX.txt"; }
    size_t CountLines(const std::string& part) const {
        const std::vector<std::string> lines = ReadLines(LogFile());
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }

    fs::path dir_;
};

// ---- Log file and its folder ---------------------------------------------------

TEST_F(GpuLogTest, LogFolderIsLocalAppDataElseTheTempPath) {
    const fs::path local = dir_ / "local";
    fs::create_directory(local);
    const std::string temp_base = dir_.string();  // TMP, without its separator
    // Both padded strings name the same folder as local, so length alone decides: 259 characters
    // are accepted and 260 fall back to the temporary path.
    const std::string at_limit = PaddedTo(local, 259);
    const std::string past_limit = PaddedTo(local, 260);
    const struct {
        const char* name;
        const char* local_app_data;  // nullptr: unset
        std::string base;
    } cases[] = {
        {"set", local.c_str(), local.string()},
        {"unset", nullptr, temp_base},
        {"empty", "", temp_base},
        {"259 characters", at_limit.c_str(), at_limit},
        {"260 characters", past_limit.c_str(), temp_base},
    };
    for (const auto& c : cases) {
        SetEnvironmentVariableA("LOCALAPPDATA", c.local_app_data);
        // Both candidate folders are removed before each case. The directory check then proves
        // that DxLogPath created the folder, and the log holds just this case's line.
        fs::remove_all(dir_ / "Vorel");
        fs::remove_all(local / "Vorel");
        char path[1024];
        ASSERT_TRUE(DxLogPath(path, sizeof path)) << c.name;
        EXPECT_EQ(std::string(path), c.base + "\\Vorel\\Vorel_DX.txt") << c.name;
        EXPECT_TRUE(fs::is_directory(fs::path(c.base) / "Vorel")) << c.name;
        EXPECT_EQ(HostLog("case %s", c.name), 1);
        EXPECT_EQ(ReadLines(Native(path)), std::vector<std::string>{std::string("07:08:09.010 AE: case ") + c.name});
    }
}

TEST_F(GpuLogTest, NoLogWithoutAFolderOrRoom) {
    char path[1024];
    // The path does not fit the caller's buffer: not written cut.
    const std::string full = dir_.string() + "\\Vorel\\Vorel_DX.txt";
    // The filler shows that a refused call itself writes the empty string.
    std::fill(std::begin(path), std::end(path), '#');
    // A buffer of full.size() bytes lacks room for the terminating null; one byte more is the
    // smallest that works.
    EXPECT_FALSE(DxLogPath(path, full.size()));
    EXPECT_EQ(path[0], '\0');
    EXPECT_TRUE(DxLogPath(path, full.size() + 1));

    // No application-data folder and a temporary path too long for Win32.
    SetEnvironmentVariableA("LOCALAPPDATA", nullptr);
    // TEMP and TMPDIR still name the short folder, so the failure below also shows that an
    // overlong TMP is not passed over in their favour.
    const std::string long_tmp = PaddedTo(dir_, 300);
    SetEnvironmentVariableA("TMP", long_tmp.c_str());
    EXPECT_FALSE(DxLogPath(path, sizeof path));
    EXPECT_EQ(HostLog("dropped"), 0);
}

TEST_F(GpuLogTest, LogFileIsNotFollowedThroughASymbolicLink) {
    // The folder is made beforehand so that the link can stand exactly where the log file would be
    // created.
    fs::create_directory(dir_ / "Vorel");
    const fs::path target = dir_ / "elsewhere.txt";
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, LogFile());
    EXPECT_EQ(HostLog("line"), 0);
    EXPECT_EQ(ReadLines(target), std::vector<std::string>{"keep"});
}

TEST_F(GpuLogTest, BothWritersPrefixTheTimeOfDay) {
    // Both writers append to one file in call order; HostLog differs by the "AE: " after the time.
    EXPECT_EQ(DxLog("heap grow %lluMB -> %lluMB", 64ull, 128ull), 1);
    EXPECT_EQ(HostLog("DX setup failed stage=%d hr=0x%08lX %s", 2, 0x887A0005ul, "no device"), 1);
    EXPECT_EQ(ReadLines(LogFile()),
              (std::vector<std::string>{"07:08:09.010 heap grow 64MB -> 128MB",
                                        "07:08:09.010 AE: DX setup failed stage=2 hr=0x887A0005 no device"}));
}

TEST_F(GpuLogTest, DxLogSwitchedOffLeavesHostLogOn) {
    // This must come before the first DxLog call in the process, because later changes to the
    // variable have no effect.
    SetEnvironmentVariableA("VOREL_DX_LOG", "0");
    EXPECT_EQ(DxLog("init ok"), 0);
    SetEnvironmentVariableA("VOREL_DX_LOG", "1");  // read once: stays off
    EXPECT_EQ(DxLog("init ok"), 0);
    EXPECT_EQ(HostLog("always"), 1);
    EXPECT_EQ(ReadLines(LogFile()), std::vector<std::string>{"07:08:09.010 AE: always"});
}

// ---- Throttle -------------------------------------------------------------------

TEST_F(GpuLogTest, FivePreRenderLinesPerWindow) {
    g_tick = 5000000;
    // GpuLog returns 1 for a written line, while a PreRender line over the limit returns its
    // running count, as calls 6 and 7 show.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(GpuLog("PreRender cuda", i, 0), 1) << i;
    EXPECT_EQ(GpuLog("PreRender cuda", 6, 0), 6);  // dropped: the window's count
    EXPECT_EQ(GpuLog("PreRender cuda", 7, 0), 7);
    EXPECT_EQ(GpuLog("frame", 1, 2), 1);  // other lines still pass
    EXPECT_EQ(CountLines("AE: GPU PreRender cuda a="), 5u);
    EXPECT_EQ(ReadLines(LogFile()).back(), "07:08:09.010 AE: GPU frame a=1 b=2");
    // "PreRender" counts only at the start of the text.
    EXPECT_EQ(GpuLog("after PreRender", 0, 0), 1);
}

TEST_F(GpuLogTest, WindowEndsAfterMoreThan600000Ms) {
    g_tick = 1000000;
    // Seven calls leave five lines. At exactly 600000 ms the old window still counts, giving 8;
    // one millisecond later the count restarts at 1 and a sixth line is written.
    for (int i = 0; i < 7; ++i) GpuLog("PreRender x", 0, 0);
    EXPECT_EQ(CountLines("PreRender x"), 5u);
    g_tick = 1000000 + 600000;  // not more than the window yet
    EXPECT_EQ(GpuLog("PreRender x", 0, 0), 8);
    g_tick = 1000000 + 600001;
    EXPECT_EQ(GpuLog("PreRender x", 0, 0), 1);
    EXPECT_EQ(CountLines("PreRender x"), 6u);
}

TEST_F(GpuLogTest, LinesAboutFailuresPassPast2000) {
    g_tick = 2000000;
    // The tick stands still, so all 2000 lines fall in one window and use up its general limit;
    // the next ordinary line returns 0.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(GpuLog("frame", i, 0), 1) << i;
    EXPECT_EQ(GpuLog("frame", 2000, 0), 0);
    // The two "launch result" rows differ only in a, so the value decides there. "PreRender ok" is
    // dropped although fewer than five PreRender lines have come, because the general limit
    // applies to it too.
    const struct {
        const char* text;
        int a;
        bool written;
    } lines[] = {
        {"CUDA SS alloc failed", 2, true},
        {"DX setup failed", 0, true},
        {"launch result", 0, true},
        {"launch result", 1, false},
        {"GPUDeviceSetup what_gpu", 3, true},
        {"GPUDeviceSetdown what_gpu", 3, true},
        {"B1498 backend", 1, true},
        {"switch", 1, true},
        {"PreRender fail", 0, true},
        {"PreRender ok", 0, false},
    };
    for (const auto& line : lines) {
        // The file's growth is compared, since the return value of a dropped line is not the same
        // for every kind: 0 for "frame", a count for PreRender.
        const size_t before = ReadLines(LogFile()).size();
        GpuLog(line.text, line.a, 7);
        EXPECT_EQ(ReadLines(LogFile()).size(), before + (line.written ? 1 : 0)) << line.text;
    }
    EXPECT_EQ(ReadLines(LogFile()).back(), "07:08:09.010 AE: GPU PreRender fail a=0 b=7");
}

}  // namespace
