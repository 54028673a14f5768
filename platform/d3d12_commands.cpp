// Command lists: recording with the debug layer's checks, and the running of
// each command on the queue's worker thread.
#include <algorithm>
#include <cstring>

#include "platform/d3d12_internal.h"
#include "platform/d3d12_win32.h"

namespace d3d12_detail {
namespace {

// Records compute, copy, barrier and timestamp commands into a list and later runs them one at a
// time on the CPU. While a list is open, its recording methods check their arguments, report
// misuse and append a Command holding all that its run needs. ExecuteCommand then acts on a
// Command: it checks buffer states, moves bytes, calls the shader or samples the clock. State
// checks wait until then because a buffer's state depends on the commands run before. A list is
// open from construction or Reset until Close, and its allocator counts the lists open on it.
unsigned long long Address(const Resource* resource) {
    return static_cast<unsigned long long>(const_cast<Resource*>(resource)->GetGPUVirtualAddress());
}

// Subtracts instead of adding offset and bytes, so huge values cannot wrap round and pass. With
// size 120, offset 100 and bytes 50, the test is 50 <= 20 and fails. An offset equal to the size
// passes only with zero bytes.
bool InRange(uint64_t offset, uint64_t bytes, uint64_t size) { return offset <= size && bytes <= size - offset; }

// Only the queue's thread touches a buffer while a copy runs, and the scan
// stays inside it: the sanitizers need not follow each byte of gigabytes.
__attribute__((no_sanitize("address", "thread"))) bool AllZero(const uint8_t* bytes, uint64_t n) {
    // ORs everything together and tests once at the end, so one set bit anywhere gives false. For
    // n = 20 the first loop takes bytes 0 to 15 as two words and the second takes 16 to 19. An
    // empty range counts as zero.
    uint64_t any = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // memcpy reads the word without requiring the address to be 8-aligned.
        std::memcpy(&word, bytes + i, 8);
        any |= word;
    }
    for (; i < n; ++i) any |= bytes[i];
    return any == 0;
}

// A copy into a buffer that was never written skips the source's zero
// stretches: growing a large, mostly empty buffer costs only what it holds.
void CopyBytes(Resource* dst, uint64_t dstOffset, const Resource* src, uint64_t srcOffset, uint64_t bytes) {
    uint8_t* to = dst->bytes() + dstOffset;
    const uint8_t* from = src->bytes() + srcOffset;
    // Skipping zeros is right only while the destination itself still holds zeros; once it has
    // been written, source zeros must overwrite old data. Copying within one buffer may overlap,
    // hence memmove.
    if (!dst->pristine || dst == src) {
        std::memmove(to, from, bytes);
    } else {
        // Each chunk is tested whole, so one nonzero byte copies all of it. A copy of 150000 bytes
        // makes chunks of 65536, 65536 and 18928.
        constexpr uint64_t kChunk = 65536;
        for (uint64_t at = 0; at < bytes; at += kChunk) {
            const uint64_t n = std::min(kChunk, bytes - at);
            if (!AllZero(from + at, n)) std::memcpy(to + at, from + at, n);
        }
    }
    // Cleared even if every chunk was skipped, so the next copy into this buffer takes the full
    // path.
    dst->pristine = false;
}

// COMMON buffers are promoted to whatever a command needs, as Direct3D 12
// does for buffers.
bool StateAllows(D3D12_RESOURCE_STATES state, D3D12_RESOURCE_STATES needed) {
    // Every needed bit must be present, and extra bits do no harm. GENERIC_READ (0xAC3) contains
    // COPY_SOURCE (0x800) and so allows it, but lacks COPY_DEST (0x400). The promotion is only
    // implied here: the stored state stays COMMON.
    return state == D3D12_RESOURCE_STATE_COMMON || (state & needed) == needed;
}

// Runs one recorded dispatch. A buffer in the wrong state is reported and the shader is not
// called, leaving the target untouched.
void RunDispatch(const Command& c) {
    const ProcessorShaderContainer& shader = c.pipeline->shader;
    if (!StateAllows(c.dst->state, D3D12_RESOURCE_STATE_UNORDERED_ACCESS)) {
        Report("Dispatch %s: buffer 0x%llx at u0 is in state 0x%x, not UNORDERED_ACCESS", shader.name,
               Address(c.dst.get()), static_cast<unsigned>(c.dst->state));
        return;
    }
    if (!StateAllows(c.src->state, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER)) {
        Report("Dispatch %s: buffer 0x%llx at b0 is in state 0x%x, not readable as constants", shader.name,
               Address(c.src.get()), static_cast<unsigned>(c.src->state));
        return;
    }
    ProcessorShaderInvocation invocation{};
    // A root view carries an address but no length, so the shader is given everything from the
    // view's offset to the end of the buffer. A 1024-byte buffer viewed at offset 256 gives 768
    // bytes.
    invocation.constants = c.src->bytes() + c.srcOffset;
    invocation.constantBytes = c.src->size() - c.srcOffset;
    invocation.uav = c.dst->bytes() + c.dstOffset;
    invocation.uavBytes = c.dst->size() - c.dstOffset;
    for (int i = 0; i < 3; ++i) {
        invocation.groups[i] = c.groups[i];
        invocation.numThreads[i] = shader.numThreads[i];
    }
    // Cleared before the shader runs, because a shader that faults may already have written part
    // of the buffer.
    c.dst->pristine = false;
    char text[128] = "";
    if (!shader.main(shader.name, invocation, text, sizeof text))
        Report("Dispatch %s: the shader faulted: %s", shader.name, text);
}

}  // namespace

