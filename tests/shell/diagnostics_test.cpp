// The diagnostics keep process-wide state (switch answers, counters, the
// per-thread profiling buffer), so every test here runs in its own process and
// starts from the state of a freshly loaded library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_control.h"
#include "platform/win32.h"
#include "shell/diagnostics.h"
#include "shell/diagnostics_files.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened gives an empty vector rather than an error, so tests
// can also use this to show that nothing has been written yet. Line ends are dropped, and a last
// line without one still counts.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads the exact bytes, line ends included, so a comparison also catches a missing or extra
// newline. A missing file reads as an empty string.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only the size matters to the switch files tested here, so the content is filler. Truncating
// makes the file exactly count bytes long even when a longer one was there before.
void WriteBytes(const fs::path& file, size_t count) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << std::string(count, 'x');
}

// A fresh temp folder for the test, named by every variable the diagnostics
// could take their folder from.
class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorel_diag_XXXXXX").string();
        // mkdtemp fills in the X characters in place, which is why it gets the string's own
        // writable buffer; dir_ must be taken from pattern after this call, not before.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        for (const char* name : {"TEMP", "TMP", "TMPDIR", "LOCALAPPDATA"}) {
            SetEnvironmentVariableA(name, dir_.c_str());
        }
    }
    void TearDown() override {
        PlatformReset();
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ignored);
    }
    fs::path File(const char* name) const { return dir_ / name; }

    fs::path dir_;
};

// ---- Temp folder and paths ---------------------------------------------------

TEST_F(DiagnosticsTest, TempFolderIsFirstNonEmptyOfTempTmpTmpdirElseCurrentFolder) {
    struct Case {
        const char* temp;  // nullptr: unset
        const char* tmp;
        const char* tmpdir;
        const char* folder;
    };
    // An empty value must be passed over just like an unset one. For example, TEMP unset and TMP
    // empty leads to TMPDIR, giving "/c\Vorel_Warn.txt".
    const Case cases[] = {
        {"/a", "/b", "/c", "/a"},
        {"", "/b", "/c", "/b"},
        {nullptr, "/b", "/c", "/b"},
        {nullptr, "", "/c", "/c"},
        {"", nullptr, "/c", "/c"},
        {nullptr, nullptr, nullptr, "."},
        {"", "", "", "."},
    };
    for (const Case& c : cases) {
        // A null value deletes the variable, so each row also clears whatever the row before it,
        // or SetUp, had put there.
        SetEnvironmentVariableA("TEMP", c.temp);
        SetEnvironmentVariableA("TMP", c.tmp);
        SetEnvironmentVariableA("TMPDIR", c.tmpdir);
        char out[64];
        ASSERT_TRUE(TempFilePath("Vorel_Warn.txt", out, sizeof out)) << c.folder;
        EXPECT_EQ(std::string(out), std::string(c.folder) + "\\Vorel_Warn.txt");
    }
}

TEST_F(DiagnosticsTest, TempFilePathThatDoesNotFitIsNotCut) {
    SetEnvironmentVariableA("TEMP", "/tmp/abc");
    const std::string full = "/tmp/abc\\Vorel_Prof.txt";
    // The full path has 8 + 1 + 14 = 23 characters, so 24 bytes is the smallest buffer that holds
    // it with its terminator.
    std::vector<char> out(full.size() + 1, '#');
    ASSERT_TRUE(TempFilePath("Vorel_Prof.txt", out.data(), out.size()));
    EXPECT_EQ(std::string(out.data()), full);

    // The capacities fail at different points: 23 lacks only the terminator's byte, 9 ends right
    // after the separator, 8 ends with the folder itself, and 3 and 1 end inside the folder. Each
    // must leave an empty string, not a usable prefix; the '#' filling shows that the terminator
    // was really written.
    for (size_t capacity : {full.size(), size_t{9}, size_t{8}, size_t{3}, size_t{1}}) {
        std::fill(out.begin(), out.end(), '#');
        EXPECT_FALSE(TempFilePath("Vorel_Prof.txt", out.data(), capacity)) << capacity;
        EXPECT_EQ(out[0], '\0') << capacity;
    }
    // With no capacity there is no room even for a terminator, so only the result is checked.
    EXPECT_FALSE(TempFilePath("Vorel_Prof.txt", out.data(), 0));
}

