// The simulated host: loads a plug-in library through its exported entry
// points, finds its effects from the property lists, and sends commands with
// well-formed records while playing the application around them (suites,
// handles, project, idle ticks). One host is active per process, as the
// plug-in's callbacks carry no context of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/project.h"
#include "host/resource_reader.h"
#include "platform/aegp_api.h"
#include "platform/pf_effect.h"

namespace vhost {


// One PF_UpdateParamUI call the effect made.
struct ParamUiUpdate {
    EffectInstance* instance;
    PF_ParamIndex index;
    PF_ParamDef def;
};

struct CommandResult {
    PF_Err err = 0;
    PF_OutData out{};
};

struct IdleHook {
    AEGP_PluginID plugin;
    AEGP_IdleHook hook;
    AEGP_IdleRefcon refcon;
};

struct HostGpuDevice;

struct GpuDevice {
    PF_GPU_Framework framework;
    void* device;
    void* queue;
    void* context = nullptr;
    HostGpuDevice* opened = nullptr;  // the host's own device behind it, if any (owned)
};

// A GPU device an effect accepted at PF_Cmd_GPU_DEVICE_SETUP, and the data it
// gave for it.
struct GpuDeviceBinding {
    int effect;
    A_u_long device;
    PF_GPU_Framework framework;
    void* gpuData;
};

struct HandleBlock;

// One edit of the project made through a suite: the call, what it edited, the
// undo group it fell into (empty outside any group) and the calling thread.
struct JournalEntry {
    std::string call;
    std::string target;
    std::string group;
    std::thread::id thread;
};

// One step the user can undo: the group's name and the project as it was
// when the group started.
struct UndoStep {
    std::string name;
    Project before;
};

class Host {
public:
    Host() : Host(std::string()) {}
    // A host whose folders lie under home and stay after it (see MakeHostFolders).
    explicit Host(const std::string& home);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The active host, or null.
    static Host* Current();

    // Loads the library at path and finds its effects; false with a one-line
    // reason (the host's own folders that could not be made included).
    bool Load(const std::string& path, std::string* error);
    // The same for a test program that links the library's code itself: the
    // effects are read from the library file at path, their entry points are
    // the linked ones named by entry point (a missing one fails the load).
    bool LoadLinked(const std::string& path, const std::map<std::string, PF_EffectEntry>& linked,
                    std::string* error);
    const std::vector<EffectInfo>& Effects() const { return effects_; }
    // Index of the effect with this match name, or -1.
    int FindEffect(const std::string& match_name) const;

    // An instance of an effect on a layer (the layer may be null). Its
    // parameters start at the defaults the effect gave at params setup.
    EffectInstance* AddInstance(int effect, Layer* layer);

    // What the application does when the user applies an effect: global and
    // params setup the first time, a new instance at the end of the layer's
    // stack, and its sequence setup at once. Null when the effect is unknown.
    EffectInstance* ApplyEffect(int effect, Layer* layer);
    // Sequence setdown, then the instance leaves its layer.
    void DeleteEffect(EffectInstance* instance);
    // Sequence setdown of its effects, then the layer leaves its composition.
    void DeleteLayer(Layer* layer);
    // A copy directly above the layer, with a new id and copies of its effects
    // (each gets a sequence resetup of its own).
    Layer* DuplicateLayer(Layer* layer);

    // Undo groups and the journal of edits. Groups nest; the outermost keeps
    // its name and the project as it stood before it.
    void StartUndoGroup(const std::string& name);
    // False when no group is open (the call is an error).
    bool EndUndoGroup();
    int OpenUndoDepth() const;
    // Undoes the last closed group; false when there is none. Effects the
    // undo removes get their sequence setdown, effects it brings back a
    // sequence resetup, so every handle stays owned.
    bool Undo();
    std::vector<std::string> UndoGroupNames() const;  // closed groups, oldest first
    // Records an edit in the journal under the open group, if any.
    void Journal(const std::string& call, const std::string& target);
    std::vector<JournalEntry> JournalEntries() const;
    // Edits made while no undo group was open.
    std::vector<JournalEntry> EditsOutsideGroups() const;
    void ClearJournal();

    // Idle time: each tick moves the virtual clock on by ms_per_tick, then
    // calls every idle hook once. The first tick puts the virtual clock behind
    // the platform's clocks (tick counts and the performance counter), so
    // gates measured in milliseconds pass without sleeping.
    void Tick(int ticks, uint64_t ms_per_tick = 100);
    void AdvanceClock(uint64_t ms);
    uint64_t ClockMs() const;

