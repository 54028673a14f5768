// A CUDA driver for machines without a GPU: the driver API entries the GPU
// back ends call, answered on the processor. Device memory is host memory,
// tracked per allocation; modules are PTX texts of the kernel set (or images
// of this driver's own link step), checked against the kernel table; launches
// run the processor form of the same kernel source.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gpu/cuda/driver_api.h"
#include "gpu/kernels/kernel_table.h"
#include "gpu/kernels/ptx_entries.h"
#include "gpu/processor/kernel_registry.h"
#include "host/cuda_driver/cuda_driver_control.h"

// extern "C" keeps the names unmangled, so that a lookup by the driver's plain names finds them;
// the visibility attribute exports them even from a build that hides symbols by default.
#define VOREL_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

// Empty, since a context is told apart by its address alone; the two array elements in DriverState
// still have different addresses.
struct CUctx_st {};
struct CUmod_st;

// What a CUfunction handle points to. The back pointer leads from a bare handle to the module
// whose list owns this object, so a handle ends with its module.
struct CUfunc_st {
    CUmod_st* module;
    int kernel;  // index in the kernel table
};
// The functions are held by pointer, so the handles given out keep their addresses while the
// vector grows.
struct CUmod_st {
    std::vector<std::unique_ptr<CUfunc_st>> functions;  // one per entry of the text
};
// ptx gathers the accepted inputs in the order of the cuLinkAddData calls. The caller of
// cuLinkComplete gets a pointer into image, not a copy.
struct CUlinkState_st {
    std::string ptx;
    std::string image;  // made by cuLinkComplete, owned until cuLinkDestroy
};
// time means nothing until recorded is set; cuEventElapsedTime refuses an event that was never
// recorded.
struct CUevent_st {
    bool recorded = false;
    std::chrono::steady_clock::time_point time;
};
// Carries no queue, because work is done within the call that asks for it; the address serves as
// the handle.
struct CUstream_st {};

namespace {

// 8 x 2^30 = 8589934592 bytes. cuMemGetInfo reports this total even when a test has set its own
// figure for free memory.
constexpr uint64_t kTotalMemory = uint64_t{8} << 30;
// Used for device and host blocks alike. Each aligned delete must name the same alignment as the
// new that made the block, so the two sides share this constant.
constexpr size_t kAlignment = 256;
// An image made by cuLinkComplete: the magic, the PTX text's length as 8
// bytes, the text, and a zero after it. The driver is handed an image without
// its size, so the length is believed only where the zero stands right after
// that many bytes and none before.
constexpr char kImageMagic[16] = "VorelStandInImg";
// 2^28 = 268435456 bytes. The limit also keeps length + 1 in LoadModule from wrapping to 0.
constexpr uint64_t kMaxImageText = uint64_t{256} << 20;

// bytes is the size asked for, not rounded up to the alignment; bounds checks and the memory
// accounting both rely on it.
struct DeviceAllocation {
    void* memory;
    size_t bytes;
};

// Everything the driver remembers between calls. The maps keyed by handle own their objects, so a
// handle is checked by looking up its address, without reading through it, and erasing the map
// entry destroys the object.
struct DriverState {
    // Taken by Entry and by each control function. It is not recursive: code that holds an Entry
    // must not call a function that makes another, which is why the shared helpers take the state
    // as a parameter.
    std::mutex mutex;
    CUctx_st contexts[2];  // two contexts, as of two devices; one is current
    int current = 0;
    // Hides the current context without forgetting it: current keeps its value and counts again
    // once this is cleared.
    bool nullContext = false;
    // When set, link and module calls that pass CU_JIT_MAX_REGISTERS among their options fail; see
    // CheckOptions.
    bool refuseRegisterCap = false;
    // Any other value is a running budget that MemAlloc draws on and FreeDevice pays back into.
    uint64_t freeMemory = UINT64_MAX;  // UINT64_MAX: what is left of kTotalMemory
    ThreadOrder order = ThreadOrder::kForward;
    uint32_t seed = 0;
    // Keyed by the name handed to Entry, which carries no "_v2" suffix. A result stays in force
    // for each later call until it is cleared.
    std::map<std::string, CUresult> failures;
    // The order by address matters: InsideAllocation finds the block around an address through its
    // neighbour in the map.
    std::map<CUdeviceptr, DeviceAllocation> device;  // by base address
    std::map<void*, size_t> host;
    // Sum of the sizes in device. Host blocks are tracked in their own map and do not count
    // against device memory.
    uint64_t deviceBytes = 0;
    std::map<CUmod_st*, std::unique_ptr<CUmod_st>> modules;
    std::map<CUlinkState_st*, std::unique_ptr<CUlinkState_st>> links;
    std::map<CUevent_st*, std::unique_ptr<CUevent_st>> events;
    std::map<CUstream_st*, std::unique_ptr<CUstream_st>> streams;
    // One record per launch that passed the checks of cuLaunchKernel, oldest first, kept until
    // CudaStandInReset.
    std::vector<CudaStandInLaunch> launches;
};

// Made on first use, which the language guards against concurrent first calls, and never deleted,
// so an entry called while the program shuts down still finds its state.
DriverState& State() {
    static DriverState* state = new DriverState;
    return *state;
}

// Each entry starts with this: the state locked, and the injected result of
// the entry when a test set one.
struct Entry {
    // Members are initialized in this order, so the lock is already held when the constructor body
    // reads failures. It is released when the Entry goes out of scope, which covers each early
    // return.
    DriverState& state = State();
    std::lock_guard<std::mutex> hold{state.mutex};
    CUresult injected = CUDA_SUCCESS;

