// The request record of the deferred layer setup and the idle hook's gates.
// Each test runs in its own process: the record is process-wide.
#include <gtest/gtest.h>

#include "host/host.h"
#include "setup/request_queues.h"
#include "shell/dispatch.h"
#include "shell/process_flags.h"

namespace {

// Drives the process-wide request record g_glassRequests and checks what ends up in it. Requests
// enter through EffectMainDispatch or directly through QueueAutoSetup, and the idle hook, run by
// host.Tick, takes them out again unless a render or a shutdown holds it back. The fixture gives
// each test a fresh host and composition but resets neither the record nor the flags, so later
// steps of a test build on what earlier ones left there.
class RequestQueueTest : public ::testing::Test {
protected:
    void SetUp() override { comp = host.project.AddComp("Comp 1"); }

    // An effect instance on a fresh layer, and its in_data.
    PF_InData OnNewLayer(AEGP_LayerFlags flags = AEGP_LayerFlag_VIDEO_ACTIVE) {
        // Layer ids count up from 1 in the order of these calls; the tests compare queue entries
        // with them.
        vhost::Layer* layer = host.project.AddLayer(comp, "Layer", flags);
        return host.MakeInData(host.AddInstance(1, layer));
    }
    const AutoSetupQueue& Queue() const { return g_glassRequests.autoSetup; }

