// Fibers: a converted thread and fibers that switch back and forth keep their
// own stacks, registers and data; the conversions and deletions that Windows
// refuses are refused here too.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

struct PingPong {
    LPVOID main = nullptr;
    LPVOID other = nullptr;
    std::vector<std::string> trace;
};

// Each fiber keeps a local value and a float across switches: its stack and
// its registers are its own.
void Player(LPVOID parameter) {
    auto* game = static_cast<PingPong*>(GetFiberData());
    EXPECT_EQ(parameter, game);
    const std::string name = "fiber";
    double angle = 0.25;
    for (int round = 0; round < 3; ++round) {
        game->trace.push_back(name + std::to_string(round) + (std::sin(angle) > 0.2 ? "+" : "-"));
        angle += 1.0;
        SwitchToFiber(round % 2 == 0 ? game->main : game->other);
    }
    for (;;) SwitchToFiber(game->main);
}

TEST(Fibers, SwitchBackAndForthWithTheirOwnStacks) {
    PingPong game;
    EXPECT_EQ(GetCurrentFiber(), nullptr);
    game.main = ConvertThreadToFiber(&game);
    ASSERT_NE(game.main, nullptr);
    EXPECT_EQ(GetCurrentFiber(), game.main);
    EXPECT_EQ(GetFiberData(), &game);
    SetLastError(0);
    EXPECT_EQ(ConvertThreadToFiber(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_FIBER);

    // Both fibers take the game as their data through the parameter.
    LPVOID first = CreateFiber(64 * 1024, [](LPVOID p) { Player(p); }, &game);
    LPVOID second = CreateFiber(0, [](LPVOID p) { Player(p); }, &game);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    game.other = second;
    SwitchToFiber(first);   // first plays round 0 and comes back
    SwitchToFiber(first);   // round 1 hands over to second, whose round 0 comes back
    SwitchToFiber(first);   // round 2 comes back
    EXPECT_EQ(game.trace, (std::vector<std::string>{"fiber0+", "fiber1+", "fiber0+", "fiber2+"}));
    EXPECT_EQ(GetCurrentFiber(), game.main);

    DeleteFiber(game.main);  // the running fiber: refused
    EXPECT_EQ(GetCurrentFiber(), game.main);
    DeleteFiber(first);
    DeleteFiber(second);
    EXPECT_TRUE(ConvertFiberToThread());
    EXPECT_EQ(GetCurrentFiber(), nullptr);
    SetLastError(0);
    EXPECT_FALSE(ConvertFiberToThread());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_THREAD);
    EXPECT_EQ(CreateFiber(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
