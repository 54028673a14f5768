/*
 * Runs plug-in effects in the process by calling their entry points through Send, which builds the
 * input record, passes the instance's parameters and stores what the command leaves behind. Load
 * or LoadLinked comes first and fills effects_ and entries_, parallel lists whose index is the
 * effect number used throughout. Global and params setup must run before an instance is made,
 * because AddInstance copies the definitions gathered then. During a command the effect calls back
 * through plain function pointers that find the host in g_current. Much of the state those
 * callbacks touch sits behind mutex_, which is not recursive, so it is released before control
 * passes to plug-in code.
 */
#include "host/host.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>

#include "host/file_io.h"
#include "host/host_d3d12.h"
#include "host/host_folders.h"
#include "host/host_gpu.h"
#include "host/host_suites.h"
#include "host/host_worlds.h"
#include "platform/platform_control.h"

namespace vhost {

// The bookkeeping behind one memory handle. The handle value is the address of master, so a block
// must stay at one address for as long as the handle lives; handles_ therefore holds it by
// unique_ptr.
struct HandleBlock {
    void* master = nullptr;  // must stay first: a handle points at it
    uint64_t size = 0;
    int locks = 0;
};

namespace {

// Set by the constructor and cleared at the end of the destructor. The callbacks below dereference
// it without a check, so they may run only while a host exists.
Host* g_current = nullptr;

// The virtual clock behind the platform's tick count and performance counter
// once a test ticks the host.
std::atomic<uint64_t> g_virtualMs{3600000};
constexpr int64_t kVirtualCounterFrequency = 10000000;
uint64_t VirtualTickMs() { return g_virtualMs.load(); }
// One millisecond is 10000000 / 1000 = 10000 counts, an exact division, so the counter and the
// tick count stay in step: 3600000 ms reads as 36000000000 counts.
int64_t VirtualCounter() { return static_cast<int64_t>(g_virtualMs.load()) * (kVirtualCounterFrequency / 1000); }
int64_t VirtualFrequency() { return kVirtualCounterFrequency; }
// Sleeping moves the clock on and returns at once, so a wait of 500 ms costs no real time but is
// still seen by later clock reads.
void VirtualSleep(DWORD ms) { g_virtualMs.fetch_add(ms); }

A_long HostSprintf(char* buffer, const char* format, ...) {
    // Every message the effect formats goes into a 256-character return message.
    va_list args;
    va_start(args, format);
    // The bound cuts a long message short and still ends it with a null. The result is the length
    // the whole text would have had, so it can exceed what was stored.
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
}

// Copies with the same bound as HostSprintf, so dst must have room for PF_MAX_EFFECT_MSG_LEN + 1
// characters.
char* HostStrcpy(char* dst, const char* src) {
    std::snprintf(dst, PF_MAX_EFFECT_MSG_LEN + 1, "%s", src);
    return dst;
}

// The handle callbacks carry no host pointer, so each one forwards to the active host.
PF_Handle CbNewHandle(uint64_t size) { return Host::Current()->NewHandle(size); }
void* CbLockHandle(PF_Handle h) { return Host::Current()->LockHandle(h); }
void CbUnlockHandle(PF_Handle h) { Host::Current()->UnlockHandle(h); }
void CbDisposeHandle(PF_Handle h) { Host::Current()->DisposeHandle(h); }
uint64_t CbHandleSize(PF_Handle h) { return Host::Current()->HandleSize(h); }
// Resizing is refused and the handle left as it was, so an effect has to cope with the
// out-of-memory answer.
PF_Err CbResizeHandle(uint64_t, PF_Handle*) { return PF_Err_OUT_OF_MEMORY; }

// One table serves every command: MakeInData hands out its address. The initialisers are
// positional and must follow the member order of PF_UtilCallbacks.
PF_UtilCallbacks g_utils = {CbNewHandle,    CbLockHandle,   CbUnlockHandle, CbDisposeHandle,
                            CbHandleSize,   CbResizeHandle, {HostSprintf, HostStrcpy},
                            CopyWorld};

// A parameter's value at a time. Values do not vary over time yet: the instance's
// current value is the value at every time.
PF_Err CbCheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long, A_long, A_u_long,
                       PF_ParamDef* param) {
    EffectInstance* inst = InstanceFromRef(ref);
    // Index 0 is the input layer, so valid indexes run from 0 to params.size() - 1. A refused
    // checkout leaves param alone and is not counted as open.
    if (inst == nullptr || param == nullptr || index < 0 ||
        static_cast<size_t>(index) >= inst->params.size())
        return PF_Err_INVALID_INDEX;
    *param = inst->params[static_cast<size_t>(index)];
    // Paired with the -1 in CbCheckinParam: a checkout that is not checked in shows up as a
    // remainder in OpenObjects.
    Host::Current()->CountOpen(1);
    return PF_Err_NONE;
}
// Only the count changes. What the effect wrote into its checked-out copy is not carried back to
// the instance.
PF_Err CbCheckinParam(PF_ProgPtr, PF_ParamDef* param) {
    if (param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    Host::Current()->CountOpen(-1);
    return PF_Err_NONE;
}
PF_Err CbAddParam(PF_ProgPtr, PF_ParamIndex index, PF_ParamDef* def) {
    if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    return Host::Current()->AddParam(index, *def);
}
// No error tells the effect to carry on, so the host does not interrupt a render from here or from
// CbProgress.
PF_Err CbAbort(PF_ProgPtr) { return PF_Err_NONE; }
PF_Err CbProgress(PF_ProgPtr, A_long, A_long) { return PF_Err_NONE; }

}  // namespace

Host::Host(const std::string& home) {
    if (g_current != nullptr) {
        std::fprintf(stderr, "vorel host: only one host may be active in a process\n");
        std::abort();
    }
    g_current = this;
    // Folders that cannot be made fail the load, so a command says why in
    // one line instead of running without them.
    root_ = MakeHostFolders(home, &foldersError_);
    // Naming a home asks for its folders to outlive the host; the destructor passes this flag to
    // ResetHostFolders.
    keepFolders_ = !home.empty();
    InstallSuites();
}

Host::~Host() {
    // An application that quits sets down every effect still set up before it
    // unloads the library.
    for (size_t effect = 0; effect < setUp_.size(); ++effect) {
        // Device setdown goes before global setdown, while the effect's global state and the
        // library's code are both still there.
        SetDownGpuDevices(static_cast<int>(effect));
        if (setUp_[effect]) Send(static_cast<int>(effect), PF_Cmd_GLOBAL_SETDOWN);
    }
    if (clockInstalled_) PlatformSetClocks(nullptr);
    // Linked code has no library to close. From here on no entry point of a loaded library may be
    // called.
    if (library_ != nullptr) dlclose(library_);
    // These objects come after the setdown commands, since an effect may use its device until it
    // has been set down from it.
    for (void* object : ownD3D12Objects_) ReleaseHostD3D12Object(object);
    for (GpuDevice& d : gpuDevices_) CloseHostGpuDevice(d.opened);
    // The map frees the blocks themselves, but master is plain calloc memory and needs its own
    // free.
    for (auto& [h, block] : handles_) std::free(block->master);
    ResetHostFolders(root_, keepFolders_);
    // Cleared last, because the setdown commands above can still call back through Current().
    g_current = nullptr;
}

Host* Host::Current() { return g_current; }

bool Host::FoldersMade(std::string* error) const {
    if (!root_.empty()) return true;
    *error = foldersError_;
    return false;
}

bool Host::Load(const std::string& path, std::string* error) {
    if (!FoldersMade(error)) return false;
    // The resource reader and the loader would wait on a pipe for good.
    if (!NotASpecialFile(path, error)) return false;
    // Results are gathered in locals and handed to Adopt only once everything has succeeded, so a
    // failed load leaves the effects of an earlier one in place.
    std::vector<EffectInfo> effects;
    if (!ReadEffects(path, &effects, error)) return false;
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // instead of ending the process in the middle of a command. RTLD_LOCAL keeps its symbols from
    // serving libraries loaded later.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // Reading dlerror also clears it, so the text is fetched once and kept.
        const char* why = dlerror();
        // The loader's reason names the file again.
        *error = "cannot load " + ShortName(path) + ": " + (why != nullptr ? ShortName(why, 255) : "unknown reason");
        return false;
    }
    std::vector<PF_EffectEntry> entries;
    for (const EffectInfo& e : effects) {
        void* sym = dlsym(lib, e.entryPoint.c_str());
        if (sym == nullptr) {
            *error = ShortName(path) + " does not export " + e.entryPoint;
            dlclose(lib);
            return false;
        }
        // Pushed in the order of effects, which keeps both lists on the same index.
        entries.push_back(reinterpret_cast<PF_EffectEntry>(sym));
    }
    Adopt(lib, std::move(effects), std::move(entries));
    return true;
}