    vhost::Host host;
    vhost::Comp* comp = nullptr;
};

TEST_F(RequestQueueTest, SequenceSetupQueuesOnlyForTheAdjustmentEffect) {
    PF_InData in = OnNewLayer();
    PF_OutData out{};
    EXPECT_EQ(EffectMainDispatch(PF_Cmd_SEQUENCE_SETUP, &in, &out, nullptr, nullptr, nullptr,
                                 EffectMainMode_Main),
              0);
    EXPECT_EQ(Queue().count, 0);
    // The same in_data goes in again, so the mode alone decides that this call queues.
    EXPECT_EQ(EffectMainDispatch(PF_Cmd_SEQUENCE_SETUP, &in, &out, nullptr, nullptr, nullptr,
                                 EffectMainMode_Adjustment),
              0);
    ASSERT_EQ(Queue().count, 1);
    EXPECT_EQ(Queue().entries[0].layerId, 1);
    EXPECT_EQ(Queue().entries[0].compItemId, comp->itemId);
    EXPECT_EQ(g_glassRequests.basicSuite, host.BasicSuite());
    EXPECT_EQ(g_glassRequests.hookRegistered, 1);
}

TEST_F(RequestQueueTest, ALayerIsQueuedOnceAndTheThirtyThirdIsDropped) {
    PF_InData first = OnNewLayer();
    QueueAutoSetup(&first);
    QueueAutoSetup(&first);
    EXPECT_EQ(Queue().count, 1);
    // Ids 2 to 33 follow layer 1. The entries must still read 1, 2, 3 and so on, so the late layer
    // is dropped and does not push out an older one.
    for (int i = 0; i < 32; ++i) {
        PF_InData in = OnNewLayer();
        QueueAutoSetup(&in);
    }
    ASSERT_EQ(Queue().count, kAutoSetupCapacity);
    for (int i = 0; i < kAutoSetupCapacity; ++i) EXPECT_EQ(Queue().entries[i].layerId, i + 1);
    EXPECT_EQ(host.IdleHookCount(), 1u);
}

TEST_F(RequestQueueTest, NothingIsQueuedForAdjustmentLayersAfterShutdownOrOnHostFailure) {
    PF_InData adjustment = OnNewLayer(AEGP_LayerFlag_ADJUSTMENT_LAYER);
    QueueAutoSetup(&adjustment);
    EXPECT_EQ(Queue().count, 0);

    PF_InData plain = OnNewLayer();
    host.FailCall("AEGP_GetLayerID");
    QueueAutoSetup(&plain);
    EXPECT_EQ(Queue().count, 0);
    // Cleared so that the cases below are refused for their own reason and not because of the
    // failed call.
    host.ClearFailures();

    PF_InData noBasic = plain;
    noBasic.pica_basicP = nullptr;
    QueueAutoSetup(&noBasic);
    QueueAutoSetup(nullptr);
    EXPECT_EQ(Queue().count, 0);

    g_shuttingDown.store(1);
    // Nothing else about this layer stands in the way by now, so only the shutdown flag can turn
    // it away.
    QueueAutoSetup(&plain);
    EXPECT_EQ(Queue().count, 0);
    EXPECT_EQ(host.SuitesHeld(), 0);
}

TEST_F(RequestQueueTest, AFailedHookRegistrationIsTriedAgainByTheNextRequest) {
    host.FailCall("AEGP_RegisterIdleHook");
    PF_InData a = OnNewLayer();
    QueueAutoSetup(&a);
    // The request is kept although the hook could not be registered; the next request then brings
    // the hook.
    EXPECT_EQ(Queue().count, 1);
    EXPECT_EQ(g_glassRequests.hookRegistered, 0);
    host.ClearFailures();
    PF_InData b = OnNewLayer();
    QueueAutoSetup(&b);
    EXPECT_EQ(g_glassRequests.hookRegistered, 1);
    EnsureIdleHookRegistered(&b, 100);
    EXPECT_EQ(host.IdleHookCount(), 1u);
}

TEST_F(RequestQueueTest, TheTickAfterASmartRenderDoesNothing) {
    PF_InData in = OnNewLayer();
    QueueAutoSetup(&in);
    PF_OutData out{};
    EffectMainDispatch(PF_Cmd_SMART_RENDER, &in, &out, nullptr, nullptr, nullptr,
                       EffectMainMode_Adjustment);
    // This tick only uses up the mark the render left; the one after it drains the queue.
    host.Tick(1);
    EXPECT_EQ(Queue().count, 1);
    EXPECT_EQ(g_renderSinceIdle.load(), 0);
    host.Tick(1);
    EXPECT_EQ(Queue().count, 0);
}

TEST_F(RequestQueueTest, GlobalSetdownEmptiesTheQueueAndStopsTheHook) {
    PF_InData in = OnNewLayer();
    QueueAutoSetup(&in);
    PF_OutData out{};
    EXPECT_EQ(EffectMainDispatch(PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr,
                                 EffectMainMode_Main),
              0);
    EXPECT_EQ(Queue().count, 0);
    EXPECT_EQ(g_shuttingDown.load(), 1);
    // The queue would not be touched by the hook any more either.
    g_glassRequests.autoSetup.count = 1;
    host.Tick(2);
    EXPECT_EQ(Queue().count, 1);
}

TEST_F(RequestQueueTest, WatchedListKeepsPairsOnceAndFillsHoles) {
    WatchLayer(1, 10);
    WatchLayer(1, 10);
    EXPECT_EQ(g_glassRequests.watched.count, 1);
    // Entry i holds layer 10 + i, so the last entry, which (2, 99) overwrites, is layer 10 +
    // kWatchedCapacity - 1, and layer 15 sits at index 5.
    for (int i = 1; i < kWatchedCapacity; ++i) WatchLayer(1, 10 + i);
    WatchLayer(2, 99);  // full: replaces entry 31
    EXPECT_EQ(g_glassRequests.watched.count, kWatchedCapacity);
    EXPECT_TRUE(IsWatchedLayer(2, 99));
    EXPECT_FALSE(IsWatchedLayer(1, 10 + kWatchedCapacity - 1));

    UnwatchLayer(1, 15);  // the last entry moves into its place
    EXPECT_EQ(g_glassRequests.watched.count, kWatchedCapacity - 1);
    EXPECT_EQ(g_glassRequests.watched.entries[5].layerId, 99);
    // Removing a pair that is not listed must not shorten the list.
    UnwatchLayer(7, 7);
    EXPECT_EQ(g_glassRequests.watched.count, kWatchedCapacity - 1);
}

}  // namespace