    // Installed effects the user removed: not listed, cannot be applied.
    void UninstallEffect(const std::string& match_name);
    bool IsInstalled(AEGP_InstalledEffectKey key) const;
    // The installed key after this one (0: the first), 0 after the last.
    AEGP_InstalledEffectKey NextInstalledKey(AEGP_InstalledEffectKey key) const;

    // Parameter definitions an effect gave at PF_Cmd_PARAMS_SETUP (entry 0 is
    // the input layer the host adds); empty before.
    const std::vector<PF_ParamDef>& ParamDefs(int effect) const;
    // Appends a definition during params setup (the add_param callback).
    PF_Err AddParam(PF_ParamIndex index, const PF_ParamDef& def);
    // PF_UpdateParamUI calls, in order.
    void UpdateParamUi(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef& def);
    std::vector<ParamUiUpdate> UiUpdates() const;
    void ClearUiUpdates();

    // The in_data the host passes with a command for this instance.
    PF_InData MakeInData(EffectInstance* instance) const;

    // Sends one command. out_seed, when given, is the out_data the effect
    // receives (the host's own values otherwise start at zero); output is the
    // output world of PF_Cmd_RENDER.
    CommandResult Send(int effect, PF_Cmd cmd, EffectInstance* instance = nullptr,
                       void* extra = nullptr, const PF_OutData* out_seed = nullptr,
                       PF_LayerDef* output = nullptr);

    // The out_flags and out_flags2 the effect gave at its last global setup
    // (0 before, and after its global setdown), and whether it is set up now.
    A_long SetupFlags(int effect) const;
    A_long SetupFlags2(int effect) const;
    bool SetUp(int effect) const;

    // Suites: a test can withhold any (name, version).
    void Withhold(const std::string& name, int32_t version);
    void RestoreSuites();
    const void* AcquireSuite(const std::string& name, int32_t version);
    void ReleaseSuite();
    int32_t SuitesHeld() const;  // acquired and not yet released

    // Host calls the plug-in made, in order, for tests to assert on: the most
    // recent kCallLogMax of them, so that a long run cannot grow without bound.
    static constexpr size_t kCallLogMax = size_t{1} << 18;
    void Record(std::string call);
    // Off, nothing is kept (a command line run, which nobody asserts on).
    void KeepCallLog(bool keep);
    std::vector<std::string> Calls() const;
    bool Called(const std::string& prefix) const;
    void ClearCalls();
    // Makes the named AEGP call fail from now on.
    void FailCall(const std::string& name);
    // Lets the named call succeed `successes` more times, then fail from then on.
    void FailCallAfter(const std::string& name, int successes);
    void ClearFailures();
    bool ShouldFail(const std::string& name) const;

    // Streams, effect references, stream values and parameter checkouts the
    // effect holds; each must be disposed or checked in.
    void CountOpen(int delta);
    int OpenObjects() const;

    // Handles.
    PF_Handle NewHandle(uint64_t size);
    void* LockHandle(PF_Handle h);
    void UnlockHandle(PF_Handle h);
    void DisposeHandle(PF_Handle h);
    uint64_t HandleSize(PF_Handle h);
    void FailNextLocks(int count);
    size_t LiveHandles() const;

    // AEGP registration and idle.
    AEGP_PluginID RegisterPlugin(const std::string& name);
    void AddIdleHook(const IdleHook& hook);
    size_t IdleHookCount() const;

    // GPU devices the host offers.
    A_u_long AddGpuDevice(PF_GPU_Framework framework, void* device, void* queue);
    // A DirectX device of the host's own (a Direct3D 12 device and queue it
    // keeps until it ends); false when none can be made.
    bool AddDirectXDevice(A_u_long* index);
    const GpuDevice* FindGpuDevice(A_u_long index) const;
    // The library the plug-in gets when it loads the CUDA driver "nvcuda.dll"
    // (tests give the driver stand-in's path); null makes the load fail.
    // Unmapped it is the system's libcuda.so.1. The host's own device of
    // that framework runs on the same library.
    void MapCudaDriver(const char* path);

