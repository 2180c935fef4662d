/*
 * Evaluates the parsed requirements against this machine and returns one CheckResult per
 * requirement, with status "ok", "missing", "failed" or "skipped". run_checks calls the pure os,
 * arch and d3d comparisons first. It then looks for each DLL in the game and system folders (or
 * asks kernelbase about API sets), loads each probe DLL, and compares runtime file versions. The
 * Wine flag and the API-set query function are each cached in function-level statics.
 */
#include "launcher/requirements/checks.h"

#include "common/feature_level.h"
#include "common/utf8.h"
#include "launcher/requirements/versions.h"

#include <windows.h>

#include <cstdio>

namespace kpatch {
namespace {

using IsApiSetImplementedFn = BOOL(WINAPI*)(PCSTR);

// Looked up once per process.
bool running_under_wine() {
    static const bool wine = !wine_version().empty();
    return wine;
}

IsApiSetImplementedFn api_set_query() {
    // IsApiSetImplemented is looked up at run time rather than linked. A null result is cached
    // too, and it later makes every API-set line "skipped".
    static const IsApiSetImplementedFn fn = [] {
        HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
        return kernelbase ? reinterpret_cast<IsApiSetImplementedFn>(
                                reinterpret_cast<void*>(GetProcAddress(kernelbase, "IsApiSetImplemented")))
                          : nullptr;
    }();
    return fn;
}

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring system_folder() {
    wchar_t buffer[MAX_PATH];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // Zero means failure, and MAX_PATH or more means the buffer was too small. Both give an empty
    // folder, which callers treat as having no system folder.
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

CheckResult dll_check(const std::wstring& game_folder, const std::wstring& system, const DllRequirement& dll) {
    CheckResult r{dll_check_id(dll), "ok", 0, {}};
    if (is_api_set_name(dll.name)) {
        // Wine answers for API sets it does not really carry; a missing query function means
        // a Windows that resolves them some other way.
        IsApiSetImplementedFn query = api_set_query();
        if (running_under_wine() || !query) {
            r.status = "skipped";
            return r;
        }
        std::string name = dll.name;
        // The query takes the set name without its extension, so "api-ms-win-core-x-l1-1-0.dll" is
        // asked as "api-ms-win-core-x-l1-1-0".
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
        if (!query(name.c_str())) r.status = "missing";
        return r;
    }
    const std::wstring wide = from_utf8(dll.name);
    // The game folder is tried first, then the system folder; no other search path is consulted.
    // An empty system folder only skips that second step.
    if (is_file(game_folder + L"\\" + wide)) return r;
    if (!system.empty() && is_file(system + L"\\" + wide)) return r;
    r.status = "missing";
    return r;
}

CheckResult probe_check(const std::wstring& game_folder, const std::string& name) {
    CheckResult r{"probe:" + name, "ok", 0, {}};
    const std::wstring path = game_folder + L"\\" + from_utf8(name);
    if (!is_file(path)) {
        r.status = "missing";
        r.code = ERROR_FILE_NOT_FOUND;
        return r;
    }
    // The game folder is added so the probe's neighbouring dependencies can resolve. The cookie is
    // removed after the load whether it succeeded or not.
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(game_folder.c_str());
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    // The error is read before FreeLibrary or RemoveDllDirectory can change the last-error value.
    const DWORD error = module ? 0 : GetLastError();
    if (module) FreeLibrary(module);
    if (cookie) RemoveDllDirectory(cookie);
    if (!module) {
        r.status = "failed";
        r.code = static_cast<std::int32_t>(error);
    }
    return r;
}

}  // namespace

std::string dll_check_id(const DllRequirement& dll) {
    const char* prefix = dll.kind == DllRequirement::Delay     ? "delay:"
                         : dll.kind == DllRequirement::Dynamic ? "dynamic:"
                                                               : "import:";
    return prefix + dll.name;
}

bool is_api_set_name(const std::string& name) { return name.rfind("api-ms-", 0) == 0 || name.rfind("ext-ms-", 0) == 0; }

CheckResult os_check(const SystemInfo& info, const std::uint32_t (&os_min)[3]) {
    const std::uint32_t have[3] = {info.major, info.minor, info.build};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        // The first part that differs decides, so 10.0.19045 meets 10.0.19041 and 6.3.9600 fails
        // 10.0.0. All parts equal counts as ok.
        if (have[i] != os_min[i]) {
            ok = have[i] > os_min[i];
            break;
        }
    }
    char detail[48];
    std::snprintf(detail, sizeof detail, "%u.%u.%u", static_cast<unsigned>(info.major),
                  static_cast<unsigned>(info.minor), static_cast<unsigned>(info.build));
    return {"os", ok ? "ok" : "failed", 0, detail};
}

CheckResult arch_check(const SystemInfo& info, const std::string& required) {
    // Only an "x64" requirement can fail, and an arm64 machine satisfies it. Any other required
    // value passes.
    const bool failed = required == "x64" && info.native_arch != "x64" && info.native_arch != "arm64";
    return {"arch", failed ? "failed" : "ok", 0, info.native_arch};
}

CheckResult d3d_check(const SystemInfo& info, std::uint32_t fl_min) {
    return {"d3d", info.d3d_feature_level < fl_min ? "failed" : "ok", info.d3d_hresult,
            feature_level_text(info.d3d_feature_level)};
}

CheckResult vcrt_check(const std::string (&versions)[3], const std::string& required) {
    CheckResult r{"redist:vcrt", "missing", 0, "absent"};
    const std::string* lowest = nullptr;
    for (const std::string& v : versions) {
        // If any of the three files is missing, the runtime is "missing" with detail "absent".
        // Otherwise the lowest of the three versions decides, so {14.38, 14.40, 14.38} against
        // 14.36 is ok.
        if (v.empty()) return r;
        if (!lowest || compare_versions(v, *lowest) < 0) lowest = &v;
    }
    r.detail = *lowest;
    r.status = compare_versions(*lowest, required) >= 0 ? "ok" : "missing";
    return r;
}

std::vector<CheckResult> run_checks(const std::wstring& game_folder, const Requirements& req, const SystemInfo& info) {
    std::vector<CheckResult> results;
    results.push_back(os_check(info, req.os_min));
    if (!req.arch.empty()) results.push_back(arch_check(info, req.arch));
    if (req.d3d_fl_min != 0) results.push_back(d3d_check(info, req.d3d_fl_min));

    const std::wstring system = system_folder();
    for (const DllRequirement& dll : req.dlls) results.push_back(dll_check(game_folder, system, dll));
    for (const std::string& probe : req.probes) results.push_back(probe_check(game_folder, probe));
    for (const RedistRequirement& redist : req.redists) {
        // Only the "vcrt" redistributable is checked, and other ids produce no result.
        if (redist.id != "vcrt") continue;
        std::string versions[3];
        for (int i = 0; i < 3; ++i)
            versions[i] = system.empty() ? std::string() : file_version(system + L"\\" + kVcRuntimeFiles[i]);
        results.push_back(vcrt_check(versions, redist.version));
    }
    return results;
}

}  // namespace kpatch
