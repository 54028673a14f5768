// Sequence data from setup to setdown, and the repair request setdown leaves
// for the idle hook. Each test runs in its own process.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "setup/request_queues.h"
#include "shell/dispatch.h"
#include "shell/process_flags.h"
#include "shell/sequence_data.h"

namespace {

// Sends sequence commands for one effect instance through EffectMainDispatch and follows its data
// handle from command to command. Between setup and setdown the tests write marks and ids into the
// record, then look at the repair request that setdown leaves in g_glassRequests, at the live
// handles and at the hook count. Record() reads through the handle, so it needs a successful setup
// first.
class SequenceDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        comp = host.project.AddComp("Comp 1");
        layer = host.project.AddLayer(comp, "Shape", AEGP_LayerFlag_VIDEO_ACTIVE);
        instance = host.AddInstance(0, layer);
    }
    PF_Err Send(PF_Cmd cmd, EffectMainMode mode = EffectMainMode_Main) {
        PF_InData in = host.MakeInData(instance);
        PF_OutData out{};
        // Starts from the current handle, so a command that leaves out.sequence_data alone keeps
        // it. The result is stored back in the instance below; otherwise the next command would
        // work with a stale handle.
        out.sequence_data = in.sequence_data;
        const PF_Err err = EffectMainDispatch(cmd, &in, &out, nullptr, nullptr, nullptr, mode);
        instance->sequenceData = out.sequence_data;
        return err;
    }
    SequenceData* Record() { return static_cast<SequenceData*>(*instance->sequenceData); }

    vhost::Host host;
    vhost::Comp* comp = nullptr;
    vhost::Layer* layer = nullptr;
    vhost::EffectInstance* instance = nullptr;
};