// A temp folder just long enough that a cut path would name a real file in an
// existing folder ("<folder>\Vorel_W" and the like): nothing may appear there.
TEST_F(DiagnosticsTest, WritersSkipPathsThatDoNotFit) {
    const fs::path inner = dir_ / "a";
    fs::create_directory(inner);
    std::string temp = inner.string();
    // The other two bytes taken off are the terminator and the separator. If the capacity were
    // 260, the folder would be 251 characters long, and a path cut at 259 would end in "Vorel_W"
    // or a similar stub inside the folder.
    const size_t want = kDiagPathCapacity - 1 - 1 - 7;  // room left for "\" + "Vorel_?"
    // The padding "/." adds two characters at a time and still names the same folder. An odd gap
    // is first made even with a single "/", otherwise the loop would overshoot the wanted length
    // by one.
    if ((want - temp.size()) % 2 != 0) temp += "/";
    while (temp.size() < want) temp += "/.";
    ASSERT_EQ(temp.size(), want);
    ASSERT_TRUE(fs::is_directory(temp));
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) SetEnvironmentVariableA(name, temp.c_str());

    char out[kDiagPathCapacity];
    EXPECT_FALSE(TempFilePath("Vorel_Warn.txt", out, sizeof out));
    WarnLog("warning %d", 1);
    RecordRenderPath(nullptr, 1);
    // Without the profiling switch this line only waits in the thread's buffer; the flush after it
    // is what makes the log try to open its file.
    ProfLog("line");
    FlushProfLog();
    EXPECT_TRUE(fs::is_empty(inner));
}

TEST_F(DiagnosticsTest, WritersDoNotFollowSymbolicLinks) {
    struct Writer {
        const char* file;
        std::function<void()> write;
    };
    // The trace writes only when this switch file exists, and it looks just once. Without the file
    // in place before the first trace call, the trace case would pass without trying to open
    // anything.
    std::ofstream(File("Vorel_SingleLayer.txt")) << "";
    const Writer writers[] = {
        {"Vorel_Warn.txt", [] { WarnLog("warning"); }},
        {"Vorel_Path.txt", [] { RecordRenderPath(nullptr, 2); }},
        {"Vorel_SL_Trace.txt", [] { SingleLayerTrace("trace"); }},
        {"Vorel_Prof.txt", [] { ProfLog("profile"); FlushProfLog(); }},  // the append mode
    };
    for (const Writer& w : writers) {
        const fs::path target = dir_ / (std::string("target_") + w.file);
        std::ofstream(target) << "keep";
        fs::create_symlink(target, File(w.file));
        w.write();
        // Two things must hold: the link's target keeps its content, so nothing was written
        // through the link, and the link is still there, so it was not replaced by a regular file
        // either.
        EXPECT_EQ(ReadAll(target), "keep") << w.file;
        EXPECT_TRUE(fs::is_symlink(File(w.file))) << w.file;
    }
}

// ---- Profiling switch -------------------------------------------------------

struct ProfCadence {
    int markerBeforeCall;  // the switch file appears just before this call
    int firstOnCall;       // the first call that answers true
};

class ProfilingCadenceTest : public DiagnosticsTest,
                             public ::testing::WithParamInterface<ProfCadence> {};

// The switch file is looked at on calls 1, 2, 66, 130, ...
TEST_P(ProfilingCadenceTest, SwitchIsSeenAtTheNextLook) {
    const ProfCadence c = GetParam();
    int first_on = 0;
    // The limit of 200 calls takes in the look at call 194, the latest one a case expects. If the
    // switch is never seen, first_on stays 0 and the comparison fails.
    for (int call = 1; call <= 200 && first_on == 0; ++call) {
        if (call == c.markerBeforeCall) WriteBytes(File("Vorel_Prof_On.txt"), 15);
        if (ProfilingOn()) first_on = call;
    }
    EXPECT_EQ(first_on, c.firstOnCall);
}