// Takes ownership of library. The new one is already open when the old one closes, so loading the
// same file again does not unmap it in between.
void Host::Adopt(void* library, std::vector<EffectInfo> effects, std::vector<PF_EffectEntry> entries) {
    if (library_ != nullptr) dlclose(library_);
    library_ = library;
    effects_ = std::move(effects);
    entries_ = std::move(entries);
    // The application lists the effects it found in the order it found them.
    for (const EffectInfo& e : effects_) InstalledKey(e.matchName);
}

bool Host::LoadLinked(const std::string& path, const std::map<std::string, PF_EffectEntry>& linked,
                      std::string* error) {
    if (!FoldersMade(error)) return false;
    std::vector<EffectInfo> effects;
    if (!ReadEffects(path, &effects, error)) return false;
    std::vector<PF_EffectEntry> entries;
    for (const EffectInfo& e : effects) {
        const auto found = linked.find(e.entryPoint);
        // A null pointer in the map counts as missing, so Send can call each adopted entry without
        // a check.
        if (found == linked.end() || found->second == nullptr) {
            *error = "no linked entry point " + e.entryPoint;
            return false;
        }
        entries.push_back(found->second);
    }
    // The null library tells Adopt and the destructor that there is nothing to dlclose.
    Adopt(nullptr, std::move(effects), std::move(entries));
    return true;
}

