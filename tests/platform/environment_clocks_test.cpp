// Replaced clocks, environment variables and the temporary folder.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "scratch_folder.h"

namespace {

// The fake time in milliseconds, shared by FakeTick and FakeSleep. The replacements are installed
// as plain function pointers and cannot carry state of their own, so it lives here. The test sets
// it before installing them.
std::atomic<uint64_t> g_fakeTick{0};
uint64_t FakeTick() { return g_fakeTick.load(); }
int64_t FakeCounter() { return 123456789; }
int64_t FakeFrequency() { return 1000; }
// The fields run year, month, day of week, day: Wednesday, 24 December 2031, one second before
// 23:59:59 less one millisecond.
void FakeLocalTime(SYSTEMTIME* time) { *time = SYSTEMTIME{2031, 12, 3, 24, 23, 59, 58, 999}; }
void FakeSleep(DWORD ms) { g_fakeTick.fetch_add(ms); }

using Clocks = ScratchFolderTest;

TEST_F(Clocks, ReplacedClocksAnswerAndNullRestoresTheRealOnes) {
    g_fakeTick = 0x100000005ull;  // past the 32-bit wrap
    const PlatformClocks fake{FakeTick, FakeCounter, FakeFrequency, FakeLocalTime, FakeSleep, nullptr};
    PlatformSetClocks(&fake);
    EXPECT_EQ(GetTickCount64(), 0x100000005ull);
    // GetTickCount keeps the low 32 bits, so 0x100000005 becomes 5.
    EXPECT_EQ(GetTickCount(), 5u);
    Sleep(250);  // the fake sleep moves the fake time, and does not wait
    EXPECT_EQ(GetTickCount64(), 0x100000005ull + 250);
    LARGE_INTEGER value{};
    ASSERT_TRUE(QueryPerformanceCounter(&value));
    EXPECT_EQ(value.QuadPart, 123456789);
    ASSERT_TRUE(QueryPerformanceFrequency(&value));
    EXPECT_EQ(value.QuadPart, 1000);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2031);
    EXPECT_EQ(now.wMilliseconds, 999);

    // A partial replacement keeps the real clocks it leaves null.
    const PlatformClocks tickOnly{FakeTick, nullptr, nullptr, nullptr, nullptr, nullptr};
    PlatformSetClocks(&tickOnly);
    // The tick count still includes the 250 from the earlier sleep, since changing the set of
    // clocks does not touch the fake time.
    EXPECT_EQ(GetTickCount64(), 0x100000005ull + 250);
    ASSERT_TRUE(QueryPerformanceFrequency(&value));
    // The real counter's frequency, ten million per second, against the 1000 of the replacement.
    EXPECT_EQ(value.QuadPart, 10000000);

    PlatformSetClocks(nullptr);
    EXPECT_NE(GetTickCount64(), 0x100000005ull + 250);
    LARGE_INTEGER first{};
    LARGE_INTEGER second{};
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    // Equal values are accepted, because two quick reads can fall within the same tick.
    EXPECT_GE(second.QuadPart, first.QuadPart);
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_LE(now.wMilliseconds, 999);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

using Environment = ScratchFolderTest;

// A buffer that is large enough gets the value, and the result is its length without the null. One
// that is too small stays untouched, and the result is the size needed with the null. For "abc",
// size 3 gives 4 and size 4 gives 3.
TEST_F(Environment, GetEnvironmentVariableFollowsTheBufferRules) {
    ASSERT_TRUE(SetEnvironmentVariableA("VOREL_TEST_VAR", "abc"));
    struct Case {
        DWORD size;
        DWORD result;
        const char* buffer;  // what the buffer holds afterwards
    };
    const Case cases[] = {
        {0, 4, "zzzzzzz"}, {1, 4, "zzzzzzz"}, {3, 4, "zzzzzzz"}, {4, 3, "abc"}, {8, 3, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[8] = "zzzzzzz";
        EXPECT_EQ(GetEnvironmentVariableA("VOREL_TEST_VAR", buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.buffer);
    }
    EXPECT_EQ(GetEnvironmentVariableA("VOREL_TEST_VAR", nullptr, 0), 4u);

    ASSERT_TRUE(SetEnvironmentVariableA("VOREL_TEST_VAR", ""));
    char buffer[8] = "zzzzzzz";
    // Plants a different error first, so the check proves that the call resets it. A result of 0
    // means either an empty or a missing variable, and only the last error tells them apart.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetEnvironmentVariableA("VOREL_TEST_VAR", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // set but empty
    EXPECT_STREQ(buffer, "");

    // A null value deletes the variable, and getenv sees the deletion as well.
    ASSERT_TRUE(SetEnvironmentVariableA("VOREL_TEST_VAR", nullptr));
    EXPECT_EQ(GetEnvironmentVariableA("VOREL_TEST_VAR", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(getenv("VOREL_TEST_VAR"), nullptr);

    // An equals sign separates name and value in the environment, so a name may not contain one.
    EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
    EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The first variable that is set wins. A slash is added unless the path already ends in a slash or
// a backslash.
TEST_F(Environment, TempPathTakesTmpThenTempThenUserprofileThenTmp) {
    struct Case {
        const char* tmp;
        const char* temp;
        const char* userprofile;
        const char* expected;
    };
    const Case cases[] = {
        {"/t/a", "/t/b", "/t/c", "/t/a/"},
        {nullptr, "/t/b/", "/t/c", "/t/b/"},
        {nullptr, nullptr, "/t/c", "/t/c/"},
        {nullptr, nullptr, nullptr, "/tmp/"},
        {"/t/win\\", nullptr, nullptr, "/t/win\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Null removes a variable, so each row sets up its full state and nothing carries over
        // from the row before.
        SetEnvironmentVariableA("TMP", c.tmp);
        SetEnvironmentVariableA("TEMP", c.temp);
        SetEnvironmentVariableA("USERPROFILE", c.userprofile);
        char buffer[MAX_PATH] = {};
        EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), std::strlen(c.expected));
        EXPECT_STREQ(buffer, c.expected);
    }

    // A relative TMP comes back as a full path, as Windows makes it.
    SetEnvironmentVariableA("TMP", "relative");
    char here[MAX_PATH] = {};
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    char buffer[2 * MAX_PATH] = {};
    GetTempPathA(sizeof buffer, buffer);
    // When the current folder is the root it already ends in a slash, and adding another would
    // double it.
    EXPECT_EQ(std::string(buffer), std::string(here) + (std::string(here) == "/" ? "" : "/") + "relative/");
}

TEST_F(Environment, TempPathReportsTheSizeItNeeds) {
    SetEnvironmentVariableA("TMP", "/x/abc");  // "/x/abc/" is 7 characters
    char buffer[16] = "untouched";
    // A buffer of 7 lacks room for the null, so the result is 8 and the buffer is left alone. With
    // 8 the path fits, and the result is its length, 7.
    EXPECT_EQ(GetTempPathA(7, buffer), 8u);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(GetTempPathA(0, nullptr), 8u);
    EXPECT_EQ(GetTempPathA(8, buffer), 7u);
    EXPECT_STREQ(buffer, "/x/abc/");
}

}  // namespace
