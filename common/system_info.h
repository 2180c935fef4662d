// Facts about the machine for telemetry and the pre-launch checks. Nothing here fails as a
// whole: whatever cannot be read keeps its default. No shared state; any thread.
#pragma once

#include <windows.h>

#include <d3d11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch {

struct GpuInfo {
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::string driver;  // user-mode driver version "%u.%u.%u.%u", or empty
    std::uint64_t vram_mb = 0;
    std::string name;  // UTF-8
};

struct SystemInfo {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t ubr = 0;
    std::string edition;                       // registry EditionID
    std::string display_version;               // DisplayVersion, or ReleaseId when that is empty
    std::string product_type = "workstation";  // "workstation", "server", "dc"
    std::string native_arch = "other";         // "x64", "arm64", "x86", "other"
    std::string wine;                          // Wine version, "unknown", or empty off Wine
    std::string wine_host;                     // "Linux", "Darwin", "other", or empty off Wine
    std::uint64_t ram_mb = 0;
    std::uint32_t cpu_threads = 0;
    std::vector<GpuInfo> gpus;            // hardware adapters, in enumeration order
    std::uint32_t d3d_feature_level = 0;  // D3D_FEATURE_LEVEL obtained, 0xb000 for 11_0
    std::int32_t d3d_hresult = 0;         // the probe's result, or the exception code of a fault
};

// Resets info, then fills the OS version, registry values, architecture and Wine fields.
void collect_basic_system_info(SystemInfo& info);
// The same, then memory, processor threads, adapters and the Direct3D probe, which asks for
// levels up to d3d_highest (the game's minimum; at least 11_1, see d3d_probe_levels).
void collect_system_info(SystemInfo& info, std::uint32_t d3d_highest = 0);

// The Wine version text; "unknown" under a Wine that gives none; empty off Wine.
std::string wine_version();
// The raw host system name under Wine ("Linux", "Darwin", "FreeBSD"...); "unknown" when Wine
// gives none; empty off Wine.
std::string wine_host_name();

// The pure halves of the collection.
std::string product_type_name(unsigned product_type);   // VER_NT_* value
std::string arch_from_machine(unsigned short machine);  // IMAGE_FILE_MACHINE_* value
std::string arch_from_processor(unsigned short arch);   // PROCESSOR_ARCHITECTURE_* value
std::string wine_host_from_name(std::string_view host_name);
std::string driver_version_text(std::uint64_t umd_version);

// The levels the probe asks for, highest first: every known level (12_2, 12_1, 12_0, 11_1 ...
// 9_1) at or below highest, and never fewer than 11_1 down to 9_1. A level above 12_2 asks
// from 12_2.
std::vector<D3D_FEATURE_LEVEL> d3d_probe_levels(std::uint32_t highest);

// The Direct3D probe: asks D3D11CreateDevice for the highest hardware feature level of
// d3d_probe_levels(highest) without creating a device. A runtime that does not know the
// first level rejects the list (E_INVALIDARG): it is asked again without it, down to a list
// that starts at 11_0. probe_d3d11 loads dll_name itself; probe_d3d11_with calls the given
// entry point and returns false when it faulted (the library must then stay loaded).
void probe_d3d11(SystemInfo& info, const wchar_t* dll_name = L"d3d11.dll", std::uint32_t highest = 0);
bool probe_d3d11_with(PFN_D3D11_CREATE_DEVICE create, SystemInfo& info, std::uint32_t highest = 0);

}  // namespace kpatch