// The first match wins if two effects share a match name.
int Host::FindEffect(const std::string& match_name) const {
    for (size_t i = 0; i < effects_.size(); ++i)
        if (effects_[i].matchName == match_name) return static_cast<int>(i);
    return -1;
}

// Makes the instance without sending any command; ApplyEffect adds the setup around it. A negative
// effect stands for one the host cannot run: it gets neither match name nor parameters here, and
// SendSequence passes over it.
EffectInstance* Host::AddInstance(int effect, Layer* layer) {
    EffectInstance* inst = project.AddEffect(layer);
    inst->effect = effect;
    if (effect >= 0 && static_cast<size_t>(effect) < effects_.size())
        inst->matchName = effects_[static_cast<size_t>(effect)].matchName;
    // A copy, so each instance changes its own values. It stays empty when params setup has not
    // run for the effect yet.
    if (effect >= 0 && static_cast<size_t>(effect) < paramDefs_.size())
        inst->params = paramDefs_[static_cast<size_t>(effect)];
    return inst;
}

void Host::EnsureEffectSetUp(int effect) {
    if (effectsSetUp_.count(effect) != 0) return;
    // Marked before the commands go out, so a call that comes back here during setup does not
    // start a second one. It also means setup is tried once, whatever the commands return.
    effectsSetUp_.insert(effect);
    // Send puts the input layer into the list at params setup, so a list with entries proves that
    // the command has already been sent, even for an effect without parameters of its own.
    if (!ParamDefs(effect).empty()) return;  // a test or a scene set it up already
    Send(effect, PF_Cmd_GLOBAL_SETUP);
    Send(effect, PF_Cmd_PARAMS_SETUP);
}

PF_Err Host::SendSequence(EffectInstance* instance, PF_Cmd cmd) {
    if (instance == nullptr || instance->effect < 0) return PF_Err_NONE;  // another maker's effect
    return Send(instance->effect, cmd, instance).err;
}

EffectInstance* Host::ApplyEffect(int effect, Layer* layer) {
    if (effect < 0 || static_cast<size_t>(effect) >= effects_.size() || layer == nullptr) return nullptr;
    // Must come before AddInstance, which copies the parameter definitions that this gathers.
    EnsureEffectSetUp(effect);
    EffectInstance* inst = AddInstance(effect, layer);
    // The error is not passed on: the instance stays on the layer and is returned even if its
    // sequence setup fails.
    SendSequence(inst, PF_Cmd_SEQUENCE_SETUP);
    return inst;
}

void Host::DeleteEffect(EffectInstance* instance) {
    if (instance == nullptr) return;
    // Sent while the instance still exists, because the command carries its sequence data and the
    // effect needs that to free it.
    SendSequence(instance, PF_Cmd_SEQUENCE_SETDOWN);
    project.RemoveEffect(instance);
}

void Host::DeleteLayer(Layer* layer) {
    if (layer == nullptr) return;
    // Walks a copy of the list, so a change to layer->effects during a setdown cannot upset the
    // loop.
    for (EffectInstance* e : std::vector<EffectInstance*>(layer->effects)) SendSequence(e, PF_Cmd_SEQUENCE_SETDOWN);
    project.RemoveLayer(layer);
}

Layer* Host::DuplicateLayer(Layer* layer) {
    if (layer == nullptr || layer->comp == nullptr) return nullptr;
    Comp* comp = layer->comp;
    auto copy = std::make_unique<Layer>(*layer);
    copy->id = comp->nextLayerId++;
    // The copied list points at the original's instances; the duplicate gets its own in the loop
    // below.
    copy->effects.clear();
    // Taken before the unique_ptr is moved into the composition, which leaves copy empty.
    Layer* dup = copy.get();
    for (auto it = comp->layers.begin(); it != comp->layers.end(); ++it)
        if (it->get() == layer) {
            // Inserting in front of the original puts the copy directly above it. The loop must
            // stop here, as the insertion invalidates its iterators.
            comp->layers.insert(it, std::move(copy));
            break;
        }
    for (const EffectInstance* e : layer->effects) {
        EffectInstance* c = project.AddEffect(dup);
        // The assignment below overwrites the whole instance, so the new uid is saved first; uid
        // and layer are then put back. Undo tells instances apart by uid.
        const int64_t uid = c->uid;
        *c = *e;
        c->uid = uid;
        c->layer = dup;
        // Sharing the original's data would give one handle two owners, each freeing it at
        // setdown. The resetup starts from null and stores what the effect returns.
        c->sequenceData = nullptr;
        SendSequence(c, PF_Cmd_SEQUENCE_RESETUP);
    }
    return dup;
}

// ---- Undo groups and the journal ------------------------------------------------