// The cases come in pairs around a look. A file that appears before call 66 is seen by that very
// call, while one that appears before call 67 has just missed it and waits until call 130.
INSTANTIATE_TEST_SUITE_P(Calls, ProfilingCadenceTest,
                         ::testing::Values(ProfCadence{1, 1}, ProfCadence{2, 2},
                                           ProfCadence{3, 66}, ProfCadence{66, 66},
                                           ProfCadence{67, 130}, ProfCadence{130, 130},
                                           ProfCadence{131, 194}));

TEST_F(DiagnosticsTest, ProfilingSwitchFileMustBeShorterThan16BytesAndOnStaysOn) {
    WriteBytes(File("Vorel_Prof_On.txt"), 16);
    for (int call = 1; call <= 65; ++call) {
        ASSERT_FALSE(ProfilingOn()) << call;
        // The look at call 2 has already rejected the 16-byte file, so the shorter one put here
        // goes unnoticed through call 65.
        if (call == 3) WriteBytes(File("Vorel_Prof_On.txt"), 15);
    }
    EXPECT_TRUE(ProfilingOn());  // call 66
    fs::remove(File("Vorel_Prof_On.txt"));
    // These calls pass the look points at 130, 194 and 258 with the file gone, so a switch that
    // was still being followed would turn off here.
    for (int call = 67; call <= 300; ++call) ASSERT_TRUE(ProfilingOn()) << call;
}

// ---- Profiling log ------------------------------------------------------------

TEST_F(DiagnosticsTest, ProfilingLinesOfEachThreadWaitInTheirOwnBuffer) {
    const fs::path log = File("Vorel_Prof.txt");
    ProfLog(nullptr);  // ignored: not a buffered line
    // The main thread ends up holding 60 lines: this long one and the 59 from the loop. The null
    // call before it must not add one, or the final count would be 158 instead of 157.
    ProfLog(std::string(400, 'm').c_str());
    for (int i = 1; i < 60; ++i) ProfLog(("main " + std::to_string(i)).c_str());

    std::vector<std::string> after96, after97;
    // The other thread only takes snapshots of the log. They are checked after the join, when the
    // main thread can read them without a race.
    std::thread other([&] {
        for (int i = 0; i < 96; ++i) ProfLog(("other " + std::to_string(i)).c_str());
        after96 = ReadLines(log);
        ProfLog("other 96");  // the buffer is full: its 96 lines go out first
        after97 = ReadLines(log);
        FlushProfLog();
    });
    other.join();
    EXPECT_TRUE(after96.empty());
    ASSERT_EQ(after97.size(), 96u);
    for (int i = 0; i < 96; ++i) EXPECT_EQ(after97[i], "other " + std::to_string(i));

    // The other thread's own flush added its 97th line. The main thread's 60 lines are still
    // missing, because a flush writes out only the calling thread's buffer.
    std::vector<std::string> lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 97u);
    EXPECT_EQ(lines[96], "other 96");

    FlushProfLog();
    lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 157u);
    EXPECT_EQ(lines[97], std::string(335, 'm'));  // cut to the buffer's line length
    EXPECT_EQ(lines[156], "main 59");
    FlushProfLog();  // nothing left
    EXPECT_EQ(ReadLines(log).size(), 157u);
}

TEST_F(DiagnosticsTest, ProfilingLinesGoStraightToTheLogOnceProfilingIsOn) {
    // This is call 1, made before the switch file exists, so the line goes into the buffer and
    // stays there when later lines start going straight to the file.
    ProfLog("held");
    WriteBytes(File("Vorel_Prof_On.txt"), 2);
    ProfLog(std::string(400, 'd').c_str());  // call 2 looks and finds the switch
    ProfLog("direct");
    // The 400 characters arrive uncut, since the line length limit belongs to the buffer and
    // direct lines do not pass through it.
    EXPECT_EQ(ReadLines(File("Vorel_Prof.txt")),
              (std::vector<std::string>{std::string(400, 'd'), "direct"}));
    // The held line is older than the two direct ones but lands after them, so the order in the
    // log is the order of writing, not of the ProfLog calls.
    FlushProfLog();
    EXPECT_EQ(ReadLines(File("Vorel_Prof.txt")).back(), "held");
}

