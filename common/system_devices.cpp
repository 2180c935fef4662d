// The graphics half of the system facts: adapters through DXGI and the Direct3D 11 feature
// level. Kept apart from the rest of system_info so that a program that only needs the basic
// facts (KestSetup) links no graphics DLL at all.
#include "common/seh_guard.h"
#include "common/system_dll.h"
#include "common/system_info.h"
#include "common/utf8.h"

#include <dxgi.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kpatch {
namespace {

std::string utf8_or_empty(const wchar_t* text) { return text ? to_utf8(text) : std::string(); }

// Adapter enumeration runs under the guard and keeps only plain data in its frame: a fault
// in a driver unwinds it without destructors, and the adapters found so far stay.
constexpr int kMaxAdapters = 64;

struct AdapterScan {
    IDXGIFactory1* factory = nullptr;
    int count = 0;
    struct Found {
        DXGI_ADAPTER_DESC1 desc;
        bool has_driver;
        LARGE_INTEGER driver;
    } found[kMaxAdapters];
};

void scan_adapters(void* context) {
    auto* scan = static_cast<AdapterScan*>(context);
    for (UINT index = 0; scan->count < kMaxAdapters; ++index) {
        IDXGIAdapter1* adapter = nullptr;
        if (FAILED(scan->factory->EnumAdapters1(index, &adapter)) || !adapter) break;
        AdapterScan::Found& f = scan->found[scan->count];
        if (SUCCEEDED(adapter->GetDesc1(&f.desc)) && !(f.desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) {
            f.has_driver = SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &f.driver));
            ++scan->count;
        }
        adapter->Release();
    }
}

void read_adapters(SystemInfo& info) {
    auto scan = std::make_unique<AdapterScan>();
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&scan->factory))) || !scan->factory)
        return;
    DWORD code = 0;
    bool returned = run_guarded(scan_adapters, scan.get(), &code);
    for (int i = 0; i < scan->count; ++i) {
        const AdapterScan::Found& f = scan->found[i];
        GpuInfo gpu;
        gpu.vendor_id = f.desc.VendorId;
        gpu.device_id = f.desc.DeviceId;
        gpu.vram_mb = static_cast<std::uint64_t>(f.desc.DedicatedVideoMemory) >> 20;
        wchar_t name[129] = {};
        std::copy(std::begin(f.desc.Description), std::end(f.desc.Description), name);
        gpu.name = utf8_or_empty(name);
        if (f.has_driver) gpu.driver = driver_version_text(static_cast<std::uint64_t>(f.driver.QuadPart));
        info.gpus.push_back(std::move(gpu));
    }
    // After a fault the driver's state is unknown: the factory is left alone.
    if (returned) scan->factory->Release();
}

struct D3dCall {
    PFN_D3D11_CREATE_DEVICE create;
    const D3D_FEATURE_LEVEL* levels;
    UINT count;
    D3D_FEATURE_LEVEL obtained;
    HRESULT result;
};

void call_create_device(void* context) {
    auto* call = static_cast<D3dCall*>(context);
    call->result = call->create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, call->levels, call->count,
                                D3D11_SDK_VERSION, nullptr, &call->obtained, nullptr);
}

}  // namespace

std::vector<D3D_FEATURE_LEVEL> d3d_probe_levels(std::uint32_t highest) {
    static const std::uint32_t kKnown[] = {0xc200, 0xc100, 0xc000, 0xb100, 0xb000,
                                           0xa100, 0xa000, 0x9300, 0x9200, 0x9100};
    const std::uint32_t top = highest > 0xb100 ? highest : 0xb100;
    std::vector<D3D_FEATURE_LEVEL> levels;
    for (std::uint32_t level : kKnown)
        if (level <= top) levels.push_back(static_cast<D3D_FEATURE_LEVEL>(level));
    return levels;
}

bool probe_d3d11_with(PFN_D3D11_CREATE_DEVICE create, SystemInfo& info, std::uint32_t highest) {
    const std::vector<D3D_FEATURE_LEVEL> levels = d3d_probe_levels(highest);
    std::size_t first = 0;
    D3dCall call{create, levels.data(), static_cast<UINT>(levels.size()), D3D_FEATURE_LEVEL(0), E_FAIL};
    DWORD code = 0;
    bool returned = run_guarded(call_create_device, &call, &code);
    // A runtime that does not know the first level rejects the whole list; ask again without
    // it, down to the list from 11_0.
    while (returned && call.result == E_INVALIDARG && levels[first] > D3D_FEATURE_LEVEL_11_0) {
        ++first;
        call = D3dCall{create, levels.data() + first, static_cast<UINT>(levels.size() - first), D3D_FEATURE_LEVEL(0),
                       E_FAIL};
        returned = run_guarded(call_create_device, &call, &code);
    }
    if (!returned) {
        info.d3d_hresult = static_cast<std::int32_t>(code);
        return false;
    }
    info.d3d_hresult = call.result;
    if (call.result >= 0) info.d3d_feature_level = static_cast<std::uint32_t>(call.obtained);
    return true;
}

void probe_d3d11(SystemInfo& info, const wchar_t* dll_name, std::uint32_t highest) {
    HMODULE d3d11 = load_system_dll(dll_name);
    if (!d3d11) {
        info.d3d_hresult = HRESULT_FROM_WIN32(GetLastError());
        return;
    }
    auto create =
        reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")));
    if (!create) {
        FreeLibrary(d3d11);
        return;
    }
    if (probe_d3d11_with(create, info, highest)) FreeLibrary(d3d11);
}

void collect_system_info(SystemInfo& info, std::uint32_t d3d_highest) {
    collect_basic_system_info(info);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory)) info.ram_mb = memory.ullTotalPhys >> 20;
    info.cpu_threads = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    read_adapters(info);
    probe_d3d11(info, L"d3d11.dll", d3d_highest);
}

}  // namespace kpatch