    // What the application does when it renders an effect on the GPU: opens
    // its device of the framework (once; CUDA on the library above, DirectX
    // on a Direct3D 12 device of its own), sets the effect up and sends it
    // PF_Cmd_GPU_DEVICE_SETUP for that device. True when the effect accepted
    // the device (it gave its GPU data); false with a one-line reason. The
    // effect is set down from its devices when the host ends.
    bool SetUpGpuDevice(int effect, PF_GPU_Framework framework, std::string* error = nullptr);
    // The effect's accepted device of the framework, or null.
    const GpuDeviceBinding* GpuBinding(int effect, PF_GPU_Framework framework) const;
    // PF_Cmd_GPU_DEVICE_SETDOWN for every device the effect accepted.
    void SetDownGpuDevices(int effect);
    // The host's own device behind a device index, or null.
    HostGpuDevice* HostDevice(A_u_long index) const;

    // The host's own folders: a run never writes into the user's.
    const std::string& Root() const { return root_; }
    std::string TempFolder() const { return root_ + "/temp"; }
    std::string AppDataFolder() const { return root_ + "/appdata"; }
    std::string DocumentsFolder() const { return root_ + "/documents"; }
    void KeepFolders() { keepFolders_ = true; }

    Project project;
    // The user closes the project and opens another: the project handle the
    // suites give out changes with it.
    void OpenProject(Project next);
    uint32_t ProjectSerial() const { return projectSerial_; }
    const SPBasicSuite* BasicSuite() const;
    // Layer-to-world transforms carry their translation in the last column
    // (column vectors) instead of the last row.
    bool xformTranslationInColumn = false;
    // Installed effect keys: one per distinct match name, from 1.
    AEGP_InstalledEffectKey InstalledKey(const std::string& match_name);
    std::string InstalledMatchName(AEGP_InstalledEffectKey key) const;

private:
    void InstallSuites();
    void MakeFolders();

    bool FoldersMade(std::string* error) const;

    std::string root_;  // empty when the folders could not be made
    std::string foldersError_;
    bool keepFolders_ = false;
    // Takes the effects of a load (library: the opened file, null for linked code).
    void Adopt(void* library, std::vector<EffectInfo> effects, std::vector<PF_EffectEntry> entries);
    void* library_ = nullptr;
    std::vector<EffectInfo> effects_;
    std::vector<PF_EffectEntry> entries_;
    PF_Err SendSequence(EffectInstance* instance, PF_Cmd cmd);
    void EnsureEffectSetUp(int effect);

    std::set<int> effectsSetUp_;
    uint32_t projectSerial_ = 0;
    int undoDepth_ = 0;
    std::string openGroup_;
    std::vector<UndoStep> undoSteps_;
    std::vector<JournalEntry> journal_;
    std::set<std::string> uninstalled_;
    bool clockInstalled_ = false;
    std::vector<std::vector<PF_ParamDef>> paramDefs_;
    int settingUp_ = -1;  // the effect in params setup, whose definitions add_param appends to
    std::vector<ParamUiUpdate> uiUpdates_;

    std::map<std::pair<std::string, int32_t>, const void*> suites_;
    std::set<std::pair<std::string, int32_t>> withheld_;
    int32_t suitesHeld_ = 0;

    mutable std::mutex mutex_;  // calls, handles and suite counts: render threads use them too
    std::deque<std::string> calls_;
    bool keepCalls_ = true;
    std::vector<A_long> setupFlags_;   // out_flags each effect gave at global setup
    std::vector<A_long> setupFlags2_;  // out_flags2 each effect gave at global setup
    std::vector<bool> setUp_;          // between global setup and setdown
    std::set<std::string> failing_;
    mutable std::map<std::string, int> failAfter_;  // successes left before the call fails
    std::map<PF_Handle, std::unique_ptr<HandleBlock>> handles_;
    int failLocks_ = 0;
    int openObjects_ = 0;

    AEGP_PluginID nextPluginId_ = 100;
    std::map<std::string, AEGP_PluginID> plugins_;
    std::vector<IdleHook> idleHooks_;
    std::vector<GpuDevice> gpuDevices_;
    std::vector<GpuDeviceBinding> gpuBindings_;
    std::string cudaDriver_ = "libcuda.so.1";  // empty: the driver fails to load
    std::vector<void*> ownD3D12Objects_;
    std::vector<std::string> installedEffects_;
};

// The instance an effect_ref names; the host hands instances out as effect_refs.
EffectInstance* InstanceFromRef(PF_ProgPtr ref);

}  // namespace vhost