TEST_F(DiagnosticsTest, NowMsUsesTheFrequencyAskedForOnce) {
    // Static storage lets the clock lambdas reach these values without capturing anything.
    static std::atomic<int64_t> counter{0};
    static std::atomic<int64_t> frequency{0};
    PlatformClocks clocks{};
    clocks.perf_counter = [] { return counter.load(); };
    clocks.perf_frequency = [] { return frequency.load(); };
    PlatformSetClocks(&clocks);
    counter = 30000000;
    frequency = 10000000;
    // 30000000 ticks at 10000000 per second are 3 seconds, or 3000 ms. The frequency has to be set
    // before this call, as later calls keep using the value read by then.
    EXPECT_DOUBLE_EQ(NowMs(), 3000.0);
    frequency = 1000;
    counter = 45000000;
    // 45000000 ticks at the first frequency are 4500 ms. Had the new frequency of 1000 been picked
    // up, the result would be 45000000 ms.
    EXPECT_DOUBLE_EQ(NowMs(), 4500.0);
    EXPECT_DOUBLE_EQ(EdtClockMs(), 4500.0);
}

// ---- Render-path note ---------------------------------------------------------

TEST_F(DiagnosticsTest, RenderPathNoteIsRewrittenOnlyWhenThePathChanges) {
    const fs::path note = File("Vorel_Path.txt");
    const struct {
        int code;
        const char* written;  // nullptr: the note is not written
    } calls[] = {
        {1, "BUILD=1631\npath=CPU\n"},
        {2, "BUILD=1631\npath=CUDA (GPU)\n"},
        {2, nullptr},
        {1, "BUILD=1631\npath=CPU\n"},
    };
    // The last call returns to code 1 and writes again, so a path is compared with the one just
    // before it, not with all those seen so far.
    for (const auto& call : calls) {
        RecordRenderPath(nullptr, call.code);
        if (call.written == nullptr) {
            EXPECT_FALSE(fs::exists(note)) << call.code;
        } else {
            EXPECT_EQ(ReadAll(note), call.written) << call.code;
        }
        // Removing the note after each call means that a note found later can only come from the
        // call being checked. Removing one that is not there is no error.
        fs::remove(note);
    }
}

TEST_F(DiagnosticsTest, RenderPathNoteIsWrittenAtMost200Times) {
    const fs::path note = File("Vorel_Path.txt");
    // A note that cannot be written still counts.
    fs::create_directory(note);
    RecordRenderPath(nullptr, 1);
    fs::remove(note);
    // The failed write was the first of the 200 and these are the other 199. Odd steps record 2
    // and even steps record 1, so each differs from the code before it and has to write.
    for (int i = 1; i < 200; ++i) {
        RecordRenderPath(nullptr, i % 2 == 1 ? 2 : 1);
        ASSERT_TRUE(fs::exists(note)) << i;
        fs::remove(note);
    }
    RecordRenderPath(nullptr, 2);
    // The loop ended on code 2, so the call before this one is no change, but this one is. Only
    // the cap can hold it back; if the failed first write had not counted, the note would appear
    // here.
    RecordRenderPath(nullptr, 1);
    EXPECT_FALSE(fs::exists(note));
}

// ---- Warning log --------------------------------------------------------------

TEST_F(DiagnosticsTest, WarningLogStartsAnewAndStopsAfter300Lines) {
    const fs::path log = File("Vorel_Warn.txt");
    std::ofstream(log) << "from an earlier process\n";
    for (int i = 0; i < 310; ++i) WarnLog("warning %d", i);
    const std::vector<std::string> lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.front(), "warning 0");
    EXPECT_EQ(lines.back(), "warning 299");

    // With the cap used up, deleting the file does not start a new count, so the log must not come
    // back.
    fs::remove(log);
    WarnLog("later");
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(DiagnosticsTest, WarningLogThatCannotBeOpenedStaysSilent) {
    const fs::path log = File("Vorel_Warn.txt");
    fs::create_directory(log);  // not a file: the open fails
    WarnLog("first");
    // One failed open silences the log for the rest of the process: the second warning writes
    // nothing although its path is free again.
    fs::remove(log);
    WarnLog("second");
    EXPECT_FALSE(fs::exists(log));
}

// ---- One-layer trace ------------------------------------------------------------