void Host::StartUndoGroup(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tests the depth before raising it: 0 becomes 1 and goes on to take the snapshot, while 1
    // becomes 2 and returns. Each start needs its own EndUndoGroup.
    if (undoDepth_++ > 0) return;  // nested: the outermost group holds everything
    openGroup_ = name;
    // A copy of the whole project as it stands before the group's first edit; Undo puts it back in
    // one piece.
    undoSteps_.push_back({name, project});
}

bool Host::EndUndoGroup() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (undoDepth_ == 0) return false;
    // Only the outermost end closes the group. Its step is already on the stack from the start, so
    // nothing is added here.
    if (--undoDepth_ == 0) openGroup_.clear();
    return true;
}

int Host::OpenUndoDepth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return undoDepth_;
}

std::vector<std::string> Host::UndoGroupNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    // While a group is open the last step belongs to it and is left out: steps A and B give only A
    // at depth 1, and both at depth 0.
    for (size_t i = 0; i < undoSteps_.size(); ++i)
        if (i + 1 < undoSteps_.size() || undoDepth_ == 0) names.push_back(undoSteps_[i].name);
    return names;
}

// Swaps the project for the last snapshot and squares the effects' sequence data with it, matching
// instances by uid. If the snapshot holds 1 and 2 and the project now holds 2 and 3, then 3 gets a
// setdown, 2 keeps its current data and 1 gets a resetup.
bool Host::Undo() {
    Project restored;
    {
        // The lock covers only the undo stack. It must be free before the commands below, since
        // effects call back into methods that take it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (undoDepth_ != 0 || undoSteps_.empty()) return false;
        restored = std::move(undoSteps_.back().before);
        undoSteps_.pop_back();
    }
    // Effects that exist on both sides keep their sequence data.
    std::vector<EffectInstance*> gone;
    for (const auto& e : project.effects) {
        EffectInstance* back = restored.FindEffect(e->uid);
        if (back == nullptr)
            gone.push_back(e.get());
        else
            back->sequenceData = e->sequenceData;
    }
    // Must happen before the project is replaced, which destroys these instances.
    for (EffectInstance* e : gone) SendSequence(e, PF_Cmd_SEQUENCE_SETDOWN);
    std::vector<int64_t> returning;
    for (const auto& e : restored.effects)
        if (project.FindEffect(e->uid) == nullptr) {
            // The pointer in the snapshot dates from before the effect was removed, and the
            // setdown at removal ended that data's life. Null keeps the effect from using it.
            e->sequenceData = nullptr;
            returning.push_back(e->uid);
        }
    // From here the old instances are gone, which is why the returning effects are remembered by
    // uid and looked up again.
    project = std::move(restored);
    for (int64_t uid : returning) SendSequence(project.FindEffect(uid), PF_Cmd_SEQUENCE_RESETUP);
    return true;
}

void Host::Journal(const std::string& call, const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The name is that of the outermost group, also for edits in nested ones. EditsOutsideGroups
    // picks out entries by an empty name.
    journal_.push_back({call, target, undoDepth_ > 0 ? openGroup_ : std::string(), std::this_thread::get_id()});
}

std::vector<JournalEntry> Host::JournalEntries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

std::vector<JournalEntry> Host::EditsOutsideGroups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<JournalEntry> outside;
    for (const JournalEntry& e : journal_)
        if (e.group.empty()) outside.push_back(e);
    return outside;
}

void Host::ClearJournal() {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.clear();
}

// ---- Idle time and the virtual clock ----------------------------------------------

void Host::AdvanceClock(uint64_t ms) { g_virtualMs.fetch_add(ms); }

uint64_t Host::ClockMs() const { return g_virtualMs.load(); }

// Undo steps hold states of the project being closed, so they are dropped: an Undo afterwards
// cannot bring it back.
void Host::OpenProject(Project next) {
    project = std::move(next);
    undoSteps_.clear();
    ++projectSerial_;
}

void Host::Tick(int ticks, uint64_t ms_per_tick) {
    if (!clockInstalled_) {
        // The virtual clock goes on from the real one, so no time the plug-in
        // noted before runs backwards.
        const uint64_t real = GetTickCount64();
        // Takes the later of the two clocks: a machine up for 5000000 ms lifts the start to that,
        // one up for 60000 ms leaves it at 3600000.
        if (g_virtualMs.load() < real) g_virtualMs.store(real);
        const PlatformClocks clocks{VirtualTickMs, VirtualCounter, VirtualFrequency, nullptr, VirtualSleep, nullptr};
        PlatformSetClocks(&clocks);
        clockInstalled_ = true;
    }
    for (int t = 0; t < ticks; ++t) {
        // Time moves before the hooks run, so they see the new time. Tick(3, 100) adds 300 ms and
        // calls each hook three times.
        AdvanceClock(ms_per_tick);
        // The hooks are copied under the lock and called without it, so a hook may use the host
        // freely. One added by a hook is first called on the next tick.
        std::vector<IdleHook> hooks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hooks = idleHooks_;
        }
        for (const IdleHook& h : hooks) {
            // Each hook gets a fresh value to write its wish into; the host does not act on it.
            A_long max_sleep = 100;
            h.hook(nullptr, h.refcon, &max_sleep);
        }
    }
}

