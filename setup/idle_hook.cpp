// One idle tick of the layer setup: the gates, then the queued work in order.
#include "platform/suite_handler.h"
#include "setup/auto_setup.h"
#include "setup/request_queues.h"
#include "shapes/text_format_probe.h"
#include "shell/process_flags.h"
#include "shell/srw_guard.h"

namespace {

void RunTick() {
    // After the request steps, before the select request and the queue drain.
    ProbeTextFormat();
    AutoSetupQueue snapshot{};
    const SPBasicSuite* basic = nullptr;
    {
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        snapshot = g_glassRequests.autoSetup;
        g_glassRequests.autoSetup.count = 0;
        basic = g_glassRequests.basicSuite;
    }
    if (basic == nullptr) return;  // nothing to reach the host with: the snapshot is dropped
    if (snapshot.count > 0) DrainAutoSetupQueue(basic, snapshot);
}

}  // namespace

A_Err LayerSetupIdleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long*) {
    if (g_shuttingDown.load() != 0) return 0;
    // Every tick that follows a smart render is left alone, so project edits
    // never interleave with a frame the host is still producing.
    if (g_renderSinceIdle.exchange(0) != 0) return 0;
    try {
        RunTick();
    } catch (...) {
        // A host suite that went missing ends the tick; the hook itself never fails.
    }
    return 0;
}
