/*
 * Gathers the OS version, registry release values, native architecture and Wine details into a
 * SystemInfo. collect_basic_system_info resets the struct and then runs each reader in turn, and
 * each reader leaves its fields at their defaults when a call, value or export is missing. Exports
 * that not every system has are looked up at run time rather than imported. The mapping helpers
 * are pure and turn the raw numbers those calls give into the strings stored.
 */
#include "common/system_info.h"

#include "common/utf8.h"

#include <cstdio>

namespace kpatch {
namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

template <class Fn>
Fn ntdll_export(const char* name) {
    // ntdll is mapped into every process, so no load or free is needed.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

std::string utf8_or_empty(const wchar_t* text) { return text ? to_utf8(text) : std::string(); }

void read_os_version(SystemInfo& info) {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // RtlGetVersion reports the real version, which manifest-dependent calls such as GetVersionEx
    // may not.
    auto rtl_get_version = ntdll_export<RtlGetVersionFn>("RtlGetVersion");
    if (!rtl_get_version) return;
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    // A nonzero status means failure, and the version fields stay zero.
    if (rtl_get_version(reinterpret_cast<OSVERSIONINFOW*>(&v)) != 0) return;
    info.major = v.dwMajorVersion;
    info.minor = v.dwMinorVersion;
    info.build = v.dwBuildNumber;
    info.product_type = product_type_name(v.wProductType);
}

// A REG_SZ of the CurrentVersion key into a 256-byte buffer; too long or missing reads empty.
std::string read_registry_text(const wchar_t* name) {
    wchar_t buffer[128];
    // The size is in bytes: 128 wide characters make 256. A longer value fails the call, so the
    // result is empty rather than cut short.
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    return utf8_or_empty(buffer);
}

void read_registry_values(SystemInfo& info) {
    DWORD ubr = 0;
    DWORD size = sizeof ubr;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"UBR", RRF_RT_REG_DWORD, nullptr, &ubr, &size) ==
        ERROR_SUCCESS)
        info.ubr = ubr;
    info.edition = read_registry_text(L"EditionID");
    info.display_version = read_registry_text(L"DisplayVersion");
    // ReleaseId is the fallback for systems whose registry has no DisplayVersion.
    if (info.display_version.empty()) info.display_version = read_registry_text(L"ReleaseId");
}

void read_native_arch(SystemInfo& info) {
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    auto is_wow64_process2 =
        kernel32
            ? reinterpret_cast<IsWow64Process2Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process2")))
            : nullptr;
    USHORT process_machine = 0, native_machine = 0;
    // When the export is missing or the call fails, GetNativeSystemInfo's processor architecture
    // is used instead.
    if (is_wow64_process2 && is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine)) {
        info.native_arch = arch_from_machine(native_machine);
        return;
    }
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    info.native_arch = arch_from_processor(si.wProcessorArchitecture);
}

}  // namespace

std::string product_type_name(unsigned product_type) {
    if (product_type == VER_NT_DOMAIN_CONTROLLER) return "dc";
    if (product_type == VER_NT_SERVER) return "server";
    return "workstation";
}

std::string arch_from_machine(unsigned short machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_AMD64: return "x64";
        case 0xAA64: return "arm64";  // IMAGE_FILE_MACHINE_ARM64
        case IMAGE_FILE_MACHINE_I386: return "x86";
        default: return "other";
    }
}

std::string arch_from_processor(unsigned short arch) {
    switch (arch) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "x64";
        case 12: return "arm64";  // PROCESSOR_ARCHITECTURE_ARM64
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        default: return "other";
    }
}

std::string wine_host_from_name(std::string_view host_name) {
    if (host_name.empty()) return {};
    // Any other name, such as "FreeBSD" or "unknown", becomes "other". Off Wine the name is empty
    // and stays empty.
    if (host_name == "Linux" || host_name == "Darwin") return std::string(host_name);
    return "other";
}

std::string driver_version_text(std::uint64_t v) {
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>((v >> 48) & 0xFFFF),
                  static_cast<unsigned>((v >> 32) & 0xFFFF), static_cast<unsigned>((v >> 16) & 0xFFFF),
                  static_cast<unsigned>(v & 0xFFFF));
    return text;
}

std::string wine_version() {
    using WineGetVersionFn = const char*(CDECL*)();
    auto get = ntdll_export<WineGetVersionFn>("wine_get_version");
    if (!get) return {};
    const char* version = get();
    // A null or empty answer becomes "unknown", so that it still differs from the empty result off
    // Wine.
    return version && *version ? std::string(version) : std::string("unknown");
}

std::string wine_host_name() {
    using WineGetHostVersionFn = void(CDECL*)(const char**, const char**);
    auto get = ntdll_export<WineGetHostVersionFn>("wine_get_host_version");
    if (!get) return {};
    const char* sysname = nullptr;
    const char* release = nullptr;
    get(&sysname, &release);
    return sysname && *sysname ? std::string(sysname) : std::string("unknown");
}

void collect_basic_system_info(SystemInfo& info) {
    // The reset comes first so that no field from an earlier call survives a reader that fails.
    info = SystemInfo{};
    read_os_version(info);
    read_registry_values(info);
    read_native_arch(info);
    info.wine = wine_version();
    info.wine_host = wine_host_from_name(wine_host_name());
}

}  // namespace kpatch
