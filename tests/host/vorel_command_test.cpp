// The vorel command as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct CommandRun {
    int exitCode;
    std::string out;
};

CommandRun Vorel(const std::string& args) {
    const std::string cmd = std::string(VOREL_COMMAND_FILE) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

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

}  // namespace
