// DXGI of the processor device: a factory that lists the configured adapters,
// and D3D12CreateDevice on one of them.
#include <algorithm>
#include <mutex>

#include "platform/d3d12_internal.h"

using namespace d3d12_detail;

namespace {

std::mutex g_adapterMutex;
// The list is built on first use, so it does not depend on the order of static initialisation. The
// reference is to the shared list: hold g_adapterMutex for as long as it is used.
std::vector<ProcessorAdapterInfo>& Adapters() {
    static std::vector<ProcessorAdapterInfo> adapters = D3D12DefaultAdapters();
    return adapters;
}

// Answers from its own copy of the adapter's record, so a later D3D12SetAdapters does not change
// it.
class Adapter final : public Com<IDXGIAdapter3> {
public:
    explicit Adapter(ProcessorAdapterInfo adapter) : described(std::move(adapter)) {}

    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
        if (desc == nullptr) return E_INVALIDARG;
        *desc = {};
        // Leaves the last of the 128 elements zero as terminator; a 200-character description is
        // cut to 127.
        const size_t n = std::min(described.description.size(), size_t{127});
        // The cast stops sign extension where char is signed: byte 0xE9 becomes 0x00E9, not
        // 0xFFE9.
        for (size_t i = 0; i < n; ++i) desc->Description[i] = static_cast<unsigned char>(described.description[i]);
        desc->DedicatedVideoMemory = described.budget;
        desc->AdapterLuid.LowPart = described.luidLow;
        desc->AdapterLuid.HighPart = described.luidHigh;
        desc->Flags = described.software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group,
                                                   DXGI_QUERY_VIDEO_MEMORY_INFO* info) override {
        if (info == nullptr || node != 0) return E_INVALIDARG;
        *info = {};
        // Only the local group has a budget; the non-local group succeeds with all zeros, and
        // usage reads zero for both.
        if (group == DXGI_MEMORY_SEGMENT_GROUP_LOCAL) info->Budget = described.budget;
        return S_OK;
    }

    const ProcessorAdapterInfo described;

protected:
    bool Answers(REFIID riid) const override { return IsOneOf<IUnknown, IDXGIAdapter1, IDXGIAdapter3>(riid); }
};

// Keeps the list as it was at creation, so indices stay stable during a walk even if the
// configured adapters change.
class Factory final : public Com<IDXGIFactory4> {
public:
    explicit Factory(std::vector<ProcessorAdapterInfo> adapters) : adapters_(std::move(adapters)) {}

    // Makes a new Adapter on each call, which the caller must release. With two adapters, indices
    // 0 and 1 succeed and 2 ends the walk with a null pointer.
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
        *out = new Adapter(adapters_[index]);
        return S_OK;
    }

protected:
    bool Answers(REFIID riid) const override { return IsOneOf<IUnknown, IDXGIFactory4>(riid); }

private:
    const std::vector<ProcessorAdapterInfo> adapters_;
};

}  // namespace

// Order matters: D3D12CreateDevice takes the first entry when given no adapter. The budgets are 8
// GiB and 1 GiB.
std::vector<ProcessorAdapterInfo> D3D12DefaultAdapters() {
    return {
        ProcessorAdapterInfo{"Processor Direct3D 12 device", 0x1001, 0, false, D3D_FEATURE_LEVEL_12_1,
                             uint64_t{8} << 30},
        ProcessorAdapterInfo{"Processor software renderer", 0x1002, 0, true, D3D_FEATURE_LEVEL_12_1,
                             uint64_t{1} << 30},
    };
}

// Reaches factories created from now on; existing ones keep their copy.
void D3D12SetAdapters(const std::vector<ProcessorAdapterInfo>& adapters) {
    std::lock_guard<std::mutex> hold(g_adapterMutex);
    Adapters() = adapters;
}

void D3D12Reset() {
    D3D12SetAdapters(D3D12DefaultAdapters());
    D3D12ResetDevices();
}

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** out) {
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kCreateFactory, &hr)) return hr;
    if (out == nullptr) return E_INVALIDARG;
    std::vector<ProcessorAdapterInfo> adapters;
    {
        std::lock_guard<std::mutex> hold(g_adapterMutex);
        // Copied under the lock, so the factory can be built after it is released.
        adapters = Adapters();
    }
    auto* factory = new Factory(std::move(adapters));
    const HRESULT answer = factory->QueryInterface(riid, out);
    // Drops the creation reference. After a successful query the caller's reference keeps the
    // factory alive; after a failed one this destroys it.
    factory->Release();
    return answer;
}

HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum, REFIID riid, void** out) {
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kCreateDevice, &hr)) return hr;
    ProcessorAdapterInfo info;
    if (adapter != nullptr) {
        IDXGIAdapter3* own = nullptr;
        if (FAILED(adapter->QueryInterface(IID_PPV_ARGS(&own)))) return E_INVALIDARG;
        info = static_cast<Adapter*>(own)->described;
        // Released only after the record is copied, since this reference came from QueryInterface
        // and is no longer needed.
        own->Release();
    } else {
        std::lock_guard<std::mutex> hold(g_adapterMutex);
        if (Adapters().empty()) return DXGI_ERROR_UNSUPPORTED;
        info = Adapters().front();
    }
    // Feature levels compare as numbers, so an adapter limited to 12_1 accepts 12_0 and refuses
    // 12_2.
    if (minimum > info.maxFeatureLevel) return DXGI_ERROR_UNSUPPORTED;
    LUID luid{};
    luid.LowPart = info.luidLow;
    luid.HighPart = info.luidHigh;
    return CreateProcessorDevice(luid, riid, out);
}