void Host::UninstallEffect(const std::string& match_name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The name stays in the installed list, so the keys of the other effects do not shift.
    uninstalled_.insert(match_name);
}

bool Host::IsInstalled(AEGP_InstalledEffectKey key) const {
    // Fetched before taking the lock, because InstalledMatchName locks the same mutex.
    const std::string name = InstalledMatchName(key);
    std::lock_guard<std::mutex> lock(mutex_);
    return !name.empty() && uninstalled_.count(name) == 0;
}

AEGP_InstalledEffectKey Host::NextInstalledKey(AEGP_InstalledEffectKey key) const {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count = installedEffects_.size();
    }
    // Zero and negative keys start at 1, and removed effects are skipped: with keys 1 to 3 and 2
    // removed, 1 leads to 3 and 3 leads to 0.
    for (AEGP_InstalledEffectKey k = key < 0 ? 1 : key + 1; static_cast<size_t>(k) <= count; ++k)
        if (IsInstalled(k)) return k;
    return 0;
}

const std::vector<PF_ParamDef>& Host::ParamDefs(int effect) const {
    // Static, so the returned reference stays valid when there is nothing to show.
    static const std::vector<PF_ParamDef> none;
    if (effect < 0 || static_cast<size_t>(effect) >= paramDefs_.size()) return none;
    return paramDefs_[static_cast<size_t>(effect)];
}

PF_Err Host::AddParam(PF_ParamIndex index, const PF_ParamDef& def) {
    // Only during params setup, and only appended: the list is positional.
    if (settingUp_ < 0 || index != -1) return PF_Err_BAD_CALLBACK_PARAM;
    // Send has sized paramDefs_ before it sets settingUp_, so the index exists.
    paramDefs_[static_cast<size_t>(settingUp_)].push_back(def);
    return PF_Err_NONE;
}

void Host::UpdateParamUi(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef& def) {
    EffectInstance* inst = InstanceFromRef(effect_ref);
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged even when the instance is null or the index out of range, so tests see the call as
    // the effect made it.
    uiUpdates_.push_back({inst, index, def});
    if (inst != nullptr && index >= 0 && static_cast<size_t>(index) < inst->params.size()) {
        // Only the flags and the name are taken over. A changed value in def stays in the log and
        // does not reach the instance.
        inst->params[static_cast<size_t>(index)].ui_flags = def.ui_flags;
        std::memcpy(inst->params[static_cast<size_t>(index)].name, def.name, sizeof def.name);
    }
}

std::vector<ParamUiUpdate> Host::UiUpdates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uiUpdates_;
}

void Host::ClearUiUpdates() {
    std::lock_guard<std::mutex> lock(mutex_);
    uiUpdates_.clear();
}

EffectInstance* InstanceFromRef(PF_ProgPtr ref) { return reinterpret_cast<EffectInstance*>(ref); }

// Builds a fresh record for each command. Without an instance, as in global setup, effect_ref and
// sequence_data are null and the downsampling is full size.
PF_InData Host::MakeInData(EffectInstance* instance) const {
    PF_InData in{};
    in.inter = {CbCheckoutParam, CbCheckinParam, CbAddParam, CbAbort, CbProgress};
    in.utils = &g_utils;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(instance);
    in.quality = PF_Quality_HI;
    in.version_major = 13;
    in.version_minor = 28;
    in.appl_id = 0x46584150;  // the host's own four-letter code
    in.time_step = 1;
    in.local_time_step = 1;
    in.time_scale = 24;
    // Time counts in units of 1/24 second, so a step of 1 is one frame and 240 units last 10
    // seconds.
    in.total_time = 240;
    // The effect's composition's Resolution: a render at Half gets 1/2.
    const Comp* comp = instance != nullptr && instance->layer != nullptr ? instance->layer->comp : nullptr;
    // A downsample of 2 gives the ratio 1/2. Values of 1 or less, and effects outside a
    // composition, give 1/1, so the denominator cannot be zero.
    const A_u_long down = comp != nullptr && comp->downsample > 1 ? static_cast<A_u_long>(comp->downsample) : 1;
    in.downsample_x = {1, down};
    in.downsample_y = {1, down};
    in.pixel_aspect_ratio = {1, 1};
    in.sequence_data = instance != nullptr ? instance->sequenceData : nullptr;
    in.pica_basicP = BasicSuite();
    return in;
}

namespace {

// Decides which commands Send counts as rendering and may run one at a time; the pre-render step
// is among them.
bool IsRenderCommand(PF_Cmd cmd) {
    return cmd == PF_Cmd_RENDER || cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER ||
           cmd == PF_Cmd_SMART_RENDER_GPU;
}

}  // namespace

A_long Host::SetupFlags(int effect) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative effect turns into a huge unsigned number in the cast, fails the size test and
    // reads as 0.
    return static_cast<size_t>(effect) < setupFlags_.size() ? setupFlags_[static_cast<size_t>(effect)] : 0;
}