    explicit Entry(const char* name) {
        const auto failure = state.failures.find(name);
        if (failure != state.failures.end()) injected = failure->second;
    }
    // Asked only by the entries that need a context; frees, copies and memset, for example, work
    // without one.
    bool HasContext() const { return !state.nullContext; }
};

// With no figure set by a test, 1 GiB of live device blocks leaves 8 - 1 = 7 GiB. Otherwise the
// running budget is the answer.
uint64_t FreeMemory(const DriverState& state) {
    if (state.freeMemory != UINT64_MAX) return state.freeMemory;
    return kTotalMemory - state.deviceBytes;
}

// Whether [address, address + bytes) lies inside one live device allocation.
bool InsideAllocation(const DriverState& state, CUdeviceptr address, size_t bytes) {
    // The first block that starts beyond the address; the one before it is the only one that can
    // contain the address. If there is none before it, the address lies below all blocks.
    auto above = state.device.upper_bound(address);
    if (above == state.device.begin()) return false;
    const auto& [base, allocation] = *std::prev(above);
    const uint64_t offset = address - base;
    // Compares with the room left rather than adding address and bytes, which could wrap. For a
    // block of 256 bytes and offset 240, 16 bytes fit and 17 do not. An address just past the end
    // is outside even for a size of 0.
    return offset < allocation.bytes && bytes <= allocation.bytes - offset;
}

// Reads options only for count > 0, so a null array with a count of 0 is fine.
bool HasRegisterCap(unsigned int count, const CUjit_option* options) {
    for (unsigned int k = 0; k < count; ++k)
        if (options[k] == CU_JIT_MAX_REGISTERS) return true;
    return false;
}

// Shared by both link calls and the module load. The option values are not interpreted; what can
// fail is a missing array or, when a test asked for it, the register cap. This lets a test drive a
// caller's path for a driver that rejects the cap.
CUresult CheckOptions(const DriverState& state, unsigned int count, const CUjit_option* options,
                      void* const* values) {
    if (count > 0 && (options == nullptr || values == nullptr)) return CUDA_ERROR_INVALID_VALUE;
    if (state.refuseRegisterCap && HasRegisterCap(count, options)) return CUDA_ERROR_INVALID_VALUE;
    return CUDA_SUCCESS;
}

// The kernels of a PTX text, by table index; empty when the text is not a
// module of the kernel set.
std::vector<int> KernelsOfPtx(std::string_view text) {
    const std::vector<PtxEntry> entries = ReadPtxEntries(text);
    // The check comes before the lookup below, so FindKernel is asked only about entries of a text
    // that passed. One bad entry makes the whole text count as no module.
    if (entries.empty() || !CheckPtxEntries(entries, false).empty()) return {};
    std::vector<int> kernels;
    for (const PtxEntry& entry : entries) kernels.push_back(FindKernel(entry.name));
    return kernels;
}

// Whether the image begins with this driver's magic. Compared byte by byte up
// to the first difference, so that a shorter foreign image is not read past
// its end.
bool IsOwnImage(const char* image) {
    // The 16 bytes include the literal's closing zero, so the 15 letters must be followed by a
    // zero byte to match.
    for (size_t k = 0; k < sizeof kImageMagic; ++k)
        if (image[k] != kImageMagic[k]) return false;
    return true;
}

// Judges by the first byte alone: a comment, a directive or white space. An ELF image, which
// starts with 0x7F, is turned away here; whether the text is really PTX is settled later by
// KernelsOfPtx.
bool LooksLikeText(const char* image) {
    const unsigned char c = static_cast<unsigned char>(image[0]);
    return c == '/' || c == '.' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Accepts the two forms a caller can hand over, an image from cuLinkComplete or plain PTX text,
// and reduces both to one text view. Nothing is registered until the text has passed, so a failed
// load leaves the state and the caller's handle as they were.
CUresult LoadModule(DriverState& state, CUmodule* module, const void* image) {
    const char* bytes = static_cast<const char*>(image);
    std::string_view text;
    if (IsOwnImage(bytes)) {
        uint64_t length = 0;
        // Copied rather than read through a cast pointer, because the image need not be aligned
        // for a 64-bit read.
        std::memcpy(&length, bytes + sizeof kImageMagic, sizeof length);
        const char* start = bytes + sizeof kImageMagic + sizeof length;
        // strnlen stops at the first zero: a length that claims more than the
        // text is found out at the text's own end, never read past it.
        if (length > kMaxImageText || strnlen(start, length + 1) != length) return CUDA_ERROR_INVALID_IMAGE;
        text = std::string_view(start, length);
    } else if (LooksLikeText(bytes)) {
        // Measures up to the first zero, so plain text must be zero-terminated.
        text = std::string_view(bytes);
    } else {
        return CUDA_ERROR_INVALID_IMAGE;  // a binary of some other maker or device
    }
    const std::vector<int> kernels = KernelsOfPtx(text);
    if (kernels.empty()) return CUDA_ERROR_INVALID_PTX;
    auto loaded = std::make_unique<CUmod_st>();
    // The functions follow the order of the entries in the text. Each points back at the module,
    // whose address no longer changes because only its owning pointer moves below.
    for (int kernel : kernels) loaded->functions.push_back(std::make_unique<CUfunc_st>(CUfunc_st{loaded.get(), kernel}));
    *module = loaded.get();
    // get() yields the key while loaded still owns the module: std::move is only a cast, and
    // ownership passes inside emplace. The links, streams and events are registered the same way.
    state.modules.emplace(loaded.get(), std::move(loaded));
    return CUDA_SUCCESS;
}

// A function counts as known when its module is live and lists that very object; a match is by
// address, not by kernel.
bool KnownFunction(const DriverState& state, CUfunction function) {
    if (function == nullptr || state.modules.count(function->module) == 0) return false;
    for (const auto& known : function->module->functions)
        if (known.get() == function) return true;
    return false;
}

// CUDA_SUCCESS when every buffer parameter is null or points into a live
// allocation; a launch with any other address would read or write memory
// that is not the device's.
CUresult CheckBuffers(const DriverState& state, const KernelInfo& kernel, void** params) {
    // The signature holds one letter per parameter, so j indexes both it and params. A kernel with
    // an empty signature never touches params.
    for (int j = 0; kernel.signature[j] != '\0'; ++j) {
        if (!IsBufferLetter(kernel.signature[j])) continue;
        CUdeviceptr address = 0;
        std::memcpy(&address, params[j], sizeof address);
        // Only the first byte is tested, because the extent a kernel will touch is not known here.
        // A pointer into the middle of a block passes too.
        if (address != 0 && !InsideAllocation(state, address, 1)) return CUDA_ERROR_ILLEGAL_ADDRESS;
    }
    return CUDA_SUCCESS;
}

// Translates the processor's outcome into the driver's codes; several outcomes share a code, so
// the caller cannot tell a missed barrier from a launch that needs cooperative threads.
CUresult ResultOf(ProcessorResult result) {
    switch (result) {
        case ProcessorResult::kOk: return CUDA_SUCCESS;
        case ProcessorResult::kBadLaunch: return CUDA_ERROR_INVALID_VALUE;
        case ProcessorResult::kSharedOverflow:
        case ProcessorResult::kNoFiberStacks: return CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES;
        case ProcessorResult::kMissedBarrier:
        case ProcessorResult::kNeedsCooperative: return CUDA_ERROR_LAUNCH_FAILED;
    }
    // Reached only for a value outside the listed ones, which the switch lets fall through.
    return CUDA_ERROR_LAUNCH_FAILED;
}

// Serves both exported names. The address is written and the books are changed only once the block
// exists, so a failed call leaves no trace.
CUresult MemAlloc(CUdeviceptr* address, size_t bytes) {
    Entry entry("cuMemAlloc");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (address == nullptr || bytes == 0) return CUDA_ERROR_INVALID_VALUE;
    // Also guards the subtraction below: since bytes is at most the free amount, the budget cannot
    // wrap under zero.
    if (bytes > FreeMemory(entry.state)) return CUDA_ERROR_OUT_OF_MEMORY;
    // Exactly the bytes asked for, so that the sanitizers see an overrun.
    void* memory = ::operator new(bytes, std::align_val_t(kAlignment), std::nothrow);
    if (memory == nullptr) return CUDA_ERROR_OUT_OF_MEMORY;
    const CUdeviceptr base = reinterpret_cast<uintptr_t>(memory);
    entry.state.device[base] = DeviceAllocation{memory, bytes};
    entry.state.deviceBytes += bytes;
    // With a budget of 1000, a block of 600 leaves 400; a second one of 600 is refused until the
    // first is freed and the budget is back at 1000.
    if (entry.state.freeMemory != UINT64_MAX) entry.state.freeMemory -= bytes;
    *address = base;
    return CUDA_SUCCESS;
}

// The one place where device blocks end, used by MemFree and by the reset, so that memory,
// accounting and map stay in step. The erase comes last because the lines before it read through
// the iterator, which it invalidates.
void FreeDevice(DriverState& state, std::map<CUdeviceptr, DeviceAllocation>::iterator allocation) {
    ::operator delete(allocation->second.memory, std::align_val_t(kAlignment));
    state.deviceBytes -= allocation->second.bytes;
    if (state.freeMemory != UINT64_MAX) state.freeMemory += allocation->second.bytes;
    state.device.erase(allocation);
}

// Takes only the base address that MemAlloc returned. An address inside a block, a null one or one
// already freed is not a key of the map and is refused.
CUresult MemFree(CUdeviceptr address) {
    Entry entry("cuMemFree");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    const auto allocation = entry.state.device.find(address);
    if (allocation == entry.state.device.end()) return CUDA_ERROR_INVALID_VALUE;
    FreeDevice(entry.state, allocation);
    return CUDA_SUCCESS;
}

// The caller passes the entry name, so the plain and the Async copies can be made to fail
// separately while sharing this body.
CUresult CopyHtoD(const char* name, CUdeviceptr destination, const void* source, size_t bytes) {
    Entry entry(name);
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    // An empty copy succeeds before the addresses are looked at, so even null pointers pass with a
    // size of 0.
    if (bytes == 0) return CUDA_SUCCESS;
    if (source == nullptr || !InsideAllocation(entry.state, destination, bytes)) return CUDA_ERROR_INVALID_VALUE;
    std::memcpy(reinterpret_cast<void*>(destination), source, bytes);
    return CUDA_SUCCESS;
}

// Both ranges must lie inside live blocks, each within a single one; a range that runs from one
// block into the next is refused even if they adjoin.
CUresult CopyDtoD(const char* name, CUdeviceptr destination, CUdeviceptr source, size_t bytes) {
    Entry entry(name);
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (bytes == 0) return CUDA_SUCCESS;
    if (!InsideAllocation(entry.state, destination, bytes) || !InsideAllocation(entry.state, source, bytes))
        return CUDA_ERROR_INVALID_VALUE;
    // memmove, because source and destination may overlap within one block, where memcpy would be
    // undefined.
    std::memmove(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(source), bytes);
    return CUDA_SUCCESS;
}

// Host blocks are recorded apart from device blocks: they use none of the device budget, and
// device copies do not accept them as a device address.
CUresult MemAllocHost(void** pointer, size_t bytes) {
    Entry entry("cuMemAllocHost");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (pointer == nullptr || bytes == 0) return CUDA_ERROR_INVALID_VALUE;
    void* memory = ::operator new(bytes, std::align_val_t(kAlignment), std::nothrow);
    if (memory == nullptr) return CUDA_ERROR_OUT_OF_MEMORY;
    entry.state.host[memory] = bytes;
    *pointer = memory;
    return CUDA_SUCCESS;
}

// The options are checked here but not kept; LinkAddData checks the ones passed to it anew.
CUresult LinkCreate(unsigned int count, CUjit_option* options, void** values, CUlinkState* link) {
    Entry entry("cuLinkCreate");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (link == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const CUresult checked = CheckOptions(entry.state, count, options, values);
    if (checked != CUDA_SUCCESS) return checked;
    auto made = std::make_unique<CUlinkState_st>();
    *link = made.get();
    entry.state.links.emplace(made.get(), std::move(made));
    return CUDA_SUCCESS;
}

// Adds one PTX input to the link. Each input must pass the kernel check by itself, so a text split
// in the middle of an entry is not accepted in pieces. A refused input leaves what was gathered
// before unchanged.
CUresult LinkAddData(CUlinkState link, CUjitInputType type, void* data, size_t size, const char*, unsigned int count,
                     CUjit_option* options, void** values) {
    Entry entry("cuLinkAddData");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (entry.state.links.count(link) == 0) return CUDA_ERROR_INVALID_HANDLE;
    if (type != CU_JIT_INPUT_PTX || data == nullptr || size == 0) return CUDA_ERROR_INVALID_VALUE;
    const CUresult checked = CheckOptions(entry.state, count, options, values);
    if (checked != CUDA_SUCCESS) return checked;
    std::string_view text(static_cast<const char*>(data), size);
    // A size that counts the closing zero is allowed. Left in, that zero would end up inside the
    // image, and LoadModule, which looks for the first zero at exactly the stated length, would
    // refuse it.
    if (text.back() == '\0') text.remove_suffix(1);
    if (KernelsOfPtx(text).empty()) return CUDA_ERROR_INVALID_PTX;
    link->ptx.append(text);
    return CUDA_SUCCESS;
}

// Lays out the image that LoadModule reads back: 16 bytes of magic, 8 of length, the text and a
// zero. A text of 1000 bytes gives 16 + 8 + 1000 + 1 = 1025. At least one input must have been
// added before.
CUresult LinkComplete(CUlinkState link, void** image, size_t* size) {
    Entry entry("cuLinkComplete");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (entry.state.links.count(link) == 0) return CUDA_ERROR_INVALID_HANDLE;
    if (image == nullptr || size == nullptr || link->ptx.empty()) return CUDA_ERROR_INVALID_VALUE;
    const uint64_t length = link->ptx.size();
    // Replaces an earlier image, so completing the same link again can invalidate the pointer
    // returned the first time.
    link->image.assign(kImageMagic, sizeof kImageMagic);
    link->image.append(reinterpret_cast<const char*>(&length), sizeof length);
    link->image.append(link->ptx);
    link->image.push_back('\0');
    *image = link->image.data();
    *size = link->image.size();
    return CUDA_SUCCESS;
}

}  // namespace

// The exports, by the driver's names. Entries the driver also exports with a
// "_v2" suffix have both names.

VOREL_DRIVER_EXPORT CUresult cuLinkCreate_v2(unsigned int count, CUjit_option* options, void** values,
                                             CUlinkState* link) {
    return LinkCreate(count, options, values, link);
}
VOREL_DRIVER_EXPORT CUresult cuLinkCreate(unsigned int count, CUjit_option* options, void** values,
                                          CUlinkState* link) {
    return LinkCreate(count, options, values, link);
}
VOREL_DRIVER_EXPORT CUresult cuLinkAddData_v2(CUlinkState link, CUjitInputType type, void* data, size_t size,
                                              const char* name, unsigned int count, CUjit_option* options,
                                              void** values) {
    return LinkAddData(link, type, data, size, name, count, options, values);
}
VOREL_DRIVER_EXPORT CUresult cuLinkAddData(CUlinkState link, CUjitInputType type, void* data, size_t size,
                                           const char* name, unsigned int count, CUjit_option* options,
                                           void** values) {
    return LinkAddData(link, type, data, size, name, count, options, values);
}
VOREL_DRIVER_EXPORT CUresult cuLinkComplete(CUlinkState link, void** image, size_t* size) {
    return LinkComplete(link, image, size);
}
// Frees the image along with the link, so a caller must load the module from it, or copy it,
// before this call.
VOREL_DRIVER_EXPORT CUresult cuLinkDestroy(CUlinkState link) {
    Entry entry("cuLinkDestroy");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    return entry.state.links.erase(link) == 1 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

VOREL_DRIVER_EXPORT CUresult cuCtxGetDevice(CUdevice* device) {
    Entry entry("cuCtxGetDevice");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *device = 0;
    return CUDA_SUCCESS;
}
// Attributes other than the two version numbers read as 0 with success, not as an error.
VOREL_DRIVER_EXPORT CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device) {
    Entry entry("cuDeviceGetAttribute");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (value == nullptr || device != 0) return CUDA_ERROR_INVALID_VALUE;
    // A device of the lowest compute capability the PTX module targets.
    *value = attribute == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR   ? 7
             : attribute == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR ? 5
                                                                         : 0;
    return CUDA_SUCCESS;
}
VOREL_DRIVER_EXPORT CUresult cuDriverGetVersion(int* version) {
    Entry entry("cuDriverGetVersion");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (version == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *version = 13000;
    return CUDA_SUCCESS;
}

// The checks run before the image is read. On success the module stays registered, and its
// functions stay usable, until cuModuleUnload or a reset.
VOREL_DRIVER_EXPORT CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned int count,
                                                CUjit_option* options, void** values) {
    Entry entry("cuModuleLoadDataEx");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (module == nullptr || image == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const CUresult checked = CheckOptions(entry.state, count, options, values);
    if (checked != CUDA_SUCCESS) return checked;
    return LoadModule(entry.state, module, image);
}
// Hands out the function object the module already owns, so asking twice for one name gives the
// same handle and there is nothing to release. A kernel absent from the loaded text is not found
// even if the kernel table has it.
VOREL_DRIVER_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    Entry entry("cuModuleGetFunction");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (entry.state.modules.count(module) == 0) return CUDA_ERROR_INVALID_HANDLE;
    if (function == nullptr || name == nullptr) return CUDA_ERROR_INVALID_VALUE;
    for (const auto& known : module->functions) {
        if (std::strcmp(kKernelTable[known->kernel].name, name) == 0) {
            *function = known.get();
            return CUDA_SUCCESS;
        }
    }
    return CUDA_ERROR_NOT_FOUND;
}
// Destroys the module together with its functions, so the handles taken from it must not be used
// afterwards.
VOREL_DRIVER_EXPORT CUresult cuModuleUnload(CUmodule module) {
    Entry entry("cuModuleUnload");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    return entry.state.modules.erase(module) == 1 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

// Checks everything first, then records the launch and runs it to the end before returning. The
// state stays locked throughout, so launches from several threads run one after another, and other
// entries wait for them.
VOREL_DRIVER_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned int gx, unsigned int gy, unsigned int gz,
                                            unsigned int bx, unsigned int by, unsigned int bz,
                                            unsigned int sharedBytes, CUstream stream, void** params, void** extra) {
    Entry entry("cuLaunchKernel");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (!KnownFunction(entry.state, function)) return CUDA_ERROR_INVALID_HANDLE;
    const KernelInfo& kernel = kKernelTable[function->kernel];
    // The cast makes the product 64 bits wide: 65536 x 65536 x 1 would wrap to 0 in 32 bits.
    const uint64_t threads = static_cast<uint64_t>(bx) * by * bz;
    if (gx == 0 || gy == 0 || gz == 0 || threads == 0 || threads > kMaxBlockThreads || bz > 64 ||
        sharedBytes > kMaxSharedBytes)
        return CUDA_ERROR_INVALID_VALUE;
    // The extra way of passing arguments is not supported. A null params is accepted only for a
    // kernel that takes none.
    if (extra != nullptr || (params == nullptr && KernelParamCount(kernel) > 0)) return CUDA_ERROR_INVALID_VALUE;
    // A null stream stands for the default one and needs no entry in the map.
    if (stream != nullptr && entry.state.streams.count(stream) == 0) return CUDA_ERROR_INVALID_HANDLE;
    const CUresult buffers = CheckBuffers(entry.state, kernel, params);
    if (buffers != CUDA_SUCCESS) return buffers;
    CudaStandInLaunch record{};
    // Cuts a name that is too long for the record and still ends it with a zero.
    std::snprintf(record.kernel, sizeof record.kernel, "%s", kernel.name);
    record.grid[0] = gx, record.grid[1] = gy, record.grid[2] = gz;
    record.block[0] = bx, record.block[1] = by, record.block[2] = bz;
    record.sharedBytes = sharedBytes;
    record.stream = stream;
    // Recorded before it runs, so a launch that then fails on the processor is in the list, while
    // one refused by the checks above is not.
    entry.state.launches.push_back(record);
    const ProcessorLaunch launch{{gx, gy, gz}, {bx, by, bz}, sharedBytes, entry.state.order, entry.state.seed};
    return ResultOf(LaunchOnProcessor(function->kernel, launch, params));
}

// What the application calls to open a device and its queue: the driver,
// device ordinals 0 and 1, their primary contexts and streams.
VOREL_DRIVER_EXPORT CUresult cuInit(unsigned int flags) {
    Entry entry("cuInit");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    return flags == 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}
VOREL_DRIVER_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    Entry entry("cuDeviceGet");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (device == nullptr || ordinal < 0 || ordinal > 1) return CUDA_ERROR_INVALID_VALUE;
    *device = ordinal;
    return CUDA_SUCCESS;
}
// Gives the address of a context inside the state, which stays the same for the life of the
// process. Retaining does not count references and does not make the context current.
VOREL_DRIVER_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* context, CUdevice device) {
    Entry entry("cuDevicePrimaryCtxRetain");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (context == nullptr || device < 0 || device > 1) return CUDA_ERROR_INVALID_VALUE;
    *context = &entry.state.contexts[device];
    return CUDA_SUCCESS;
}
// Checks the ordinal and changes nothing: the context stays valid, however often it is released.
VOREL_DRIVER_EXPORT CUresult cuDevicePrimaryCtxRelease_v2(CUdevice device) {
    Entry entry("cuDevicePrimaryCtxRelease");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    return device < 0 || device > 1 ? CUDA_ERROR_INVALID_VALUE : CUDA_SUCCESS;
}
// The flags are ignored. The new stream is owned by the map until cuStreamDestroy or a reset.
VOREL_DRIVER_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int) {
    Entry entry("cuStreamCreate");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (stream == nullptr) return CUDA_ERROR_INVALID_VALUE;
    auto made = std::make_unique<CUstream_st>();
    *stream = made.get();
    entry.state.streams.emplace(made.get(), std::move(made));
    return CUDA_SUCCESS;
}
// The null stream was never created and so is not in the map; destroying it is an invalid handle,
// although launches accept it.
VOREL_DRIVER_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    Entry entry("cuStreamDestroy");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    return entry.state.streams.erase(stream) == 1 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