TEST_F(DiagnosticsTest, TraceHasAHeaderAndAtMost400Lines) {
    std::ofstream(File("Vorel_SingleLayer.txt")) << "on";
    std::ofstream(File("Vorel_SL_Trace.txt")) << "stale\n";
    EXPECT_EQ(SingleLayerTrace("SS: line %d", 0), 1);
    for (int i = 1; i < 410; ++i) SingleLayerTrace("SS: line %d", i);
    const std::vector<std::string> lines = ReadLines(File("Vorel_SL_Trace.txt"));
    ASSERT_EQ(lines.size(), 401u);
    EXPECT_EQ(lines[0], "BUILD=1631  B1578 Single Layer trace");
    EXPECT_EQ(lines[1], "SS: line 0");
    EXPECT_EQ(lines[400], "SS: line 399");
}

TEST_F(DiagnosticsTest, TraceSwitchIsLookedForOnlyOnce) {
    // The missing file is remembered as "off" by this first call, so creating it afterwards
    // changes nothing.
    EXPECT_EQ(SingleLayerTrace("before"), 0);
    std::ofstream(File("Vorel_SingleLayer.txt")) << "on";
    EXPECT_EQ(SingleLayerTrace("after"), 0);
    EXPECT_FALSE(fs::exists(File("Vorel_SL_Trace.txt")));
}

// ---- Switches ---------------------------------------------------------------------

// Looks happen on calls 1, 2, 10, 18, 26, ... The switch file is changed right
// after each look, so an extra look would show as an early change.
TEST_F(DiagnosticsTest, OldMaskSwitchFollowsItsFileAtEvery8thCall) {
    const fs::path marker = File("Vorel_OldMask.txt");
    const int looks[] = {1, 2, 10, 18, 26, 34, 42};
    // The state of the file for the next look: 15 bytes is on; a missing file
    // and one of 16 bytes are off.
    const int next_file_bytes[] = {-1, 15, 16, 15, -1, 15, -1};
    WriteBytes(marker, 15);
    bool expected = false;
    size_t look = 0;
    // The loop stops at call 49, just before the next look at 50. The file is removed after the
    // look at 42, so calls 43 to 49 must still answer true from what that look found.
    for (int call = 1; call <= 49; ++call) {
        // The bounds check comes first because look is one past the end of looks once the last
        // look is done.
        const bool is_look = look < std::size(looks) && looks[look] == call;
        // The file sizes are arranged so that each look finds the opposite state: on at 1, off at
        // 2, on at 10, off at 18 because of the 16 bytes, and so on.
        if (is_look) expected = !expected;
        ASSERT_EQ(OldMaskSwitch(), expected) << "call " << call;
        if (is_look) {
            const int bytes = next_file_bytes[look++];
            if (bytes < 0) {
                fs::remove(marker);
            } else {
                WriteBytes(marker, static_cast<size_t>(bytes));
            }
        }
    }
}

TEST_F(DiagnosticsTest, NoPerShapeAtTheFirstCallTurnsPerShapeOffForGood) {
    std::ofstream(File("Vorel_NoPerShape.txt")) << "";
    std::ofstream(File("Vorel_PerShape.txt")) << "";
    // With both files present the "no" file wins. Its answer is kept, so removing it does not let
    // the remaining file turn the field on.
    EXPECT_FALSE(PerShapeFieldWanted(nullptr, 0, 10.0, 10.0, 1.0));
    fs::remove(File("Vorel_NoPerShape.txt"));
    EXPECT_FALSE(PerShapeFieldWanted(nullptr, 0, 10.0, 10.0, 1.0));
}

TEST_F(DiagnosticsTest, PerShapeFollowsItsFileAtEveryCall) {
    const int32_t cells[5] = {1, 2, 3, 4, 5};
    // This first call finds no "no" file and settles that question for the process, which is why
    // the one created next has no effect.
    EXPECT_FALSE(PerShapeFieldWanted(cells, 0, 10.0, 10.0, 1.0));
    std::ofstream(File("Vorel_NoPerShape.txt")) << "";  // too late to count
    std::ofstream(File("Vorel_PerShape.txt")) << "";
    EXPECT_TRUE(PerShapeFieldWanted(cells, 0, 10.0, 10.0, 1.0));
    fs::remove(File("Vorel_PerShape.txt"));
    EXPECT_FALSE(PerShapeFieldWanted(cells, 0, 10.0, 10.0, 1.0));
}

