// Buffers with their GPU addresses, fences, root signatures and allocators.
#include <cstdlib>
#include <map>

#include "platform/d3d12_internal.h"
#include "platform/d3d12_win32.h"

namespace d3d12_detail {
namespace {

// GPU addresses: every buffer gets its own range, never reused, so a stale
// address finds nothing instead of another buffer.
std::mutex g_addressMutex;
// Holds plain pointers that own nothing; the constructor adds each entry and the destructor
// removes it.
std::map<D3D12_GPU_VIRTUAL_ADDRESS, Resource*> g_resources;  // by first address
// Starts at 4 GiB, so zero and other small values lie below every buffer and ResourceAt finds
// nothing for them.
D3D12_GPU_VIRTUAL_ADDRESS g_nextAddress = uint64_t{1} << 32;
constexpr uint64_t kAddressAlignment = 65536;

}  // namespace

// Takes over bytes, which the destructor passes to std::free, so they must come from malloc or a
// relative of it.
Resource::Resource(ID3D12Device* device, const D3D12_HEAP_PROPERTIES& heap, const D3D12_RESOURCE_DESC& desc,
                   D3D12_RESOURCE_STATES initial, uint8_t* bytes)
    : Child(device), state(initial), heap_(heap), desc_(desc), bytes_(bytes) {
    std::lock_guard<std::mutex> hold(g_addressMutex);
    address_ = g_nextAddress;
    // Rounds the width up to whole 64 KiB steps: 100 bytes advance the next address by 65536, and
    // 65537 bytes by 131072.
    g_nextAddress += (desc.Width + kAddressAlignment - 1) / kAddressAlignment * kAddressAlignment;
    g_resources[address_] = this;
}

Resource::~Resource() {
    {
        std::lock_guard<std::mutex> hold(g_addressMutex);
        g_resources.erase(address_);
    }
    std::free(bytes_);
}

HRESULT Resource::Map(UINT subresource, const D3D12_RANGE*, void** data) {
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kMap, &hr)) return hr;
    if (subresource != 0 || heap_.Type == D3D12_HEAP_TYPE_DEFAULT) {
        Report("Map: buffer 0x%llx is not in a CPU-visible heap", static_cast<unsigned long long>(address_));
        return E_INVALIDARG;
    }
    // Mapping a busy buffer is reported but still succeeds.
    if (pendingUses.load() > 0)
        Report("Map: buffer 0x%llx is still used by work the queue has not finished",
               static_cast<unsigned long long>(address_));
    // Cleared even when data is null; once the pointer is out, writes through it cannot be seen
    // here.
    pristine = false;
    if (data != nullptr) *data = bytes_;
    return S_OK;
}

// Map hands out the buffer's own bytes, so there is no copy to write back.
void Resource::Unmap(UINT, const D3D12_RANGE*) {}

HRESULT Resource::GetHeapProperties(D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS* flags) {
    if (heap != nullptr) *heap = heap_;
    if (flags != nullptr) *flags = D3D12_HEAP_FLAG_NONE;
    return S_OK;
}

// upper_bound gives the first buffer starting after the address, so the one before it is the only
// candidate. With a 100-byte buffer at 0x100000000, address 0x100000032 is offset 50 and matches,
// while 0x100000080 is offset 128 and yields an empty Ref.
Ref<Resource> ResourceAt(D3D12_GPU_VIRTUAL_ADDRESS address) {
    std::lock_guard<std::mutex> hold(g_addressMutex);
    auto it = g_resources.upper_bound(address);
    if (it == g_resources.begin()) return Ref<Resource>();
    --it;
    Resource* resource = it->second;
    if (address - it->first >= resource->size()) return Ref<Resource>();
    return Ref<Resource>(resource);
}

// The lock covers both the test and the registration, so Complete cannot slip between them and
// leave the event unset.
HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (completed_.load() >= value) {
        if (event != nullptr) D3DWin32SetEvent(event);
        return S_OK;
    }
    if (event == nullptr) {
        // A null event blocks the caller; the wait gives up the mutex so that Complete can take
        // it.
        reached_.wait(hold, [&] { return completed_.load() >= value; });
        return S_OK;
    }
    waiters_.push_back(Waiter{value, event});
    return S_OK;
}

HRESULT Fence::Signal(UINT64 value) {
    Complete(value);
    return S_OK;
}

// With waiters for 3, 5 and 7, Complete(5) takes out the first two and keeps the third. Their
// events are set after the mutex is released, so a woken thread can use the fence at once.
void Fence::Complete(uint64_t value) {
    std::vector<HANDLE> due;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        completed_.store(value);
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->value <= value) {
                due.push_back(it->event);
                it = waiters_.erase(it);
            } else {
                ++it;
            }
        }
    }
    reached_.notify_all();
    for (HANDLE event : due) D3DWin32SetEvent(event);
}

// Returns the index of the first match in register space 0, or -1. The type is compared first
// because Descriptor shares a union with the other parameter forms.
int RootSignature::Find(D3D12_ROOT_PARAMETER_TYPE type, UINT shaderRegister) const {
    for (size_t i = 0; i < parameters.size(); ++i) {
        const D3D12_ROOT_PARAMETER& p = parameters[i];
        if (p.ParameterType == type && p.Descriptor.ShaderRegister == shaderRegister &&
            p.Descriptor.RegisterSpace == 0)
            return static_cast<int>(i);
    }
    return -1;
}

HRESULT CommandAllocator::Reset() {
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kResetCommandAllocator, &hr)) return hr;
    if (recording.load() > 0) {
        Report("CommandAllocator::Reset: a list is still recording into it");
        return E_FAIL;
    }
    // The worker lowers inFlight before it takes the next item, so waiting for a fence signalled
    // on the queue after the lists is enough to get past this test.
    if (inFlight.load() > 0) {
        Report("CommandAllocator::Reset: the queue has not finished its lists");
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace d3d12_detail