// Having no context is a valid answer here: the call succeeds and yields null, unlike the entries
// that need one.
VOREL_DRIVER_EXPORT CUresult cuCtxGetCurrent(CUcontext* context) {
    Entry entry("cuCtxGetCurrent");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *context = entry.state.nullContext ? nullptr : &entry.state.contexts[entry.state.current];
    return CUDA_SUCCESS;
}
// Accepts null or one of the two contexts from cuDevicePrimaryCtxRetain. Null switches the context
// off; a real one also switches it on again after CudaStandInNullContext.
VOREL_DRIVER_EXPORT CUresult cuCtxSetCurrent(CUcontext context) {
    Entry entry("cuCtxSetCurrent");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (context != nullptr && context != &entry.state.contexts[0] && context != &entry.state.contexts[1])
        return CUDA_ERROR_INVALID_CONTEXT;
    entry.state.nullContext = context == nullptr;
    if (context != nullptr) entry.state.current = context == &entry.state.contexts[1] ? 1 : 0;
    return CUDA_SUCCESS;
}
VOREL_DRIVER_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
    // Launches and copies finish before they return: there is nothing to wait for.
    Entry entry("cuStreamSynchronize");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    // The handle is checked before the context, so an unknown stream is reported as such even when
    // there is no context.
    if (stream != nullptr && entry.state.streams.count(stream) == 0) return CUDA_ERROR_INVALID_HANDLE;
    return entry.HasContext() ? CUDA_SUCCESS : CUDA_ERROR_INVALID_CONTEXT;
}

