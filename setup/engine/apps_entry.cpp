/*
 * Builds, writes and deletes the Apps uninstall entry under HKLM (64-bit registry view), reads its
 * InstallLocation back, and locates the separate uninstaller folder under Program Files.
 * apps_entry_values only builds the list; write_apps_entry writes it in that order and reports the
 * first failure. registered_location returning empty doubles as "no entry", and both uninstaller
 * paths come from protected_uninstaller_folder.
 */
#include "setup/engine/apps_entry.h"

#include "common/unique_handle.h"
#include "deploy_config.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/setup_result.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace kpatch {

std::vector<AppsEntryValue> apps_entry_values(const std::wstring& dir, const std::wstring& uninstaller,
                                              const std::wstring& version, const std::wstring& home_page) {
    // Each value sets is_dword, which decides whether its text or its number is written; the other
    // field stays empty or zero.
    auto sz = [](const wchar_t* name, std::wstring text) { return AppsEntryValue{name, false, std::move(text), 0}; };
    auto dword = [](const wchar_t* name, std::uint32_t n) { return AppsEntryValue{name, true, {}, n}; };
    // UninstallString quotes the uninstaller path, so a path with spaces still runs, and adds
    // --uninstall; DisplayIcon's ",0" selects icon index 0 of that file.
    return {
        sz(L"DisplayName", L"Kest"),    sz(L"DisplayIcon", uninstaller + L",0"),
        sz(L"DisplayVersion", version), sz(L"Publisher", L"Kest Entertainment LLC"),
        sz(L"InstallLocation", dir),    sz(L"UninstallString", L"\"" + uninstaller + L"\" --uninstall"),
        sz(L"URLInfoAbout", home_page), dword(L"EstimatedSize", 0x400000),
        dword(L"NoModify", 1),          dword(L"NoRepair", 1),
    };
}

unsigned long write_apps_entry(const std::wstring& dir, const std::wstring& uninstaller) {
    unique_registry_key key;
    LSTATUS e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppsEntryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_WRITE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    // When the key cannot be created or opened, none of the values are written.
    if (e != ERROR_SUCCESS) return static_cast<unsigned long>(e);
    LSTATUS first = ERROR_SUCCESS;
    for (const auto& v : apps_entry_values(dir, uninstaller, setup_version(), deploy::kHomePageUrl)) {
        LSTATUS r;
        if (v.is_dword) {
            DWORD n = v.number;
            r = RegSetValueExW(key.get(), v.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
        } else {
            // The size counts the terminating null in bytes: "Kest" is (4 + 1) * 2 = 10 bytes.
            r = RegSetValueExW(key.get(), v.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                               static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
        }
        // Only the first error is kept, and the remaining values are still written after a
        // failure.
        if (first == ERROR_SUCCESS) first = r;
    }
    return static_cast<unsigned long>(first);
}

void delete_apps_entry() {
    unique_registry_key uninstall;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, uninstall.put()) != ERROR_SUCCESS)
        return;
    // The tree delete empties the key, then the key itself is removed in the 64-bit view; a
    // missing key or a failure is ignored.
    RegDeleteTreeW(uninstall.get(), L"Kest");
    RegDeleteKeyExW(uninstall.get(), L"Kest", KEY_WOW64_64KEY, 0);
}

std::wstring registered_location() {
    wchar_t buffer[1024];  // 2048 bytes
    // RegGetValueW takes the size in bytes; a longer value makes the call fail, and the result is
    // empty.
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kAppsEntryKey, L"InstallLocation", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                     nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return buffer;
}

std::wstring protected_uninstaller_folder() {
    unique_cotask_string raw;
    std::wstring program_files;
    // The path is used only when the call succeeded and returned a string; normalize_path is
    // applied either way.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, raw.put())) && raw) program_files = raw.get();
    program_files = normalize_path(program_files);
    // Falls back to the fixed folder when the known folder is unavailable or normalizes to empty.
    if (program_files.empty()) program_files = L"C:\\Program Files";
    return path_join(program_files, L"Kest Uninstall");
}

std::wstring protected_uninstaller_path() { return path_join(protected_uninstaller_folder(), kUninstallerFile); }

}  // namespace kpatch
