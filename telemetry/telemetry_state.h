// The launcher's view of section [telemetry] of settings.cfg, and the install id it owns.
#pragma once

#include "common/settings_document.h"
#include "telemetry/install_id.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kpatch {

inline constexpr char kTelemetrySection[] = "telemetry";

struct TelemetryState {
    bool enabled = true;
    std::string install_id;
    std::uint64_t last_fp = 0;   // hexadecimal in the file
    std::int64_t last_sent = 0;  // Unix seconds
};

// An "enabled" value that means off: a number that reads as 0, or "false", "no" or "off" in
// any letter case (blanks around it ignored).
bool is_telemetry_off_value(std::string_view value);
// The player's choice in section [telemetry]: nullopt when no "enabled" line has a value;
// false when any of them (in any [telemetry] section) means off; else true.
std::optional<bool> telemetry_choice(const SettingsDocument& doc);
// telemetry_choice, true when there is none.
bool telemetry_enabled(const SettingsDocument& doc);

// Reads the section without the lock (a missing or unreadable file leaves the defaults).
// When enabled and the install id is not valid, makes one and stores it under the settings
// lock, adopting an id that another process wrote meanwhile; without the lock the new id
// serves this run only. An opt-out written meanwhile wins: nothing is stored and the state
// comes back disabled. Launcher only.
// make_id: how a new id is made; an empty one (no random bytes) disables telemetry for this run.
TelemetryState load_telemetry_state(const std::wstring& settings_path, InstallIdSource make_id = new_install_id);

// The locked half of load_telemetry_state: under the settings lock, the id that
// settings_path holds now when it is valid (another process was first), else fresh, stored
// with "enabled" set to "1" when empty. Empty when the file now says off, or fresh is empty. When the lock
// is not obtained, or the file cannot be read, fresh for this run only.
std::string claim_install_id(const std::wstring& settings_path, const std::string& fresh);

}  // namespace kpatch