// Misuse found here is reported rather than returned. Except for a transition, a command that
// fails its state check has no effect, and the commands after it can still run.
void ExecuteCommand(const Command& c) {
    switch (c.kind) {
        case Command::Kind::kTransition:
            if (c.dst->state != c.before)
                Report("ResourceBarrier: buffer 0x%llx is in state 0x%x, the barrier says 0x%x", Address(c.dst.get()),
                       static_cast<unsigned>(c.dst->state), static_cast<unsigned>(c.before));
            // Applied even after a mismatch report, so later checks follow the state the barrier
            // announced and one mistake does not repeat itself in every following command.
            c.dst->state = c.after;
            break;
        case Command::Kind::kUavBarrier:
            // Nothing to do at run time: the barrier matters while recording, where it clears
            // dispatchNeedsBarrier_.
            break;
        case Command::Kind::kCopy:
            if (!StateAllows(c.dst->state, D3D12_RESOURCE_STATE_COPY_DEST) ||
                !StateAllows(c.src->state, D3D12_RESOURCE_STATE_COPY_SOURCE)) {
                Report("CopyBufferRegion: 0x%llx (state 0x%x) to 0x%llx (state 0x%x) needs COPY_SOURCE and COPY_DEST",
                       Address(c.src.get()), static_cast<unsigned>(c.src->state), Address(c.dst.get()),
                       static_cast<unsigned>(c.dst->state));
                break;
            }
            CopyBytes(c.dst.get(), c.dstOffset, c.src.get(), c.srcOffset, c.bytes);
            break;
        case Command::Kind::kDispatch:
            RunDispatch(c);
            break;
        case Command::Kind::kTimestamp:
            // The counter is read when the command runs, not when EndQuery records it, so two
            // timestamps enclose the work executed between them.
            c.queries->ticks[c.first] = static_cast<uint64_t>(D3DWin32Counter());
            break;
        case Command::Kind::kResolve:
            if (!StateAllows(c.dst->state, D3D12_RESOURCE_STATE_COPY_DEST)) {
                Report("ResolveQueryData: buffer 0x%llx is not in COPY_DEST", Address(c.dst.get()));
                break;
            }
            // Each tick takes 8 bytes. With first 2, count 3 and dstOffset 16, ticks 2 to 4 land
            // in bytes 16 to 39. ResolveQueryData has already checked both ranges.
            std::memcpy(c.dst->bytes() + c.dstOffset, c.queries->ticks.data() + c.first, 8 * size_t{c.count});
            c.dst->pristine = false;
            break;
    }
}

