// The command queue: ExecuteCommandLists and Signal hand work to the queue's
// worker thread, which runs it in order and then completes the fences.
#include <chrono>

#include "platform/d3d12_internal.h"
#include "platform/d3d12_win32.h"

namespace d3d12_detail {

// The thread may enter Run before construction ends, so the members Run uses must be declared
// ahead of worker_ in the class.
CommandQueue::CommandQueue(ID3D12Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : Child(device), desc_(desc), worker_([this] { Run(); }) {}

// Sets stopping_ under the mutex so the worker cannot miss it between testing its condition and
// waiting. The join must come before the members are destroyed, because Run uses them until it
// returns.
CommandQueue::~CommandQueue() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        if (!work_.empty() && QueuesHeld())
            Report("CommandQueue released with %zu submissions it was held from running", work_.size());
    }
    changed_.notify_all();
    worker_.join();
}

// Turns each accepted list into its own Work item; a rejected list is reported and skipped while
// the rest of the array still goes through.
void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
    for (UINT i = 0; i < count; ++i) {
        auto* list = static_cast<CommandList*>(lists[i]);
        if (list == nullptr) continue;
        if (list->recording()) {
            Report("ExecuteCommandLists: list %u is still recording (not closed)", i);
            continue;
        }
        if (list->failed()) {
            Report("ExecuteCommandLists: list %u failed to close", i);
            continue;
        }
        if (list->GetType() != desc_.Type) {
            Report("ExecuteCommandLists: list %u is of another type than the queue", i);
            continue;
        }
        Work work;
        work.commands = list->commands();
        work.allocator = Ref<CommandAllocator>(list->allocator());
        work.allocator->inFlight += 1;
        // Counts every mention, not every distinct resource, and stores one entry in uses per
        // count so the worker can undo them exactly. Copying A to B and then B to C raises B by 2
        // and leaves four entries in uses.
        for (const Command& c : work.commands) {
            for (Resource* r : {c.dst.get(), c.src.get()}) {
                if (r == nullptr) continue;
                r->pendingUses += 1;
                work.uses.emplace_back(r);
            }
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Pushed only after the counts are raised; otherwise the worker could finish the item
            // and lower them first.
            work_.push_back(std::move(work));
        }
        changed_.notify_all();
    }
}

// The fence takes its place behind earlier submissions, so it reaches the value only once they
// have run. Returns without waiting, unlike Fence::Signal, which completes the fence on the
// calling thread.
HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
    if (fence == nullptr) return E_INVALIDARG;
    Work work;
    work.fence = Ref<Fence>(static_cast<Fence*>(fence));
    work.value = value;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        work_.push_back(std::move(work));
    }
    changed_.notify_all();
    return S_OK;
}

HRESULT CommandQueue::GetTimestampFrequency(UINT64* frequency) {
    if (frequency == nullptr) return E_INVALIDARG;
    *frequency = static_cast<UINT64>(D3DWin32CounterFrequency());
    return S_OK;
}

void CommandQueue::Run() {
    for (;;) {
        Work work;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // A hold is released without a notification: look again now and then.
            while (!stopping_ && (work_.empty() || QueuesHeld()))
                changed_.wait_for(hold, std::chrono::milliseconds(2));
            // Stopping: what may run is finished first.
            if (work_.empty() || QueuesHeld()) break;
            work = std::move(work_.front());
            work_.pop_front();
        }
        // Runs with the mutex released, so callers can go on submitting while commands execute.
        Execute(work);
    }
    // Work held back at release is dropped: its users are told it will not run.
    std::lock_guard<std::mutex> hold(mutex_);
    // Fence items have neither uses nor an allocator, so they are discarded without completing
    // their value.
    for (Work& work : work_) {
        for (Ref<Resource>& r : work.uses) r->pendingUses -= 1;
        if (work.allocator.get() != nullptr) work.allocator->inFlight -= 1;
    }
    work_.clear();
}

void CommandQueue::Execute(Work& work) {
    if (work.fence.get() != nullptr) {
        work.fence->Complete(work.value);
        return;
    }
    for (const Command& c : work.commands) ExecuteCommand(c);
    // Lowered only after the last command, so a resource with no pending uses has no queued or
    // running work here.
    for (Ref<Resource>& r : work.uses) r->pendingUses -= 1;
    work.allocator->inFlight -= 1;
}

}  // namespace d3d12_detail