VOREL_DRIVER_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int) {
    Entry entry("cuEventCreate");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (event == nullptr) return CUDA_ERROR_INVALID_VALUE;
    auto made = std::make_unique<CUevent_st>();
    *event = made.get();
    entry.state.events.emplace(made.get(), std::move(made));
    return CUDA_SUCCESS;
}
// The stream does not matter: all work asked for earlier is already done, so the present time is
// the event's time. Recording again overwrites the older time.
VOREL_DRIVER_EXPORT CUresult cuEventRecord(CUevent event, CUstream) {
    Entry entry("cuEventRecord");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (entry.state.events.count(event) == 0) return CUDA_ERROR_INVALID_HANDLE;
    event->recorded = true;
    event->time = std::chrono::steady_clock::now();
    return CUDA_SUCCESS;
}
// Succeeds for an event that was never recorded, since only its handle is looked up.
VOREL_DRIVER_EXPORT CUresult cuEventSynchronize(CUevent event) {
    Entry entry("cuEventSynchronize");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    return entry.state.events.count(event) == 1 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}
// Measures wall time on the steady clock, in fractional milliseconds: two events 1500 microseconds
// apart give 1.5. The result is negative when end was recorded before start.
VOREL_DRIVER_EXPORT CUresult cuEventElapsedTime(float* milliseconds, CUevent start, CUevent end) {
    Entry entry("cuEventElapsedTime");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (milliseconds == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // The lookups stand first, so recorded is read only from events known to be live.
    if (entry.state.events.count(start) == 0 || entry.state.events.count(end) == 0 || !start->recorded ||
        !end->recorded)
        return CUDA_ERROR_INVALID_HANDLE;
    *milliseconds = std::chrono::duration<float, std::milli>(end->time - start->time).count();
    return CUDA_SUCCESS;
}

VOREL_DRIVER_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* address, size_t bytes) { return MemAlloc(address, bytes); }
VOREL_DRIVER_EXPORT CUresult cuMemAlloc(CUdeviceptr* address, size_t bytes) { return MemAlloc(address, bytes); }
VOREL_DRIVER_EXPORT CUresult cuMemFree_v2(CUdeviceptr address) { return MemFree(address); }
VOREL_DRIVER_EXPORT CUresult cuMemFree(CUdeviceptr address) { return MemFree(address); }