CommandList::CommandList(ID3D12Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator,
                         ID3D12PipelineState* initial)
    : Child(device), type_(type) {
    Begin(allocator, initial);
}

// A list destroyed while open gives back its count on the allocator; after Close the count is
// already returned, and taking it twice would unbalance it.
CommandList::~CommandList() {
    if (recording_) allocator_->recording -= 1;
}

// Opens the list and clears what the previous recording left behind, so no pipeline, root argument
// or pending barrier carries over. The caller must make sure the list is not already open, or the
// earlier allocator's count would never come down. A null initial pipeline is accepted here, but
// Dispatch refuses to record without one.
void CommandList::Begin(CommandAllocator* allocator, ID3D12PipelineState* initial) {
    allocator_ = Ref<CommandAllocator>(allocator);
    allocator->recording += 1;
    recording_ = true;
    commands_.clear();
    pipeline_ = Ref<PipelineState>(static_cast<PipelineState*>(initial));
    rootSignature_ = Ref<RootSignature>();
    rootAddresses_.clear();
    dispatchNeedsBarrier_ = false;
}

// Guards the recording methods: on a closed list it reports the method's name and returns false,
// and the caller drops the command.
bool CommandList::Recording(const char* method) {
    if (!recording_) Report("%s recorded on a closed command list", method);
    return recording_;
}

HRESULT CommandList::Close() {
    // Returning before the decrement keeps a second Close from lowering the allocator's count
    // twice.
    if (!recording_) {
        Report("Close: the command list is already closed");
        return E_FAIL;
    }
    recording_ = false;
    allocator_->recording -= 1;
    // A list whose close fails is closed all the same, and not executable.
    HRESULT hr = S_OK;
    // The injected failure comes after the list has been closed and its allocator released, so
    // Reset can reopen it. Its commands are dropped and failed_ marks it.
    if (InjectedFailure(D3D12Call::kCloseCommandList, &hr)) {
        commands_.clear();
        failed_ = true;
        return hr;
    }
    failed_ = false;
    return S_OK;
}

HRESULT CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial) {
    HRESULT hr = S_OK;
    // Tested before anything changes, so an injected failure leaves the list as it was.
    if (InjectedFailure(D3D12Call::kResetCommandList, &hr)) return hr;
    auto* own = static_cast<CommandAllocator*>(allocator);
    if (recording_) {
        Report("Reset: the command list is still recording");
        return E_FAIL;
    }
    // An allocator serves one open list at a time, so a count above zero means another list is
    // still recording on it. This list is known to be closed by now.
    if (own == nullptr || own->type != type_ || own->recording.load() > 0) {
        Report("Reset: the allocator is missing, of another type or recording another list");
        return E_INVALIDARG;
    }
    Begin(own, initial);
    return S_OK;
}

void CommandList::SetPipelineState(ID3D12PipelineState* pipeline) {
    if (!Recording("SetPipelineState")) return;
    pipeline_ = Ref<PipelineState>(static_cast<PipelineState*>(pipeline));
}

void CommandList::SetComputeRootSignature(ID3D12RootSignature* signature) {
    if (!Recording("SetComputeRootSignature")) return;
    rootSignature_ = Ref<RootSignature>(static_cast<RootSignature*>(signature));
    // A new root signature forgets every root argument.
    rootAddresses_.assign(signature != nullptr ? rootSignature_->parameters.size() : 0, 0);
}

