// The setup program's telemetry identity: the install id shared with the launcher through
// settings.cfg, remembered per user in the registry between installs.
#pragma once

#include "telemetry/install_id.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kpatch {

inline constexpr wchar_t kInstallIdKey[] = L"Software\\Kest\\Telemetry";  // under HKEY_CURRENT_USER
inline constexpr wchar_t kInstallIdValue[] = L"InstallId";
// Beside the id: the player's telemetry choice (REG_DWORD 0 or 1), as the setup last read it
// from an install's settings.cfg. It outlives an uninstall, so a reinstall keeps an opt-out.
inline constexpr wchar_t kTelemetryChoiceValue[] = L"Enabled";

struct SetupTelemetry {
    bool enabled = true;
    bool opted_out = false;  // by the player's choice (not for want of an id)
    std::string install_id;
};

// folder: the previous install folder, or the folder being uninstalled; may be empty.
// An explicit choice in its settings.cfg is remembered in the registry; an opt-out there, or
// else one remembered in the registry, gives enabled false and opted_out, and the id is left
// alone. Otherwise the id comes from that file, else the registry value, else is made with
// make_id, and is written to the registry value; when none can be made, enabled is false.
SetupTelemetry setup_telemetry_identity(const std::wstring& folder, InstallIdSource make_id = new_install_id);

// The choice remembered in the registry, nullopt when none; and remembering one.
std::optional<bool> stored_telemetry_choice();
void store_telemetry_choice(bool enabled);

// After an install with the player opted out: under the settings lock, settings_path gets
// "enabled=0" in [telemetry] unless it already says off. Returns whether the file says off.
bool store_telemetry_opt_out(const std::wstring& settings_path);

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
