// The vorel command as a user runs it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/host/vorel_run.h"

namespace {

TEST(VorelCommandTest, EffectsListsTheThreeEffects) {
    const CommandRun r = Vorel("effects");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (const char* text : {"Vorel Adjustment", "ADBE Vorel Link", "quilbar", "Obsolete",
                             "1.0.6", "0x06000404", "0x3A201401", "0x02200400", "0x08001400"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

TEST(VorelCommandTest, AboutPrintsTheTextOfEachEffect) {
    const CommandRun r = Vorel("about");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("== Vorel ==\nVorel v1.0.6 (build 1631)\n\n"), std::string::npos) << r.out;
}

TEST(VorelCommandTest, MissingOrBrokenLibraryIsOneLineAndExitTwo) {
    for (const char* path : {"/nonexistent/Vorel.so", "/etc/hostname"}) {
        const CommandRun r = Vorel(std::string("effects --plugin ") + path);
        EXPECT_EQ(r.exitCode, 2) << path;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        EXPECT_EQ(r.out.rfind("vorel: ", 0), 0u) << r.out;
    }
    EXPECT_EQ(Vorel("frobnicate").exitCode, 2);
}

// The listed line of one parameter index, or "" when it is missing.
std::string ParamLine(const std::string& out, int index) {
    char head[16];
    std::snprintf(head, sizeof head, "\n%5d ", index);
    const size_t at = out.find(head);
    if (at == std::string::npos) return "";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST(VorelCommandTest, ParamsListsEachEffectsParametersWithTheirVisibility) {
    const CommandRun mainRun = Vorel("params");
    const CommandRun adjRun = Vorel("params --adjustment");
    ASSERT_EQ(mainRun.exitCode, 0) << mainRun.out;
    ASSERT_EQ(adjRun.exitCode, 0) << adjRun.out;
    for (const CommandRun* r : {&mainRun, &adjRun}) {
        EXPECT_NE(ParamLine(r->out, 141), "") << r->out;
        EXPECT_EQ(ParamLine(r->out, 142), "") << "the list has 142 entries";
        const std::string cut = ParamLine(r->out, 108);
        EXPECT_NE(cut.find(" 210  Outline Edge Width Follows Scal "), std::string::npos) << cut;
        EXPECT_NE(cut.find("checkbox"), std::string::npos) << cut;
        const std::string ior = ParamLine(r->out, 7);
        for (const char* text : {"float", "1.400", "1..5 (slider 1..2)", "visible"})
            EXPECT_NE(ior.find(text), std::string::npos) << text << " in " << ior;
        EXPECT_NE(ParamLine(r->out, 2).find(R"(1 "Solid")"), std::string::npos);
        EXPECT_NE(ParamLine(r->out, 33).find("-45 deg"), std::string::npos);
    }
    // The background layer is the main effect's own; the layer setup buttons the adjustment's.
    struct Shown {
        int index;
        const char* inMain;
        const char* inAdj;
    };
    for (const Shown& s : {Shown{3, "visible", "hidden"}, Shown{137, "hidden", "visible"},
                           Shown{138, "hidden", "visible"}}) {
        EXPECT_NE(ParamLine(mainRun.out, s.index).find(s.inMain), std::string::npos)
            << ParamLine(mainRun.out, s.index);
        EXPECT_NE(ParamLine(adjRun.out, s.index).find(s.inAdj), std::string::npos)
            << ParamLine(adjRun.out, s.index);
    }
    EXPECT_NE(ParamLine(mainRun.out, 93).find(" 108  Source"), std::string::npos);
}

// Under each popup its choices, by number and by the name a scene gives;
// under an older hidden copy the key a scene reaches it by, as its name is
// the shown control's.
TEST(VorelCommandTest, ParamsListsEveryPopupsChoicesAndTheKeyOfAHiddenCopy) {
    const CommandRun r = Vorel("params");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto below = [&](int index) {
        const std::string line = ParamLine(r.out, index);
        const size_t at = r.out.find(line) + line.size() + 1;
        return r.out.substr(at, r.out.find('\n', at) - at);
    };
    EXPECT_EQ(below(2), R"(            choices: 1 "Solid", 2 "Liquid Glass", 3 "Chaos", 4 "Crystal", 5 "Real Glass")");
    EXPECT_EQ(below(140), R"(            choices: 1 "One layer", 2 "Two layers")");
    EXPECT_EQ(below(82), R"(            a scene names it "#82"; "Prism / Rainbow" names #96)");
    EXPECT_EQ(below(88), R"(            a scene names it "#88"; "Anti-Aliasing" names #97)");
    EXPECT_EQ(below(89), R"(            a scene names it "#89"; "Refraction Sharpen" names #98)");
    EXPECT_EQ(ParamLine(r.out, 97).find("Anti-Aliasing"), 12u);
    size_t popups = 0, choices = 0;
    for (int i = 1; i < 142; ++i) popups += ParamLine(r.out, i).find(" popup ") != std::string::npos ? 1 : 0;
    for (size_t at = r.out.find("\n            choices: "); at != std::string::npos;
         at = r.out.find("\n            choices: ", at + 1))
        ++choices;
    EXPECT_EQ(popups, 16u);
    EXPECT_EQ(choices, popups);
}

TEST(VorelCommandTest, AdjustmentFlagBelongsToParamsAndHelpListsParams) {
    EXPECT_EQ(Vorel("effects --adjustment").exitCode, 2);
    const CommandRun help = Vorel("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("params [--adjustment]"), std::string::npos) << help.out;
}

TEST(VorelCommandTest, GpusTellsWhichBackEndsBindAndWhyNot) {
    const CommandRun missing = Vorel("gpus --cuda-driver /nonexistent/libcuda.so.1");
    EXPECT_EQ(missing.exitCode, 0) << missing.out;
    const char* const declined[] = {
        VOREL_PTX_BUILT ? "CUDA     declined: the driver library /nonexistent/libcuda.so.1 is not found\n"
                        : "CUDA     declined: this build has no PTX module (nvcc was not found)\n",
        "DirectX  binds\n",
        "OpenCL   declined: the plug-in has no back end for it\n",
        "Metal    declined: the plug-in has no back end for it\n"};
    for (const char* line : declined) EXPECT_NE(missing.out.find(line), std::string::npos) << line << missing.out;
    for (const std::string& driver : {std::string(VOREL_CUDA_DRIVER_FILE), std::string("stand-in")}) {
        const CommandRun standin = Vorel("gpus --cuda-driver " + driver);
        EXPECT_EQ(standin.out.rfind(VOREL_PTX_BUILT ? "CUDA     binds\n" : "CUDA     declined: this build", 0), 0u)
            << driver << ": " << standin.out;
    }
    EXPECT_EQ(Vorel("effects --cuda-driver x").exitCode, 2);

    // A bare name of a file in the working folder loads that file, not one
    // the loader finds in its own folders; a file that is no library says so.
    char dir[] = "/tmp/vorel-driver-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir;
    if (FILE* f = std::fopen((folder + "/text.so").c_str(), "w")) {
        std::fputs("not a library\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(symlink(VOREL_CUDA_DRIVER_FILE, (folder + "/driver.so").c_str()), 0);
    const std::pair<std::string, std::string> rows[] = {
        {"driver.so", VOREL_PTX_BUILT ? "CUDA     binds\n" : "CUDA     declined: this build"},
        {"text.so", VOREL_PTX_BUILT ? "CUDA     declined: the driver library ./text.so is not a library\n"
                                    : "CUDA     declined: this build"},
        {folder + "/text.so", VOREL_PTX_BUILT ? "CUDA     declined: the driver library " + folder +
                                                    "/text.so is not a library\n"
                                              : "CUDA     declined: this build"}};
    for (const auto& [driver, says] : rows) {
        const CommandRun r = Vorel("gpus --cuda-driver " + driver, "cd " + folder + " && ");
        EXPECT_EQ(r.exitCode, 0) << driver << ": " << r.out;
        EXPECT_EQ(r.out.rfind(says, 0), 0u) << driver << ": " << r.out;
    }
    std::remove((folder + "/text.so").c_str());
    std::remove((folder + "/driver.so").c_str());
    rmdir(dir);
}

// Without --cuda-driver, CUDA is tried with the driver `render --gpu cuda`
// takes, and the line under it says which: the system's where it loads, else
// the processor stand-in beside the program, which a render then runs on.
TEST(VorelCommandTest, GpusTriesCudaWithTheDriverARenderTakes) {
    void* system = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    const std::string driver = system != nullptr ? "the system's libcuda.so.1"
                                                 : "the processor stand-in " + std::string(VOREL_CUDA_DRIVER_FILE) +
                                                       " (no libcuda.so.1 here)";
    if (system != nullptr) dlclose(system);
    const CommandRun r = Vorel("gpus");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string second = "\n         CUDA driver: " + driver + ", as vorel render --gpu cuda takes it\n";
    EXPECT_EQ(r.out.find(second), r.out.find('\n')) << r.out;
    if (system == nullptr) {
        EXPECT_EQ(r.out.rfind(VOREL_PTX_BUILT ? "CUDA     binds\n" : "CUDA     declined: this build", 0), 0u) << r.out;
    }
}

TEST(VorelCommandTest, PresetAppliesAnOlderFileAndWritesItAsCurrent) {
    char dir[] = "/tmp/vorel-cli-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/old.vorel";
    const std::string out = std::string(dir) + "/new.vorel";
    if (FILE* f = std::fopen(in.c_str(), "w")) {
        std::fputs("VOREL_PRESET 15\n7 F 1.25\n116 F 33\n", f);
        std::fclose(f);
    }
    const CommandRun r = Vorel("preset --load " + in + " --save " + out);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Refraction Index                 1.25\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Curved Edge Refraction           33\n"), std::string::npos) << r.out;
    std::string saved;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) saved.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(saved.rfind("VOREL_PRESET 16\r\n", 0), 0u);
    EXPECT_NE(saved.find("\r\n117 F 33\r\n"), std::string::npos);

    const CommandRun bad = Vorel("preset --load " + std::string(dir) + "/missing.vorel");
    EXPECT_EQ(bad.exitCode, 1) << bad.out;
    const CommandRun none = Vorel("preset");
    EXPECT_EQ(none.exitCode, 2);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

// Save Preset over a file keeps its permissions (a private preset stays
// private), and takes any name the folder does: its temporary name beside the
// file takes only the start of a long name (238 to 255 bytes failed).
TEST(VorelCommandTest, SavingAPresetKeepsThePermissionsAndTakesLongNames) {
    char dir[] = "/tmp/vorel-save-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Row {
        std::string name;  // in the folder, given as the user types it there
        mode_t before;     // of the file saved over; 0: a new file
    };
    std::string accented;  // 255 bytes, the start cut inside a two-byte character
    for (int i = 0; i < 123; ++i) accented += "\xc3\xa9";
    accented += "nnn.vorel";
    for (const Row& row : {Row{"private.vorel", 0600}, Row{"shared.vorel", 0664},
                           Row{std::string(232, 'n') + ".vorel", 0}, Row{std::string(249, 'n') + ".vorel", 0600},
                           Row{accented, 0}}) {
        SCOPED_TRACE(row.name.size());
        const std::string path = std::string(dir) + "/" + row.name;
        if (row.before != 0) {
            if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
            ASSERT_EQ(chmod(path.c_str(), row.before), 0);
        }
        const CommandRun r = Vorel("preset --save '" + row.name + "'", "cd " + std::string(dir) + " && ");
        EXPECT_EQ(r.exitCode, 0) << r.out.substr(0, r.out.find('\n'));
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << "not written";
        EXPECT_GT(info.st_size, 100);
        if (row.before != 0) {
            EXPECT_EQ(info.st_mode & 0777, row.before);
        }
        std::remove(path.c_str());
    }
    EXPECT_EQ(rmdir(dir), 0) << "a temporary file stayed behind";
}

// A pipe given as the preset to load or to save is refused at once, not
// waited on; the save leaves it as it was.
TEST(VorelCommandTest, APipeAsThePresetIsRefusedWithoutWaiting) {
    char dir[] = "/tmp/vorel-pipe-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pipe = std::string(dir) + "/preset.vorel";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const CommandRun load = Vorel("preset --load " + pipe);
    EXPECT_EQ(load.exitCode, 1) << load.out;
    EXPECT_NE(load.out.find("not a regular file"), std::string::npos) << load.out;
    const CommandRun save = Vorel("preset --save " + pipe);
    EXPECT_EQ(save.exitCode, 1) << save.out;
    EXPECT_NE(save.out.find("Vorel: could not write the preset file"), std::string::npos) << save.out;
    struct stat info {};
    ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    std::remove(pipe.c_str());
    rmdir(dir);
}

// Careless use of the other commands is refused in one line that says what
// was wrong: no usage text after it, and a preset file far beyond any
// preset's size is refused unread.
TEST(VorelCommandTest, CarelessUseIsRefusedInOneLine) {
    char dir[] = "/tmp/vorel-careless-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string huge = std::string(dir) + "/huge.vorel";
    if (FILE* f = std::fopen(huge.c_str(), "w")) {
        std::fputs("VOREL_PRESET 16\n7 F 1.25\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(truncate(huge.c_str(), off_t{4} << 30), 0);  // a hole: nothing on disk
    const std::string preset = std::string(dir) + "/kept.vorel";
    if (FILE* f = std::fopen(preset.c_str(), "w")) {
        std::fputs("VOREL_PRESET 9\n7 F 1.25\n", f);
        std::fclose(f);
    }
    struct Row {
        std::string args;
        int code;
        std::string says;  // the line the run prints first, whole
        bool alone;        // the only line printed
    };
    for (const Row& row : {Row{"render -o", 2, "vorel: -o needs a file name", true},
                           Row{"render --frames", 2, "vorel: --frames needs A-B", true},
                           Row{"about --adjustment", 2, "vorel: --adjustment applies to params and preset only", true},
                           Row{"effects --load x", 2, "vorel: --load and --save apply to preset only", true},
                           Row{"frobnicate", 2, "vorel: unknown command 'frobnicate' (vorel --help lists the commands)",
                               true},
                           // Saving over the preset loaded would replace it with what the run made of it.
                           Row{"preset --load " + preset + " --save " + std::string(dir) + "/./kept.vorel", 2,
                               "vorel: --save " + std::string(dir) + "/./kept.vorel: it is the preset " + preset +
                                   ", which the run reads",
                               true},
                           Row{"preset --load " + huge, 1,
                               "Vorel: the preset file is larger than 65536 bytes; nothing was loaded", false}}) {
        SCOPED_TRACE(row.args);
        const CommandRun r = Vorel(row.args);
        EXPECT_EQ(r.exitCode, row.code) << r.out;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), row.says) << r.out;
        if (row.alone) EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        else EXPECT_EQ(r.out.find("1.25"), std::string::npos) << "the huge preset's value was applied";
    }
    std::remove(huge.c_str());
    std::string kept;
    if (FILE* f = std::fopen(preset.c_str(), "r")) {
        char buf[64];
        kept.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    EXPECT_EQ(kept, "VOREL_PRESET 9\n7 F 1.25\n");
    std::remove(preset.c_str());
    rmdir(dir);
}

}  // namespace