void CommandList::SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
    if (!Recording("SetComputeRootConstantBufferView")) return;
    // A rejected call leaves the slot's earlier address in place. The address is not looked up
    // here; Dispatch finds its buffer.
    if (rootSignature_.get() == nullptr || index >= rootAddresses_.size() ||
        rootSignature_->parameters[index].ParameterType != D3D12_ROOT_PARAMETER_TYPE_CBV) {
        Report("SetComputeRootConstantBufferView: root parameter %u is not a constant-buffer view", index);
        return;
    }
    // Address 0x10100 passes and 0x10080 does not. Zero passes too and unbinds the slot.
    if (address % D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT != 0) {
        Report("SetComputeRootConstantBufferView: address 0x%llx is not 256-aligned",
               static_cast<unsigned long long>(address));
        return;
    }
    rootAddresses_[index] = address;
}

void CommandList::SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
    if (!Recording("SetComputeRootUnorderedAccessView")) return;
    if (rootSignature_.get() == nullptr || index >= rootAddresses_.size() ||
        rootSignature_->parameters[index].ParameterType != D3D12_ROOT_PARAMETER_TYPE_UAV) {
        Report("SetComputeRootUnorderedAccessView: root parameter %u is not an unordered-access view", index);
        return;
    }
    rootAddresses_[index] = address;
}

void CommandList::Dispatch(UINT x, UINT y, UINT z) {
    if (!Recording("Dispatch")) return;
    PipelineState* pipeline = pipeline_.get();
    if (pipeline == nullptr || rootSignature_.get() == nullptr) {
        Report("Dispatch: no pipeline state or no compute root signature is set");
        return;
    }
    // The pipeline names which root parameters feed b0 and u0, so the addresses are picked by its
    // indexes, not by a fixed order.
    const D3D12_GPU_VIRTUAL_ADDRESS cbv = rootAddresses_[static_cast<size_t>(pipeline->cbvParameter)];
    const D3D12_GPU_VIRTUAL_ADDRESS uav = rootAddresses_[static_cast<size_t>(pipeline->uavParameter)];
    Ref<Resource> constants = cbv != 0 ? ResourceAt(cbv) : Ref<Resource>();
    Ref<Resource> target = uav != 0 ? ResourceAt(uav) : Ref<Resource>();
    if (constants.get() == nullptr || target.get() == nullptr) {
        Report("Dispatch %s: the root views b0 and u0 are not both bound to live buffers", pipeline->shader.name);
        return;
    }
    if (x == 0 || y == 0 || z == 0 || x > D3D12_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION ||
        y > D3D12_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION || z > D3D12_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION) {
        Report("Dispatch %s: %ux%ux%u thread groups", pipeline->shader.name, x, y, z);
        return;
    }
    // Only a report: the dispatch is still recorded. The flag covers the whole list and does not
    // track which buffer the earlier dispatch wrote.
    if (dispatchNeedsBarrier_)
        Report("Dispatch %s: no unordered-access barrier since the previous dispatch", pipeline->shader.name);
    Command c{};
    c.kind = Command::Kind::kDispatch;
    c.pipeline = pipeline_;
    c.src = constants;
    // A view may start inside a buffer, so the command keeps the distance from its start: a view
    // at 0x10200 in a buffer at 0x10000 gives offset 0x200.
    c.srcOffset = cbv - constants->GetGPUVirtualAddress();
    c.dst = target;
    c.dstOffset = uav - target->GetGPUVirtualAddress();
    c.groups[0] = x;
    c.groups[1] = y;
    c.groups[2] = z;
    commands_.push_back(c);
    dispatchNeedsBarrier_ = true;
}

void CommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src, UINT64 srcOffset,
                                   UINT64 bytes) {
    if (!Recording("CopyBufferRegion")) return;
    auto* to = static_cast<Resource*>(dst);
    auto* from = static_cast<Resource*>(src);
    if (to == nullptr || from == nullptr || !InRange(dstOffset, bytes, to->size()) ||
        !InRange(srcOffset, bytes, from->size())) {
        Report("CopyBufferRegion: %llu bytes from offset %llu to offset %llu leave a buffer",
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(srcOffset),
               static_cast<unsigned long long>(dstOffset));
        return;
    }
    if (to == from) {
        Report("CopyBufferRegion: source and destination are one buffer");
        return;
    }
    Command c{};
    c.kind = Command::Kind::kCopy;
    c.dst = Ref<Resource>(to);
    c.src = Ref<Resource>(from);
    c.dstOffset = dstOffset;
    c.srcOffset = srcOffset;
    c.bytes = bytes;
    commands_.push_back(c);
}

