// The Settings > Apps entry HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kest
// (always in the 64-bit registry view), and the protected uninstaller it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kpatch {

inline constexpr wchar_t kAppsEntryKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kest";

struct AppsEntryValue {
    std::wstring name;
    bool is_dword = false;
    std::wstring text;
    std::uint32_t number = 0;
};

// The ten values in the order written. uninstaller: the file the UninstallString runs.
std::vector<AppsEntryValue> apps_entry_values(const std::wstring& dir, const std::wstring& uninstaller,
                                              const std::wstring& version, const std::wstring& home_page);

// 0, or the first non-zero error of the ten writes (the key's error when it cannot be opened).
unsigned long write_apps_entry(const std::wstring& dir, const std::wstring& uninstaller);
void delete_apps_entry();
// InstallLocation (REG_SZ only, at most 2048 bytes), or empty.
std::wstring registered_location();

// The uninstaller that the Apps entry runs lives in a folder of its own under Program Files,
// outside the install folder: the install folder is open to every local user (so the
// launcher can update itself), and Windows starts this file for an administrator.
std::wstring protected_uninstaller_folder();
std::wstring protected_uninstaller_path();

}  // namespace kpatch
