// The command dispatch of the two glass effects, through the exported entry points.
#include <cstring>

#include "plugin_fixture.h"

namespace {

using EntryPointTest = PluginTest;

// The 0xA5 fill covers padding as well as fields, so two copies can be compared with memcmp. A
// handler that writes zeros shows up too, which a zeroed seed would hide.
PF_OutData Pattern() {
    PF_OutData out;
    std::memset(&out, 0xA5, sizeof out);
    return out;
}

TEST_F(EntryPointTest, SelectorsWithoutHandlerAnswerZeroAndTouchNothing) {
    // Every selector outside the table, and past its end.
    const int unknown[] = {2, 7, 9, 10, 12, 15, 16, 17, 19, 20, 21, 22, 25, 26, 27, 28, 29, 30,
                           34, 35, 100, 1000, -1};
    for (int effect : {main, adj}) {
        for (int sel : unknown) {
            const PF_OutData seed = Pattern();
            const vhost::CommandResult r =
                host.Send(effect, static_cast<PF_Cmd>(sel), nullptr, nullptr, &seed);
            EXPECT_EQ(r.err, 0) << "selector " << sel;
            EXPECT_EQ(std::memcmp(&r.out, &seed, sizeof seed), 0) << "selector " << sel;
        }
    }
}

TEST_F(EntryPointTest, GlobalSetupReportsWhatThePropertyListsSay) {
    for (int effect : {main, adj, link}) {
        const PF_OutData seed = Pattern();
        const vhost::CommandResult r =
            host.Send(effect, PF_Cmd_GLOBAL_SETUP, nullptr, nullptr, &seed);
        const vhost::EffectInfo& info = host.Effects()[static_cast<size_t>(effect)];
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.out.my_version, info.version);
        EXPECT_EQ(static_cast<uint32_t>(r.out.out_flags), info.outFlags);
        EXPECT_EQ(static_cast<uint32_t>(r.out.out_flags2), info.outFlags2);
        // Exactly three fields are written.
        PF_OutData rest = r.out;
        // Putting the seed's values back into the three expected fields leaves memcmp to find a
        // write anywhere else in the struct.
        rest.my_version = seed.my_version;
        rest.out_flags = seed.out_flags;
        rest.out_flags2 = seed.out_flags2;
        EXPECT_EQ(std::memcmp(&rest, &seed, sizeof seed), 0);
    }
    // The version and build in the About text add up to this number: (1 << 19) + (6 << 11) + 1631
    // = 524288 + 12288 + 1631 = 538207, or 0x8365F.
    EXPECT_EQ(host.Effects()[static_cast<size_t>(main)].version, 0x0008365Fu);
}

TEST_F(EntryPointTest, QueryDynamicFlagsClearsOnlyNonParamVary) {
    PF_OutData seed{};
    // Bit 0x4 is set in the seed so that its removal can be seen: 0x06000404 becomes 0x06000400,
    // and the second flag word comes back as it went in.
    seed.out_flags = 0x06000404;
    seed.out_flags2 = 0x3A201401;
    const vhost::CommandResult r = host.Send(main, PF_Cmd_QUERY_DYNAMIC_FLAGS, nullptr, nullptr, &seed);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out.out_flags, 0x06000400);
    EXPECT_EQ(r.out.out_flags2, 0x3A201401);
}

TEST_F(EntryPointTest, AboutTextNamesVersionAndBuild) {
    for (int effect : {main, adj}) {
        const vhost::CommandResult r = host.Send(effect, PF_Cmd_ABOUT);
        EXPECT_EQ(r.err, 0);
        const std::string text = r.out.return_msg;
        // rfind with position 0 can match only at the start, so this is a prefix test. The next
        // check asks for more text behind the prefix.
        EXPECT_EQ(text.rfind("Vorel v1.0.6 (build 1631)\r\r", 0), 0u) << text;
        EXPECT_GT(text.size(), std::strlen("Vorel v1.0.6 (build 1631)\r\r"));
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

TEST_F(EntryPointTest, AdjustmentSequenceSetupQueuesAutomaticSetupMainDoesNot) {
    // The main effect goes first, while no sequence setup of the adjustment effect has left a call
    // or an idle hook that would spoil the negative checks.
    vhost::EffectInstance* onMain = host.AddInstance(main, shape);
    EXPECT_EQ(host.Send(main, PF_Cmd_SEQUENCE_SETUP, onMain).err, 0);
    EXPECT_FALSE(host.Called("AEGP_GetEffectLayer"));
    EXPECT_EQ(host.IdleHookCount(), 0u);

    vhost::EffectInstance* onAdj = host.AddInstance(adj, shape);
    EXPECT_EQ(host.Send(adj, PF_Cmd_SEQUENCE_SETUP, onAdj).err, 0);
    EXPECT_TRUE(host.Called("AEGP_RegisterWithAEGP"));
    EXPECT_EQ(host.IdleHookCount(), 1u);
    // Resetup never queues.
    host.ClearCalls();
    EXPECT_EQ(host.Send(adj, PF_Cmd_SEQUENCE_RESETUP, onAdj).err, 0);
    EXPECT_FALSE(host.Called("AEGP_GetEffectLayer"));
    EXPECT_EQ(host.SuitesHeld(), 0);
}

TEST_F(EntryPointTest, NothingIsQueuedAfterGlobalSetdown) {
    // Setdown comes before the calls are cleared, so only what the later sequence setup does is
    // judged. That setup still answers 0.
    EXPECT_EQ(host.Send(adj, PF_Cmd_GLOBAL_SETDOWN).err, 0);
    host.ClearCalls();
    vhost::EffectInstance* onAdj = host.AddInstance(adj, shape);
    EXPECT_EQ(host.Send(adj, PF_Cmd_SEQUENCE_SETUP, onAdj).err, 0);
    EXPECT_FALSE(host.Called("AEGP_GetEffectLayer"));
    EXPECT_EQ(host.IdleHookCount(), 0u);
}

TEST_F(EntryPointTest, MissingSuiteEndsTheCommandWithTheHandlersCode) {
    host.Withhold("AEGP Layer Suite", 15);
    vhost::EffectInstance* onAdj = host.AddInstance(adj, shape);
    EXPECT_EQ(host.Send(adj, PF_Cmd_SEQUENCE_SETUP, onAdj).err, PF_Err_BAD_CALLBACK_PARAM);
    // Suites acquired before the missing one must be given back on the failing path, and no idle
    // hook may stay behind.
    EXPECT_EQ(host.SuitesHeld(), 0);
    EXPECT_EQ(host.IdleHookCount(), 0u);
}

}  // namespace
