// DXGI of the processor device: a factory that lists the configured adapters,
// and D3D12CreateDevice on one of them.
#include <algorithm>
#include <mutex>

#include "platform/d3d12_internal.h"

using namespace d3d12_detail;

namespace {

std::mutex g_adapterMutex;
std::vector<ProcessorAdapterSpec>& Adapters() {
    static std::vector<ProcessorAdapterSpec> adapters = D3D12DefaultAdapters();
    return adapters;
}

class Adapter final : public Com<IDXGIAdapter3> {
public:
    explicit Adapter(ProcessorAdapterSpec adapter) : spec(std::move(adapter)) {}

    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
        if (desc == nullptr) return E_INVALIDARG;
        *desc = {};
        const size_t n = std::min(spec.description.size(), size_t{127});
        for (size_t i = 0; i < n; ++i) desc->Description[i] = static_cast<unsigned char>(spec.description[i]);
        desc->DedicatedVideoMemory = spec.budget;
        desc->AdapterLuid.LowPart = spec.luidLow;
        desc->AdapterLuid.HighPart = spec.luidHigh;
        desc->Flags = spec.software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group,
                                                   DXGI_QUERY_VIDEO_MEMORY_INFO* info) override {
        if (info == nullptr || node != 0) return E_INVALIDARG;
        *info = {};
        if (group == DXGI_MEMORY_SEGMENT_GROUP_LOCAL) info->Budget = spec.budget;
        return S_OK;
    }

    const ProcessorAdapterSpec spec;

protected:
    bool Answers(REFIID riid) const override { return IsOneOf<IUnknown, IDXGIAdapter1, IDXGIAdapter3>(riid); }
};

class Factory final : public Com<IDXGIFactory4> {
public:
    explicit Factory(std::vector<ProcessorAdapterSpec> adapters) : adapters_(std::move(adapters)) {}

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
    const std::vector<ProcessorAdapterSpec> adapters_;
};

}  // namespace

std::vector<ProcessorAdapterSpec> D3D12DefaultAdapters() {
    return {
        ProcessorAdapterSpec{"Processor Direct3D 12 device", 0x1001, 0, false, D3D_FEATURE_LEVEL_12_1,
                             uint64_t{8} << 30},
        ProcessorAdapterSpec{"Processor software renderer", 0x1002, 0, true, D3D_FEATURE_LEVEL_12_1,
                             uint64_t{1} << 30},
    };
}

void D3D12SetAdapters(const std::vector<ProcessorAdapterSpec>& adapters) {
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
    std::vector<ProcessorAdapterSpec> adapters;
    {
        std::lock_guard<std::mutex> hold(g_adapterMutex);
        adapters = Adapters();
    }
    auto* factory = new Factory(std::move(adapters));
    const HRESULT answer = factory->QueryInterface(riid, out);
    factory->Release();
    return answer;
}

HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum, REFIID riid, void** out) {
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kCreateDevice, &hr)) return hr;
    ProcessorAdapterSpec spec;
    if (adapter != nullptr) {
        IDXGIAdapter3* own = nullptr;
        if (FAILED(adapter->QueryInterface(IID_PPV_ARGS(&own)))) return E_INVALIDARG;
        spec = static_cast<Adapter*>(own)->spec;
        own->Release();
    } else {
        std::lock_guard<std::mutex> hold(g_adapterMutex);
        if (Adapters().empty()) return DXGI_ERROR_UNSUPPORTED;
        spec = Adapters().front();
    }
    if (minimum > spec.maxFeatureLevel) return DXGI_ERROR_UNSUPPORTED;
    LUID luid{};
    luid.LowPart = spec.luidLow;
    luid.HighPart = spec.luidHigh;
    return CreateProcessorDevice(luid, riid, out);
}