A_long Host::SetupFlags2(int effect) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(effect) < setupFlags2_.size() ? setupFlags2_[static_cast<size_t>(effect)] : 0;
}

// Follows the setup and setdown commands themselves, unlike effectsSetUp_, which keeps an effect
// marked after its setdown.
bool Host::SetUp(int effect) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(effect) < setUp_.size() && setUp_[static_cast<size_t>(effect)];
}

// Sends the command on the calling thread and returns the effect's error with the out_data it
// filled. An unknown effect is refused before anything is called.
CommandResult Host::Send(int effect, PF_Cmd cmd, EffectInstance* instance, void* extra,
                         const PF_OutData* out_seed, PF_LayerDef* output) {
    CommandResult result;
    if (effect < 0 || static_cast<size_t>(effect) >= entries_.size()) {
        result.err = PF_Err_BAD_CALLBACK_PARAM;
        return result;
    }
    PF_InData in = MakeInData(instance);
    // A seed replaces the whole record, its sequence_data included; otherwise the effect finds the
    // instance's current data there and can leave it unchanged.
    if (out_seed != nullptr)
        result.out = *out_seed;
    else
        result.out.sequence_data = in.sequence_data;

    // The params array: the instance's values, or none.
    std::vector<PF_ParamDef*> params;
    // The pointers lead straight to the instance's values, so what the effect writes there stays.
    // The vector must not be resized while the command runs.
    if (instance != nullptr)
        for (PF_ParamDef& p : instance->params) params.push_back(&p);
    if (cmd == PF_Cmd_PARAMS_SETUP) {
        if (paramDefs_.size() < entries_.size()) paramDefs_.resize(entries_.size());
        std::vector<PF_ParamDef>& defs = paramDefs_[static_cast<size_t>(effect)];
        // Starting over with one entry keeps a repeated params setup from appending the same
        // parameters twice.
        defs.assign(1, PF_ParamDef{});  // the input layer
        defs[0].param_type = PF_Param_LAYER;
        // Opens AddParam for this effect until the command returns.
        settingUp_ = effect;
    }
    const bool render = instance != nullptr && IsRenderCommand(cmd);
    // Held only by effects whose flag asks for their renders of one instance to run one at a time.
    // It is recursive, so a render nested on the same thread does not block itself.
    std::unique_lock<std::recursive_mutex> serial;
    if (render && (SetupFlags2(effect) & PF_OutFlag2_MUTABLE_RENDER_SEQUENCE_DATA_SLOWER) != 0)
        serial = std::unique_lock<std::recursive_mutex>(instance->renderLock);
    if (render) {
        const int now = ++instance->rendering;
        int peak = instance->peakRendering.load();
        // Raises the peak to now unless another thread has already stored as much. A failed
        // exchange reloads peak, so with now at 3 and a peak that just became 4 the loop ends
        // without lowering it.
        while (now > peak && !instance->peakRendering.compare_exchange_weak(peak, now)) {
        }
    }
    // Called without mutex_ held, since the effect's callbacks take it.
    result.err = entries_[static_cast<size_t>(effect)](
        cmd, &in, &result.out, params.empty() ? nullptr : params.data(), output, extra);
    if (render) --instance->rendering;
    // Released after the count has dropped, so the next render waiting for this lock does not
    // count the finished one.
    serial = {};
    if (cmd == PF_Cmd_PARAMS_SETUP) settingUp_ = -1;
    // Recorded whatever error the command returned. The lists grow to one entry per effect at
    // first use.
    if (cmd == PF_Cmd_GLOBAL_SETUP || cmd == PF_Cmd_GLOBAL_SETDOWN) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (setupFlags_.size() < entries_.size()) setupFlags_.resize(entries_.size());
        if (setupFlags2_.size() < entries_.size()) setupFlags2_.resize(entries_.size());
        if (setUp_.size() < entries_.size()) setUp_.resize(entries_.size());
        const bool up = cmd == PF_Cmd_GLOBAL_SETUP;
        setupFlags_[static_cast<size_t>(effect)] = up ? result.out.out_flags : 0;
        setupFlags2_[static_cast<size_t>(effect)] = up ? result.out.out_flags2 : 0;
        setUp_[static_cast<size_t>(effect)] = up;
    }
    if (instance != nullptr) {
        // Only the sequence commands change the stored data. A different sequence_data from any
        // other command shows in the result but is not kept on the instance.
        switch (cmd) {
            case PF_Cmd_SEQUENCE_SETUP:
            case PF_Cmd_SEQUENCE_RESETUP:
            case PF_Cmd_SEQUENCE_SETDOWN:
                instance->sequenceData = result.out.sequence_data;
                break;
            default:
                break;
        }
    }
    return result;
}

// ---- Suites -------------------------------------------------------------------

void Host::InstallSuites() { suites_ = MakeSuiteTable(); }

