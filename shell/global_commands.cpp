#include "shell/global_commands.h"

#include "fields/field_alloc.h"
#include "fields/field_cache.h"
#include "fields/parallel_range.h"
#include "gpu/dx12/dx_device.h"
#include "render/thread_world_cache.h"
#include "setup/request_queues.h"
#include "shell/effect_flags.h"
#include "shell/process_flags.h"
#include "shell/version.h"

std::atomic<uint8_t> g_shuttingDown{0};
std::atomic<int32_t> g_renderSinceIdle{0};

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
    // The host's message uses a carriage return as its line break.
    PF_SPRINTF(out_data->return_msg,
               "Vorel v%d.%d.%d (build %d)\r\rGlass that bends, tints and lights the image "
               "behind a layer's shape.",
               kVersionMajor, kVersionMinor, kVersionPatch, kBuildNumber);
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_OutData* out_data) {
    StartAfreshAfterSetdown();
    out_data->my_version = kVersionWord;
    out_data->out_flags = kMainOutFlags;
    out_data->out_flags2 = kMainOutFlags2;
    return PF_Err_NONE;
}

PF_Err GlobalSetdown() {
    g_shuttingDown.store(1);
    DropQueuedAutoSetups();
    // The calling thread's cached worlds; other threads keep theirs until they
    // end. The queue lock was released above, so it is never held together
    // with the field cache's lock taken next.
    ReleaseThreadCachedWorld();
    ReleaseWarpCache();
    FieldCacheReleaseAll();
    ParallelRangeShutdown();
    FieldPoolRelease();
    // The emulation's objects live on the host's device, which outlives this
    // library: they go back before the library is unloaded.
    DxShutdown();
    return PF_Err_NONE;
}

PF_Err QueryDynamicFlags(PF_OutData* out_data) {
    // Frames vary only with parameters and layer inputs.
    out_data->out_flags &= ~PF_OutFlag_NON_PARAM_VARY;
    return PF_Err_NONE;
}