struct SingleLayerCase {
    const char* value;  // nullptr: unset
    bool enabled;
};

class SingleLayerEnabledTest : public DiagnosticsTest,
                               public ::testing::WithParamInterface<SingleLayerCase> {};

TEST_P(SingleLayerEnabledTest, OffOnlyForAValueBeginningWithZeroAndReadOnce) {
    SetEnvironmentVariableA("VOREL_SINGLE_LAYER", GetParam().value);
    EXPECT_EQ(SingleLayerEnabled(), GetParam().enabled);
    // The variable is switched to the opposite meaning, so a second read of it would change the
    // answer.
    SetEnvironmentVariableA("VOREL_SINGLE_LAYER", GetParam().enabled ? "0" : "1");
    EXPECT_EQ(SingleLayerEnabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Values, SingleLayerEnabledTest,
                         ::testing::Values(SingleLayerCase{nullptr, true}, SingleLayerCase{"", true},
                                           SingleLayerCase{"0", false},
                                           SingleLayerCase{"0n", false},
                                           SingleLayerCase{"00", false},
                                           SingleLayerCase{"1", true}, SingleLayerCase{" 0", true},
                                           SingleLayerCase{"off", true}));

// ---- Threads --------------------------------------------------------------------

// Render threads call the diagnostics at once while the profiling switch
// appears; every line must arrive whole and the caps must hold exactly.
TEST_F(DiagnosticsTest, ManyThreadsShareTheSwitchesAndLogs) {
    std::ofstream(File("Vorel_SingleLayer.txt")) << "on";
    constexpr int kThreads = 6;
    constexpr int kCalls = 400;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &started, this] {
            ++started;
            for (int i = 0; i < kCalls; ++i) {
                // Thread 0 alone still makes 200 or more switch checks after this, and looks are
                // at most 64 checks apart, so the file is certain to be seen before the threads
                // end.
                if (t == 0 && i == kCalls / 2) WriteBytes(File("Vorel_Prof_On.txt"), 1);
                const std::string text = "thread " + std::to_string(t) + " call " + std::to_string(i);
                ProfilingOn();
                ProfLog(text.c_str());
                WarnLog("%s", text.c_str());
                SingleLayerTrace("%s", text.c_str());
                OldMaskSwitch();
                PerShapeFieldWanted(nullptr, i, 1.0, 1.0, 1.0);
                SingleLayerEnabled();
                RecordRenderPath(nullptr, 1 + (i % 2));
                EdtProfLine(text.c_str());
            }
            // Lines logged before the switch was seen sit in this thread's buffer. They must be
            // flushed here, as the main thread cannot flush them after the join.
            FlushProfLog();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(ProfilingOn());

    // A line torn in two leaves a piece without the leading "thread ", and two lines run together
    // contain it twice; either one fails this check.
    auto whole = [](const std::string& line) {
        return line.rfind("thread ", 0) == 0 && line.find("thread ", 1) == std::string::npos;
    };
    const std::vector<std::string> prof = ReadLines(File("Vorel_Prof.txt"));
    // Each pass logs its text twice, through ProfLog and EdtProfLine, so 6 * 400 * 2 = 4800 lines
    // must arrive, whether buffered or written directly.
    EXPECT_EQ(prof.size(), static_cast<size_t>(kThreads * kCalls * 2));
    for (const std::string& line : prof) ASSERT_TRUE(whole(line)) << line;
    const std::vector<std::string> warn = ReadLines(File("Vorel_Warn.txt"));
    EXPECT_LE(warn.size(), 300u);  // threads that start the file anew may drop earlier lines
    for (const std::string& line : warn) ASSERT_TRUE(whole(line)) << line;
    const std::vector<std::string> trace = ReadLines(File("Vorel_SL_Trace.txt"));
    EXPECT_LE(trace.size(), 401u);
    for (size_t i = 1; i < trace.size(); ++i) ASSERT_TRUE(whole(trace[i])) << trace[i];
}

}  // namespace
