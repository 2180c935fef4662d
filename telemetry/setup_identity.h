// The setup program's telemetry identity: the install id shared with the launcher through
// settings.cfg, remembered per user in the registry between installs.
#pragma once

#include <cstdint>
#include <string>

namespace kpatch {

inline constexpr wchar_t kInstallIdKey[] = L"Software\\Kest\\Telemetry";  // under HKEY_CURRENT_USER
inline constexpr wchar_t kInstallIdValue[] = L"InstallId";

struct SetupTelemetry {
    bool enabled = true;
    std::string install_id;
};

// folder: the previous install folder, or the folder being uninstalled; may be empty.
// An opt-out in its settings.cfg gives enabled false and leaves the registry alone.
// Otherwise the id comes from that file, else the registry value, else is made, and is
// written to the registry value.
SetupTelemetry setup_telemetry_identity(const std::wstring& folder);

// Under the settings lock: stores id in settings_path unless the file already holds a
// valid one, and sets "enabled" to "1" when it is empty. Returns whether the file holds a
// valid id afterwards. An invalid id does nothing and returns false.
bool store_install_id(const std::wstring& settings_path, const std::string& id);

// Step name and code of a "setup_failed" event from a setup result
// ((step index << 16) | (Windows error & 0xFFFF)).
struct SetupFailureFields {
    std::string step;
    std::int64_t code = 0;
};
SetupFailureFields setup_failure_fields(std::uint32_t setup_result);

}  // namespace kpatch