VOREL_DRIVER_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t bytes) {
    return CopyHtoD("cuMemcpyHtoD", destination, source, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemcpyHtoD(CUdeviceptr destination, const void* source, size_t bytes) {
    return CopyHtoD("cuMemcpyHtoD", destination, source, bytes);
}
// The stream is dropped and the copy is complete on return, so the source may be reused at once.
// Failures are injected under the Async name, apart from the plain copy.
VOREL_DRIVER_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr destination, const void* source, size_t bytes,
                                                  CUstream) {
    return CopyHtoD("cuMemcpyHtoDAsync", destination, source, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemcpyHtoDAsync(CUdeviceptr destination, const void* source, size_t bytes, CUstream) {
    return CopyHtoD("cuMemcpyHtoDAsync", destination, source, bytes);
}

namespace {
// Only the device side is checked against the live blocks. The destination is tested for null
// alone, so the caller must provide room for the whole size.
CUresult CopyDtoH(void* destination, CUdeviceptr source, size_t bytes) {
    Entry entry("cuMemcpyDtoH");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (bytes == 0) return CUDA_SUCCESS;
    if (destination == nullptr || !InsideAllocation(entry.state, source, bytes)) return CUDA_ERROR_INVALID_VALUE;
    std::memcpy(destination, reinterpret_cast<const void*>(source), bytes);
    return CUDA_SUCCESS;
}

// Fills a range that must lie inside one live block; as with the copies, a size of 0 succeeds
// whatever the address.
CUresult MemsetD8(CUdeviceptr destination, unsigned char value, size_t bytes) {
    Entry entry("cuMemsetD8");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (bytes == 0) return CUDA_SUCCESS;
    if (!InsideAllocation(entry.state, destination, bytes)) return CUDA_ERROR_INVALID_VALUE;
    std::memset(reinterpret_cast<void*>(destination), value, bytes);
    return CUDA_SUCCESS;
}

// Free memory follows each allocation and each free, or the figure set by a test, so a caller that
// sizes its work by this answer can be steered with CudaStandInSetFreeMemory.
CUresult MemGetInfo(size_t* free, size_t* total) {
    Entry entry("cuMemGetInfo");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (!entry.HasContext()) return CUDA_ERROR_INVALID_CONTEXT;
    if (free == nullptr || total == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *free = FreeMemory(entry.state);
    *total = kTotalMemory;
    return CUDA_SUCCESS;
}
}  // namespace

VOREL_DRIVER_EXPORT CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t bytes) {
    return CopyDtoH(destination, source, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemcpyDtoH(void* destination, CUdeviceptr source, size_t bytes) {
    return CopyDtoH(destination, source, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes) {
    return CopyDtoD("cuMemcpyDtoD", destination, source, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemcpyDtoD(CUdeviceptr destination, CUdeviceptr source, size_t bytes) {
    return CopyDtoD("cuMemcpyDtoD", destination, source, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes,
                                                  CUstream) {
    return CopyDtoD("cuMemcpyDtoDAsync", destination, source, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemcpyDtoDAsync(CUdeviceptr destination, CUdeviceptr source, size_t bytes, CUstream) {
    return CopyDtoD("cuMemcpyDtoDAsync", destination, source, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemsetD8_v2(CUdeviceptr destination, unsigned char value, size_t bytes) {
    return MemsetD8(destination, value, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemsetD8(CUdeviceptr destination, unsigned char value, size_t bytes) {
    return MemsetD8(destination, value, bytes);
}
VOREL_DRIVER_EXPORT CUresult cuMemGetInfo_v2(size_t* free, size_t* total) { return MemGetInfo(free, total); }
VOREL_DRIVER_EXPORT CUresult cuMemGetInfo(size_t* free, size_t* total) { return MemGetInfo(free, total); }
VOREL_DRIVER_EXPORT CUresult cuMemAllocHost_v2(void** pointer, size_t bytes) { return MemAllocHost(pointer, bytes); }
VOREL_DRIVER_EXPORT CUresult cuMemAllocHost(void** pointer, size_t bytes) { return MemAllocHost(pointer, bytes); }
// Erasing the map entry doubles as the check: only a pointer from cuMemAllocHost that is still
// live gets as far as the delete, so a second free is refused.
VOREL_DRIVER_EXPORT CUresult cuMemFreeHost(void* pointer) {
    Entry entry("cuMemFreeHost");
    if (entry.injected != CUDA_SUCCESS) return entry.injected;
    if (entry.state.host.erase(pointer) != 1) return CUDA_ERROR_INVALID_VALUE;
    ::operator delete(pointer, std::align_val_t(kAlignment));
    return CUDA_SUCCESS;
}

// Controls (cuda_driver_control.h).

VOREL_DRIVER_EXPORT void CudaStandInReset() {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    while (!state.device.empty()) FreeDevice(state, state.device.begin());
    // The map holds plain pointers, so the blocks must be deleted before it is cleared or they
    // would leak.
    for (const auto& [pointer, bytes] : state.host) ::operator delete(pointer, std::align_val_t(kAlignment));
    state.host.clear();
    state.modules.clear();
    state.links.clear();
    state.events.clear();
    state.streams.clear();
    state.launches.clear();
    state.failures.clear();
    state.freeMemory = UINT64_MAX;
    state.refuseRegisterCap = false;
    state.nullContext = false;
    state.current = 0;
    state.order = ThreadOrder::kForward;
    state.seed = 0;
}

// Makes an entry return the given result before it checks its arguments or changes anything. The
// name is the one without "_v2", and one setting covers both exported forms. It lasts until
// CUDA_SUCCESS is set for the name or the driver is reset.
VOREL_DRIVER_EXPORT void CudaStandInFailEntry(const char* name, int result) {
    if (name == nullptr) return;
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (result == CUDA_SUCCESS)
        state.failures.erase(name);
    else
        state.failures[name] = result;
}

// From here on allocations draw on this figure; UINT64_MAX goes back to computing what is left of
// the total. 0 makes each device allocation fail for lack of memory.
VOREL_DRIVER_EXPORT void CudaStandInSetFreeMemory(uint64_t bytes) {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.freeMemory = bytes;
}

VOREL_DRIVER_EXPORT void CudaStandInRefuseRegisterCap(int refuse) {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.refuseRegisterCap = refuse != 0;
}

// Entries that need a context then answer CUDA_ERROR_INVALID_CONTEXT. Passing 0 restores the
// context that was current before.
VOREL_DRIVER_EXPORT void CudaStandInNullContext(int on) {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.nullContext = on != 0;
}

// An index other than 1 selects context 0. It also ends the state without a context.
VOREL_DRIVER_EXPORT void CudaStandInUseContext(int index) {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.current = index == 1 ? 1 : 0;
    state.nullContext = false;
}

// 1 reverses the order, 2 shuffles it, and any other value means forward. It applies to launches
// made afterwards, and the seed is handed on with each of them whatever the order.
VOREL_DRIVER_EXPORT void CudaStandInSetThreadOrder(int order, uint32_t seed) {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.order = order == 1 ? ThreadOrder::kReverse : order == 2 ? ThreadOrder::kShuffled : ThreadOrder::kForward;
    state.seed = seed;
}

// Counts device and host blocks together, so a test can compare the figure before and after to
// find a leak. Modules, links, events and streams are not included.
VOREL_DRIVER_EXPORT size_t CudaStandInLiveAllocations() {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.device.size() + state.host.size();
}

VOREL_DRIVER_EXPORT size_t CudaStandInLaunchCount() {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.launches.size();
}

// Index 0 is the first launch since the last reset, and valid indexes run to
// CudaStandInLaunchCount() - 1. Past the end, or with a null out, it returns 0 and writes nothing.
VOREL_DRIVER_EXPORT int CudaStandInLaunchAt(size_t index, CudaStandInLaunch* out) {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (out == nullptr || index >= state.launches.size()) return 0;
    *out = state.launches[index];
    return 1;
}