TEST_F(SequenceDataTest, SetupMakesAZeroedRecordAndSetdownDisposesIt) {
    const size_t before = host.LiveHandles();
    ASSERT_EQ(Send(PF_Cmd_SEQUENCE_SETUP), 0);
    ASSERT_NE(instance->sequenceData, nullptr);
    EXPECT_EQ(host.HandleSize(instance->sequenceData), kSequenceDataBytes);
    const auto* bytes = static_cast<const uint8_t*>(*instance->sequenceData);
    for (uint64_t i = 0; i < kSequenceDataBytes; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(Send(PF_Cmd_SEQUENCE_SETDOWN), 0);
    EXPECT_EQ(instance->sequenceData, nullptr);
    EXPECT_EQ(host.LiveHandles(), before);
    // A zeroed record has no mark and the layer is not watched, so there is nothing to repair.
    EXPECT_EQ(g_glassRequests.setdown.pending, 0);
    // Setdown without sequence data only answers 0.
    EXPECT_EQ(Send(PF_Cmd_SEQUENCE_SETDOWN), 0);
}

TEST_F(SequenceDataTest, AFailingLockAtSetupGivesFourAndLeavesNoHandle) {
    const size_t before = host.LiveHandles();
    host.FailNextLocks(1);
    // Adjustment mode is the one that queues a layer at setup; in main mode the empty queue
    // checked below would prove nothing.
    EXPECT_EQ(Send(PF_Cmd_SEQUENCE_SETUP, EffectMainMode_Adjustment), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(instance->sequenceData, nullptr);
    EXPECT_EQ(host.LiveHandles(), before);
    EXPECT_EQ(g_glassRequests.autoSetup.count, 0);  // no queue after a failed setup
}

// One row: whether the layer is watched, what the record holds at setdown, and the request
// expected from that. The expected ids are 0 where no request is stored.
struct RepairCase {
    const char* what;
    bool listed;
    int32_t poolMark, hostItemId, hostLayerId;
    bool expectRequest;
    int32_t expectItem, expectLayer;
};

TEST_F(SequenceDataTest, SetdownStoresTheRepairTargetItFinds) {
    // A watched layer gives its own ids, 1 and 1, even with zeros in the record. Otherwise the ids
    // come from the record, and only with a mark and a layer id: 7 and 9 pass, 7 and 0 do not.
    const RepairCase cases[] = {
        {"listed pair", true, 0, 0, 0, true, 1, 1},
        {"one-layer mark with ids", false, 1, 7, 9, true, 7, 9},
        {"mark without a layer id", false, 1, 7, 0, false, 0, 0},
        {"no mark, not listed", false, 0, 7, 9, false, 0, 0},
    };
    for (const RepairCase& c : cases) {
        // Cleared for each row, or the request of the second row would still be pending in the
        // third.
        g_glassRequests.setdown = {};
        g_glassRequests.watched = {};
        if (c.listed) WatchLayer(comp->itemId, layer->id);
        ASSERT_EQ(Send(PF_Cmd_SEQUENCE_SETUP), 0);
        Record()->poolMark = c.poolMark;
        Record()->hostItemId = c.hostItemId;
        Record()->hostLayerId = c.hostLayerId;
        ASSERT_EQ(Send(PF_Cmd_SEQUENCE_SETDOWN), 0);
        EXPECT_EQ(g_glassRequests.setdown.pending, c.expectRequest ? 1 : 0) << c.what;
        EXPECT_EQ(g_glassRequests.setdown.compItemId, c.expectItem) << c.what;
        EXPECT_EQ(g_glassRequests.setdown.layerId, c.expectLayer) << c.what;
    }
    EXPECT_EQ(host.IdleHookCount(), 1u);
    EXPECT_EQ(host.SuitesHeld(), 0);
}

TEST_F(SequenceDataTest, ResetupAndShutdownStoreNoRepair) {
    ASSERT_EQ(Send(PF_Cmd_SEQUENCE_SETUP), 0);
    Record()->poolMark = 1;
    Record()->hostItemId = 3;
    Record()->hostLayerId = 4;
    const size_t before = host.LiveHandles();
    ASSERT_EQ(Send(PF_Cmd_SEQUENCE_RESETUP), 0);
    EXPECT_EQ(g_glassRequests.setdown.pending, 0);
    EXPECT_EQ(host.LiveHandles(), before);  // the old record went, a fresh one came
    EXPECT_EQ(Record()->poolMark, 0);

    // The resetup replaced the marked record, so the marks are written again; now only the
    // shutdown flag can prevent a request.
    Record()->poolMark = 1;
    Record()->hostItemId = 3;
    Record()->hostLayerId = 4;
    g_shuttingDown.store(1);
    ASSERT_EQ(Send(PF_Cmd_SEQUENCE_SETDOWN), 0);
    EXPECT_EQ(g_glassRequests.setdown.pending, 0);
    EXPECT_EQ(instance->sequenceData, nullptr);
    EXPECT_EQ(host.IdleHookCount(), 0u);
}

TEST_F(SequenceDataTest, AMissingSuiteAtSetdownStillDisposesTheHandle) {
    ASSERT_EQ(Send(PF_Cmd_SEQUENCE_SETUP), 0);
    const size_t before = host.LiveHandles();
    // Withheld after setup, so only setdown meets the missing suite.
    host.Withhold("AEGP Layer Suite", 15);
    EXPECT_EQ(Send(PF_Cmd_SEQUENCE_SETDOWN), 0);
    EXPECT_EQ(host.LiveHandles(), before - 1);
    EXPECT_EQ(host.SuitesHeld(), 0);
}

TEST_F(SequenceDataTest, AFailedHookRegistrationIsTriedAgainAtTheNextSetdown) {
    host.FailCall("AEGP_RegisterIdleHook");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Send(PF_Cmd_SEQUENCE_SETUP), 0);
        Record()->poolMark = 1;
        Record()->hostItemId = 3;
        Record()->hostLayerId = 4;
        ASSERT_EQ(Send(PF_Cmd_SEQUENCE_SETDOWN), 0);
        EXPECT_EQ(g_glassRequests.setdown.pending, 1);
        // The request is pending after the first round without a hook. The failure is cleared at
        // the end of that round, and the second setdown registers the hook.
        EXPECT_EQ(host.IdleHookCount(), round == 0 ? 0u : 1u);
        host.ClearFailures();
    }
}

}  // namespace