// Affects later requests only; a suite the plug-in already holds stays usable.
void Host::Withhold(const std::string& name, int32_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    withheld_.insert({name, version});
}
void Host::RestoreSuites() {
    std::lock_guard<std::mutex> lock(mutex_);
    withheld_.clear();
}

const void* Host::AcquireSuite(const std::string& name, int32_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A withheld suite looks just like one the host does not have: null, with nothing added to the
    // held count, so there is nothing to release.
    if (withheld_.count({name, version}) != 0) return nullptr;
    auto it = suites_.find({name, version});
    if (it == suites_.end()) return nullptr;
    ++suitesHeld_;
    return it->second;
}

void Host::ReleaseSuite() {
    std::lock_guard<std::mutex> lock(mutex_);
    --suitesHeld_;
}

int32_t Host::SuitesHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return suitesHeld_;
}

const SPBasicSuite* Host::BasicSuite() const { return HostBasicSuite(); }

// ---- Calls --------------------------------------------------------------------

void Host::Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keepCalls_) return;
    // Drops the oldest entry before adding, which holds the log at 262144 calls at most.
    if (calls_.size() == kCallLogMax) calls_.pop_front();
    calls_.push_back(std::move(call));
}

void Host::KeepCallLog(bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepCalls_ = keep;
    if (!keep) calls_.clear();
}

std::vector<std::string> Host::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {calls_.begin(), calls_.end()};
}

bool Host::Called(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // without scanning the rest of the string.
    for (const std::string& c : calls_)
        if (c.rfind(prefix, 0) == 0) return true;
    return false;
}

void Host::ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void Host::FailCall(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(name);
}

void Host::FailCallAfter(const std::string& name, int successes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With successes at 2, the next two ShouldFail queries let the call through and later ones
    // fail it. Setting it again restarts the count.
    failAfter_[name] = successes;
}

void Host::ClearFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.clear();
    failAfter_.clear();
}

// Not a plain query: each call uses up one of the successes left, so a suite function should ask
// once per call.
bool Host::ShouldFail(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = failAfter_.find(name); it != failAfter_.end()) {
        if (it->second <= 0) return true;
        --it->second;
    }
    // Reached with successes left too, so a name also given to FailCall fails at once.
    return failing_.count(name) != 0;
}

void Host::CountOpen(int delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    openObjects_ += delta;
}

int Host::OpenObjects() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openObjects_;
}

// ---- Handles ------------------------------------------------------------------

PF_Handle Host::NewHandle(uint64_t size) {
    auto block = std::make_unique<HandleBlock>();
    // calloc may return null for zero bytes, which would look like a failure, so an empty handle
    // gets one byte. Its recorded size stays 0.
    block->master = std::calloc(1, size == 0 ? 1 : size);
    if (block->master == nullptr) return nullptr;
    block->size = size;
    // Moving the unique_ptr into the map does not move the block, so this address stays good.
    PF_Handle h = &block->master;
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[h] = std::move(block);
    return h;
}

void* Host::LockHandle(PF_Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    if (it == handles_.end()) return nullptr;
    // Checked after the lookup, so only locks of known handles use up the failures a test asked
    // for.
    if (failLocks_ > 0) {
        --failLocks_;
        return nullptr;
    }
    ++it->second->locks;
    return it->second->master;
}

void Host::UnlockHandle(PF_Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    // Surplus unlocks and unknown handles are ignored; the count does not go below zero.
    if (it != handles_.end() && it->second->locks > 0) --it->second->locks;
}

// Frees the memory even while locks are held, so pointers from LockHandle end here. Null and
// unknown handles are ignored.
void Host::DisposeHandle(PF_Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    if (it == handles_.end()) return;
    std::free(it->second->master);
    handles_.erase(it);
}

uint64_t Host::HandleSize(PF_Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    return it == handles_.end() ? 0 : it->second->size;
}

void Host::FailNextLocks(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    failLocks_ = count;
}

// Handles made and not yet disposed of; a test can compare it before and after a run to find
// leaks.
size_t Host::LiveHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

// ---- AEGP registration and idle ------------------------------------------------

AEGP_PluginID Host::RegisterPlugin(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = plugins_.find(name);
    if (it != plugins_.end()) return it->second;
    // New names get 100, 101 and so on; registering a name again returns its first id.
    return plugins_[name] = nextPluginId_++;
}

void Host::AddIdleHook(const IdleHook& hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    idleHooks_.push_back(hook);
}

size_t Host::IdleHookCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idleHooks_.size();
}

// ---- Installed effects ------------------------------------------------------------

AEGP_InstalledEffectKey Host::InstalledKey(const std::string& match_name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < installedEffects_.size(); ++i)
        if (installedEffects_[i] == match_name) return static_cast<AEGP_InstalledEffectKey>(i + 1);
    installedEffects_.push_back(match_name);
    return static_cast<AEGP_InstalledEffectKey>(installedEffects_.size());
}

std::string Host::InstalledMatchName(AEGP_InstalledEffectKey key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (key < 1 || static_cast<size_t>(key) > installedEffects_.size()) return {};
    return installedEffects_[static_cast<size_t>(key) - 1];
}