void CommandList::CopyResource(ID3D12Resource* dst, ID3D12Resource* src) {
    auto* to = static_cast<Resource*>(dst);
    auto* from = static_cast<Resource*>(src);
    if (to != nullptr && from != nullptr && to->size() != from->size()) {
        Report("CopyResource: the buffers differ in size");
        return;
    }
    // The closed-list and null checks are left to CopyBufferRegion; a null source passes size 0
    // only so that it is not dereferenced here.
    CopyBufferRegion(dst, 0, src, 0, from != nullptr ? from->size() : 0);
}

void CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
    if (!Recording("ResourceBarrier")) return;
    // Entries are judged one by one: a bad one is reported and skipped, and the rest of the array
    // is still recorded in order.
    for (UINT i = 0; i < count; ++i) {
        const D3D12_RESOURCE_BARRIER& b = barriers[i];
        Command c{};
        if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
            if (b.Transition.pResource == nullptr || b.Transition.StateBefore == b.Transition.StateAfter) {
                Report("ResourceBarrier: a transition without a buffer or without a change");
                continue;
            }
            c.kind = Command::Kind::kTransition;
            c.dst = Ref<Resource>(static_cast<Resource*>(b.Transition.pResource));
            c.before = b.Transition.StateBefore;
            c.after = b.Transition.StateAfter;
        } else if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_UAV) {
            c.kind = Command::Kind::kUavBarrier;
            c.dst = Ref<Resource>(static_cast<Resource*>(b.UAV.pResource));
            // Any unordered-access barrier satisfies the next dispatch, whichever buffer it names.
            dispatchNeedsBarrier_ = false;
        } else {
            Report("ResourceBarrier: aliasing barriers are not supported");
            continue;
        }
        commands_.push_back(c);
    }
}

void CommandList::EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) {
    if (!Recording("EndQuery")) return;
    auto* queries = static_cast<QueryHeap*>(heap);
    if (queries == nullptr || type != D3D12_QUERY_TYPE_TIMESTAMP || index >= queries->ticks.size()) {
        Report("EndQuery: not a timestamp of the heap");
        return;
    }
    Command c{};
    c.kind = Command::Kind::kTimestamp;
    c.queries = Ref<QueryHeap>(queries);
    c.first = index;
    commands_.push_back(c);
}

void CommandList::ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT first, UINT count,
                                   ID3D12Resource* dst, UINT64 dstOffset) {
    if (!Recording("ResolveQueryData")) return;
    auto* queries = static_cast<QueryHeap*>(heap);
    auto* to = static_cast<Resource*>(dst);
    // The count is compared with what remains after first, so the sum cannot wrap: with 8 ticks,
    // first 6 and count 3, 3 > 2 is rejected. Widening count before multiplying matters as well,
    // since 0x20000000 times 8 would wrap to 0 in 32 bits.
    if (queries == nullptr || to == nullptr || type != D3D12_QUERY_TYPE_TIMESTAMP ||
        first > queries->ticks.size() || count > queries->ticks.size() - first || dstOffset % 8 != 0 ||
        !InRange(dstOffset, 8 * uint64_t{count}, to->size())) {
        Report("ResolveQueryData: queries or destination out of range");
        return;
    }
    Command c{};
    c.kind = Command::Kind::kResolve;
    c.queries = Ref<QueryHeap>(queries);
    c.first = first;
    c.count = count;
    c.dst = Ref<Resource>(to);
    c.dstOffset = dstOffset;
    commands_.push_back(c);
}

}  // namespace d3d12_detail
