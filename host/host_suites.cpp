// Suite tables of the simulated host. Every AEGP call is recorded, can be made
// to fail by name, and answers from the host's project.
#include "host/host_suites.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/host_calls.h"
#include "host/host_edits.h"
#include "host/host_item_render.h"
#include "host/host_iterate.h"
#include "host/host_property_streams.h"
#include "host/host_render.h"
#include "host/host_streams.h"
#include "host/host_text_layers.h"
#include "host/host_world_formats.h"
#include "host/host_worlds.h"
#include "platform/aegp_api.h"
#include "platform/pf_suites.h"

namespace vhost {
namespace {

// ---- Basic suite ----------------------------------------------------------------

SPErr BasicAcquire(const char* name, int32_t version, const void** suite) {
    // Both pointers are checked before the lookup because the next line writes through suite
    // whatever the result. An unknown name or version therefore reaches the caller as an error
    // code together with a null pointer.
    if (name == nullptr || suite == nullptr) return A_Err_PARAMETER;
    *suite = H().AcquireSuite(name, version);
    return *suite != nullptr ? 0 : A_Err_MISSING_SUITE;
}
SPErr BasicRelease(const char*, int32_t) {
    // The name and version are dropped, so the host is told only that some suite was released, not
    // which one.
    H().ReleaseSuite();
    return 0;
}
// Turns strcmp's zero for a match into 1, and a difference into 0. Both strings must be non-null.
int32_t BasicIsEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 1 : 0; }
SPErr BasicAllocate(size_t size, void** block) {
    *block = std::malloc(size == 0 ? 1 : size);
    // A request for zero bytes was raised to one above, since malloc(0) may return null and would
    // then be reported here as out of memory.
    return *block != nullptr ? 0 : PF_Err_OUT_OF_MEMORY;
}
// Takes blocks from BasicAllocate or BasicReallocate, which share the C heap. A null block is
// fine, as free ignores it.
SPErr BasicFree(void* block) {
    std::free(block);
    return 0;
}
SPErr BasicReallocate(void* block, size_t size, void** out) {
    // Size zero becomes one because realloc with zero may free the block and return null. When
    // realloc fails, the old block stays valid and still belongs to the caller, and out is left
    // unwritten.
    void* p = std::realloc(block, size == 0 ? 1 : size);
    if (p == nullptr) return PF_Err_OUT_OF_MEMORY;
    *out = p;
    return 0;
}
SPErr BasicUndefined() { return A_Err_GENERIC; }

// The tables here are filled by position, so each function must stand in the order of the struct's
// members. Two neighbours with the same signature could be swapped without a compile error.
const SPBasicSuite kBasic = {BasicAcquire,  BasicRelease,    BasicIsEqual, BasicAllocate,
                             BasicFree,     BasicReallocate, BasicUndefined};

// ---- PF Handle Suite 2 --------------------------------------------------------------

PF_Handle HsNew(uint64_t size) { return H().NewHandle(size); }
void* HsLock(PF_Handle h) { return H().LockHandle(h); }
void HsUnlock(PF_Handle h) { H().UnlockHandle(h); }
void HsDispose(PF_Handle h) { H().DisposeHandle(h); }
uint64_t HsSize(PF_Handle h) { return H().HandleSize(h); }
// Refuses every resize and leaves the handle as it was, so a plug-in that needs more room has to
// take its failure path or allocate a new handle.
PF_Err HsResize(uint64_t, PF_Handle*) { return PF_Err_OUT_OF_MEMORY; }
const PF_HandleSuite2 kHandleSuite = {HsNew, HsLock, HsUnlock, HsDispose, HsSize, HsResize};

// ---- PF GPU Device Suite 1 ------------------------------------------------------------

PF_Err GdCount(PF_ProgPtr, A_u_long* count) {
    // The count comes from probing indices upwards until the host returns null. With devices at 0
    // and 1, the probe of 2 fails and n is 2. This relies on device indices running from 0 without
    // gaps.
    A_u_long n = 0;
    while (H().FindGpuDevice(n) != nullptr) ++n;
    *count = n;
    return 0;
}
PF_Err GdInfo(PF_ProgPtr, A_u_long index, PF_GPUDeviceInfo* info) {
    const GpuDevice* d = H().FindGpuDevice(index);
    // Nothing is written to info on failure. On success the whole struct is cleared first, so
    // members not assigned below read as zero.
    if (d == nullptr || info == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *info = PF_GPUDeviceInfo{};
    info->device_framework = d->framework;
    info->compatibleB = 1;
    info->devicePV = d->device;
    info->contextPV = d->context;
    info->command_queuePV = d->queue;
    return 0;
}
// Fills two slots of the table that share this signature. It reports success for any index and
// changes nothing.
PF_Err GdNone(PF_ProgPtr, A_u_long) { return 0; }
// Device memory is always refused, with the output set to null so that a caller ignoring the error
// doesn't keep a stale pointer. GdFree therefore has nothing to release.
PF_Err GdAlloc(PF_ProgPtr, A_u_long, size_t, void** memory) {
    *memory = nullptr;
    return PF_Err_OUT_OF_MEMORY;
}
PF_Err GdFree(PF_ProgPtr, A_u_long, void*) { return 0; }
// A GPU world's header carries a token of the host's; its pixels live in the
// device buffer the host's books give for it. A world the host holds in its
// own memory (a GPU frame offered without a device) is its own data.
PF_Err GdWorldData(PF_ProgPtr, PF_EffectWorld* world, void** pixels) {
    // pixels is tested before world so that the output can be nulled first; a null world then
    // returns an error and a null pointer.
    if (pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *pixels = nullptr;
    if (world == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const WorldDeviceBuffer buffer = WorldPixelsDevice(world->data);
    *pixels = buffer.pointer != 0 ? reinterpret_cast<void*>(buffer.pointer) : world->data;
    return 0;
}
// The size is full rows times height, including any padding in rowbytes. Both factors are widened
// before multiplying: 65536 bytes by 32768 rows is 2147483648, one more than a signed 32-bit
// integer holds. A null world gives 0 and still succeeds.
PF_Err GdWorldSize(PF_ProgPtr, PF_EffectWorld* world, size_t* size) {
    *size = world != nullptr ? static_cast<size_t>(world->rowbytes) * static_cast<size_t>(world->height) : 0;
    return 0;
}
// A null world yields index 0 with success, the same answer as for a world on device 0.
PF_Err GdWorldDevice(PF_ProgPtr, PF_EffectWorld* world, A_u_long* index) {
    *index = world != nullptr ? WorldPixelsDevice(world->data).device : 0;
    return 0;
}
const PF_GPUDeviceSuite1 kGpuDeviceSuite = {GdCount, GdInfo,      GdNone,        GdNone,
                                            GdAlloc, GdFree,      GdWorldData,   GdWorldSize,
                                            GdWorldDevice};

// ---- PF Param Utils Suite 3 -----------------------------------------------------------

PF_Err PuUpdateUi(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
    if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    H().UpdateParamUi(ref, index, *def);
    return 0;
}
const PF_ParamUtilsSuite3 kParamUtilsSuite = {PuUpdateUi};

// ---- AEGP Utility Suite 13 -------------------------------------------------------------

A_Err UtReportInfo(AEGP_PluginID, const char* info) {
    // Recorded with its text rather than through Enter, so the log shows the message. A null text
    // is logged as an empty one, and the call always succeeds.
    H().Record(std::string("AEGP_ReportInfo ") + (info != nullptr ? info : ""));
    return 0;
}
A_Err UtStartUndo(const char* name) {
    // The record is made before the checks, so a refused or null-named call still shows up in the
    // log. Because the name is logged with the call, the failure test is made separately, on the
    // bare call name.
    H().Record(std::string("AEGP_StartUndoGroup ") + (name != nullptr ? name : ""));
    if (H().ShouldFail("AEGP_StartUndoGroup") || name == nullptr) return A_Err_GENERIC;
    H().StartUndoGroup(name);
    return 0;
}
A_Err UtEndUndo() {
    if (Enter("AEGP_EndUndoGroup")) return A_Err_GENERIC;
    // A false result from the host, meaning the group could not be ended, becomes an error for the
    // plug-in.
    return H().EndUndoGroup() ? 0 : A_Err_GENERIC;
}
A_Err UtRegister(AEGP_GlobalRefcon, const char* name, AEGP_PluginID* id) {
    // Enter stands first in the condition, here and in the calls below, so it runs even when an
    // argument is null. Moving it behind the null tests would skip it for those calls.
    if (Enter("AEGP_RegisterWithAEGP") || name == nullptr || id == nullptr) return A_Err_GENERIC;
    *id = H().RegisterPlugin(name);
    return 0;
}
const AEGP_UtilitySuite13 kUtilitySuite = {UtReportInfo, UtStartUndo, UtEndUndo, UtRegister,
                                           IsScriptingAvailable, ExecuteScript};

// ---- AEGP Register Suite 6 -----------------------------------------------------------

A_Err RgIdleHook(AEGP_PluginID plugin, AEGP_IdleHook hook, AEGP_IdleRefcon refcon) {
    if (Enter("AEGP_RegisterIdleHook") || hook == nullptr) return A_Err_GENERIC;
    H().AddIdleHook({plugin, hook, refcon});
    return 0;
}
const AEGP_RegisterSuite6 kRegisterSuite = {RgIdleHook};

// ---- AEGP PF Interface Suite 1 ----------------------------------------------------------

A_Err PiEffectLayer(PF_ProgPtr ref, AEGP_LayerH* layer) {
    if (Enter("AEGP_GetEffectLayer") || layer == nullptr) return A_Err_GENERIC;
    EffectInstance* inst = InstanceFromRef(ref);
    // An instance without a layer is an error here, while PiCompTime treats it as having no
    // offset.
    if (inst == nullptr || inst->layer == nullptr) return A_Err_PARAMETER;
    *layer = reinterpret_cast<AEGP_LayerH>(inst->layer);
    return 0;
}
// Effect time is the layer's time; the layer's offset in its composition moves it.
A_Err PiCompTime(PF_ProgPtr ref, A_long what_time, A_u_long time_scale, A_Time* comp_time) {
    if (Enter("AEGP_ConvertEffectToCompTime") || comp_time == nullptr) return A_Err_GENERIC;
    const EffectInstance* inst = InstanceFromRef(ref);
    // The offset is in seconds and is converted to ticks of the caller's scale, rounded to the
    // nearest tick. For example, what_time 48 at scale 24 with an offset of 1.5 s gives 48 + 36 =
    // 84, that is 3.5 s.
    const double offset = inst != nullptr && inst->layer != nullptr ? inst->layer->offsetSeconds : 0.0;
    *comp_time = {what_time + static_cast<A_long>(std::lround(offset * time_scale)), time_scale};
    return 0;
}
const AEGP_PFInterfaceSuite1 kPfInterfaceSuite = {PiEffectLayer, NewEffectForEffect, PiCompTime};

// ---- AEGP Layer Suite 15 ------------------------------------------------------------------

Layer* L(AEGP_LayerH h) { return reinterpret_cast<Layer*>(h); }

// A layer handle is the address of the host's Layer, cast back by L without a check. It is valid
// only while that Layer exists, and the caller doesn't own it.
A_Err LsLayerId(AEGP_LayerH layer, AEGP_LayerIDVal* id) {
    if (Enter("AEGP_GetLayerID") || layer == nullptr || id == nullptr) return A_Err_GENERIC;
    *id = L(layer)->id;
    return 0;
}
A_Err LsParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
    if (Enter("AEGP_GetLayerParentComp") || layer == nullptr || comp == nullptr) return A_Err_GENERIC;
    *comp = reinterpret_cast<AEGP_CompH>(L(layer)->comp);
    return 0;
}
A_Err LsFlags(AEGP_LayerH layer, AEGP_LayerFlags* flags) {
    if (Enter("AEGP_GetLayerFlags") || layer == nullptr || flags == nullptr) return A_Err_GENERIC;
    *flags = L(layer)->flags;
    // The flag is added to the answer only and not stored in the layer. Clearing it through
    // LsSetFlag therefore doesn't hide it while this condition holds.
    if (EffectWorksInCompositionFrame(*L(layer))) *flags |= AEGP_LayerFlag_COLLAPSE;
    return 0;
}
A_Err LsFromId(AEGP_CompH comp, AEGP_LayerIDVal id, AEGP_LayerH* layer) {
    if (Enter("AEGP_GetLayerFromLayerID") || comp == nullptr || layer == nullptr) return A_Err_GENERIC;
    // Searches only the given composition. When no layer has the id, the result is A_Err_PARAMETER
    // and the output is left unwritten.
    for (const auto& l : reinterpret_cast<Comp*>(comp)->layers) {
        if (l->id == id) {
            *layer = reinterpret_cast<AEGP_LayerH>(l.get());
            return 0;
        }
    }
    return A_Err_PARAMETER;
}
A_Err LsToWorld(AEGP_LayerH layer, const A_Time* time, A_Matrix4* xform) {
    if (Enter("AEGP_GetLayerToWorldXform") || layer == nullptr || time == nullptr ||
        xform == nullptr || time->scale == 0)
        return A_Err_GENERIC;
    double m[4][4];
    // The value is made a double before dividing, so 36 at scale 24 gives 1.5 s and not 1. The
    // zero scale was refused above.
    LayerToWorldRows(*L(layer), static_cast<double>(time->value) / time->scale, m);
    // Selects which matrix layout the plug-in sees. When set, the matrix is transposed, so m[3][0]
    // lands in mat[0][3]; otherwise it is copied as it is.
    const bool columns = H().xformTranslationInColumn;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) xform->mat[i][j] = columns ? m[j][i] : m[i][j];
    return 0;
}
A_Err LsSourceItem(AEGP_LayerH layer, AEGP_ItemH* item) {
    if (Enter("AEGP_GetLayerSourceItem") || layer == nullptr || item == nullptr) return A_Err_GENERIC;
    *item = reinterpret_cast<AEGP_ItemH>(L(layer)->source);
    return 0;
}
A_Err LsObjectType(AEGP_LayerH layer, AEGP_ObjectType* type) {
    if (Enter("AEGP_GetLayerObjectType") || layer == nullptr || type == nullptr) return A_Err_GENERIC;
    *type = L(layer)->objectType;
    return 0;
}
A_Err LsNumLayers(AEGP_CompH comp, A_long* count) {
    if (Enter("AEGP_GetCompNumLayers") || comp == nullptr || count == nullptr) return A_Err_GENERIC;
    *count = static_cast<A_long>(reinterpret_cast<Comp*>(comp)->layers.size());
    return 0;
}
A_Err LsLayerByIndex(AEGP_CompH comp, A_long index, AEGP_LayerH* layer) {
    if (Enter("AEGP_GetCompLayerByIndex") || comp == nullptr || layer == nullptr) return A_Err_GENERIC;
    const auto& layers = reinterpret_cast<Comp*>(comp)->layers;
    // Valid indices run from 0 to size minus 1, in the order of the layers vector; an empty
    // composition refuses every index.
    if (index < 0 || static_cast<size_t>(index) >= layers.size()) return A_Err_PARAMETER;
    *layer = reinterpret_cast<AEGP_LayerH>(layers[static_cast<size_t>(index)].get());
    return 0;
}
A_Err LsParent(AEGP_LayerH layer, AEGP_LayerH* parent) {
    if (Enter("AEGP_GetLayerParent") || layer == nullptr || parent == nullptr) return A_Err_GENERIC;
    *parent = reinterpret_cast<AEGP_LayerH>(L(layer)->parent);
    return 0;
}
A_Err LsSetFlag(AEGP_LayerH layer, AEGP_LayerFlags flag, A_Boolean value) {
    if (Enter("AEGP_SetLayerFlag") || layer == nullptr) return A_Err_GENERIC;
    // One flag at a time.
    if (flag == 0 || (flag & (flag - 1)) != 0) return A_Err_PARAMETER;
    // Journalled only after the single-bit test: 4 & 3 is 0 and passes, while 6 & 5 is 4 and is
    // refused. The entry is written before the change, so the layer is described in its earlier
    // state, and any non-zero value is logged as 1.
    H().Journal("AEGP_SetLayerFlag", DescribeLayer(*L(layer)) + " " + std::to_string(flag) + "=" +
                                         std::to_string(value != 0 ? 1 : 0));
    // Only the named bit changes. Clearing 4 in flags 5 leaves 1, and setting it again gives 5.
    if (value != 0)
        L(layer)->flags = static_cast<AEGP_LayerFlags>(L(layer)->flags | flag);
    else
        L(layer)->flags = static_cast<AEGP_LayerFlags>(L(layer)->flags & ~flag);
    return 0;
}
const AEGP_LayerSuite15 kLayerSuite = {LsLayerId,      LsParentComp, LsFlags,     LsFromId,
                                       LsToWorld,      LsSourceItem, LsObjectType, LsNumLayers,
                                       LsLayerByIndex, LsParent,     LsSetFlag,
                                       ConvertCompToLayerTime, GetLayerIndex, GetLayerName,
                                       SetLayerName,   ReorderLayer, GetLayerInPoint, GetLayerDuration,
                                       SetLayerInPointAndDuration,  DuplicateLayer, DeleteLayer,
                                       GetTrackMatteLayer, RemoveTrackMatte};

// ---- AEGP Comp Suite 25 and Item Suite 14 --------------------------------------------------

A_Err CsItem(AEGP_CompH comp, AEGP_ItemH* item) {
    if (Enter("AEGP_GetItemFromComp") || comp == nullptr || item == nullptr) return A_Err_GENERIC;
    *item = reinterpret_cast<AEGP_ItemH>(reinterpret_cast<Comp*>(comp)->item);
    return 0;
}
const AEGP_CompSuite25 kCompSuite = {CsItem, GetCompFromItem, CreateSolidInComp, SetSelection,
                                     GetMostRecentlyUsedComp};

A_Err IsItemId(AEGP_ItemH item, AEGP_ItemIDVal* id) {
    if (Enter("AEGP_GetItemID") || item == nullptr || id == nullptr) return A_Err_GENERIC;
    *id = reinterpret_cast<Item*>(item)->id;
    return 0;
}
A_Err IsDimensions(AEGP_ItemH item, A_long* w, A_long* h) {
    // Width and height are returned together; passing null for either one fails the call and
    // writes neither.
    if (Enter("AEGP_GetItemDimensions") || item == nullptr || w == nullptr || h == nullptr)
        return A_Err_GENERIC;
    *w = reinterpret_cast<Item*>(item)->width;
    *h = reinterpret_cast<Item*>(item)->height;
    return 0;
}
const AEGP_ItemSuite14 kItemSuite = {IsItemId, IsDimensions, GetItemType, GetFirstProjItem,
                                     GetNextProjItem};

// ---- AEGP Layer Mask Suite 5 ------------------------------------------------------------

A_Err LmNumMasks(AEGP_LayerH layer, A_long* count) {
    if (Enter("AEGP_GetLayerNumMasks") || layer == nullptr || count == nullptr) return A_Err_GENERIC;
    *count = L(layer)->maskCount;
    return 0;
}
const AEGP_LayerMaskSuite5 kLayerMaskSuite = {LmNumMasks};

// Builds the map entry from the name and version that the suite type itself declares. It stores
// the table's address, so the argument must outlive the map, as the namespace-scope tables do; a
// temporary would leave a dangling pointer.
template <class Suite>
std::pair<std::pair<std::string, int32_t>, const void*> Entry(const Suite& s) {
    return {{Suite::kName, Suite::kVersion}, &s};
}

}  // namespace

// A new suite has to be listed here to be in the map. The key joins name and version, so several
// versions of one name can coexist; if two entries had the same key, the map would keep the first.
std::map<std::pair<std::string, int32_t>, const void*> MakeSuiteTable() {
    return {Entry(kHandleSuite), Entry(kGpuDeviceSuite), Entry(kParamUtilsSuite), Entry(kUtilitySuite),
            Entry(kRegisterSuite), Entry(kPfInterfaceSuite), Entry(kLayerSuite),
            Entry(kCompSuite),   Entry(kItemSuite),       Entry(kStreamSuite),
            Entry(kEffectSuite), Entry(kPfWorldSuite), Entry(kAegpWorldSuite),
            Entry(kLayerRenderOptionsSuite1), Entry(kLayerRenderOptionsSuite2),
            Entry(kRenderSuite), Entry(kRenderOptionsSuite3), Entry(kIterate8Suite), Entry(kIterate16Suite),
            Entry(kIterateFloatSuite), Entry(kDynamicStreamSuite), Entry(kMaskOutlineSuite),
            Entry(kTextLayerSuite), Entry(kPathDataSuite), Entry(kProjSuite), Entry(kMemorySuite),
            Entry(kLayerMaskSuite), Entry(kPfFillMatteSuite), Entry(kPfWorldTransformSuite),
            Entry(kKeyframeSuite), Entry(kCollectionSuite)};
}

// The basic suite is handed out directly and isn't in the table, since its BasicAcquire is what a
// plug-in uses to reach the others. The pointer is to a static table and must not be freed.
const SPBasicSuite* HostBasicSuite() { return &kBasic; }

}  // namespace vhost