// ---- GPU devices ----------------------------------------------------------------

A_u_long Host::AddGpuDevice(PF_GPU_Framework framework, void* device, void* queue) {
    // The context and the opened device stay null, which marks a device the host did not open and
    // will not close. Devices are only added, so an index stays valid.
    gpuDevices_.push_back({framework, device, queue});
    return static_cast<A_u_long>(gpuDevices_.size() - 1);
}

void Host::MapCudaDriver(const char* path) {
    PlatformMapLibrary("nvcuda.dll", path);
    // An empty path makes SetUpGpuDevice report that there is no driver. A device already opened
    // keeps the library it was opened with.
    cudaDriver_ = path != nullptr ? path : "";
}

bool Host::SetUpGpuDevice(int effect, PF_GPU_Framework framework, std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    if (effect < 0 || static_cast<size_t>(effect) >= entries_.size()) {
        *error = "no such effect";
        return false;
    }
    // A second request for the same framework succeeds without sending another device setup.
    if (GpuBinding(effect, framework) != nullptr) return true;
    A_u_long index = 0;
    // Reuses a device the host opened itself, so several effects share one per framework. Devices
    // from a bare AddGpuDevice call are passed over.
    while (index < gpuDevices_.size() &&
           (gpuDevices_[index].opened == nullptr || gpuDevices_[index].framework != framework))
        ++index;
    if (index == gpuDevices_.size()) {
        if (framework == PF_GPU_Framework_CUDA && cudaDriver_.empty()) {
            *error = "no CUDA driver";
            return false;
        }
        HostGpuDevice* opened = OpenHostGpuDevice(framework, cudaDriver_, error);
        if (opened == nullptr) return false;
        PF_GPUDeviceInfo info{};
        DescribeHostGpuDevice(opened, &info);
        index = AddGpuDevice(framework, info.devicePV, info.command_queuePV);
        gpuDevices_[index].context = info.contextPV;
        // Storing it hands the device to the host: the destructor closes it, even if the effect
        // turns it down below.
        gpuDevices_[index].opened = opened;
    }
    EnsureEffectSetUp(effect);
    // EnsureEffectSetUp acts once per effect, so one that has been set down since needs a new
    // global setup here.
    if (!SetUp(effect)) Send(effect, PF_Cmd_GLOBAL_SETUP);
    PF_GPUDeviceSetupInput input{framework, index};
    PF_GPUDeviceSetupOutput output{};
    PF_GPUDeviceSetupExtra extra{&input, &output};
    MakeHostGpuDeviceCurrent(gpuDevices_[index].opened);
    const CommandResult r = Send(effect, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &extra);
    if (r.err != PF_Err_NONE) {
        *error = "device setup failed with error " + std::to_string(r.err);
        return false;
    }
    // An effect may return no error and still decline, which it shows by giving no data.
    if (output.gpu_data == nullptr) {
        *error = "the effect declined the device";
        return false;
    }
    // Recorded only on acceptance, so an effect that failed or declined gets no device setdown.
    gpuBindings_.push_back({effect, index, framework, output.gpu_data});
    return true;
}

// The pointer leads into gpuBindings_ and lasts only until a binding is added or removed.
const GpuDeviceBinding* Host::GpuBinding(int effect, PF_GPU_Framework framework) const {
    for (const GpuDeviceBinding& b : gpuBindings_)
        if (b.effect == effect && b.framework == framework) return &b;
    return nullptr;
}

void Host::SetDownGpuDevices(int effect) {
    for (auto it = gpuBindings_.begin(); it != gpuBindings_.end();) {
        if (it->effect != effect) {
            ++it;
            continue;
        }
        // Gives the effect back the data it supplied at setup, so that it can free it.
        PF_GPUDeviceSetdownInput input{it->gpuData, it->framework, it->device};
        PF_GPUDeviceSetdownExtra extra{&input};
        MakeHostGpuDeviceCurrent(HostDevice(it->device));
        Send(effect, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &extra);
        // erase returns the next binding, so the loop does not advance here.
        it = gpuBindings_.erase(it);
    }
}

HostGpuDevice* Host::HostDevice(A_u_long index) const {
    return index < gpuDevices_.size() ? gpuDevices_[index].opened : nullptr;
}

bool Host::AddDirectXDevice(A_u_long* index) {
    void* device = nullptr;
    void* queue = nullptr;
    if (!MakeHostD3D12Device(&device, &queue)) return false;
    // The queue goes in before its device, and the destructor releases in that order.
    ownD3D12Objects_.push_back(queue);
    ownD3D12Objects_.push_back(device);
    *index = AddGpuDevice(PF_GPU_Framework_DIRECTX, device, queue);
    return true;
}

// The pointer leads into gpuDevices_, so adding another device can make it stale; keep the index
// instead.
const GpuDevice* Host::FindGpuDevice(A_u_long index) const {
    return index < gpuDevices_.size() ? &gpuDevices_[index] : nullptr;
}

}  // namespace vhost
