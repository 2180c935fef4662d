// The launcher's view of section [telemetry] of settings.cfg, and the install id it owns.
#pragma once

#include "common/settings_document.h"

#include <cstdint>
#include <string>

namespace kpatch {

inline constexpr char kTelemetrySection[] = "telemetry";

struct TelemetryState {
    bool enabled = true;
    std::string install_id;
    std::uint64_t last_fp = 0;   // hexadecimal in the file
    std::int64_t last_sent = 0;  // Unix seconds
};

// "enabled": absent, empty or without digits reads as true; any number other than 0 is true.
bool telemetry_enabled(const SettingsDocument& doc);

// Reads the section without the lock (a missing or unreadable file leaves the defaults).
// When enabled and the install id is not valid, makes one and stores it under the settings
// lock, adopting an id that another process wrote meanwhile; without the lock the new id
// serves this run only. An opt-out written meanwhile wins: nothing is stored and the state
// comes back disabled. Launcher only.
TelemetryState load_telemetry_state(const std::wstring& settings_path);

// The locked half of load_telemetry_state: under the settings lock, the id that
// settings_path holds now when it is valid (another process was first), else fresh, stored
// with "enabled" set to "1" when empty. Empty when the file now says enabled=0. When the lock
// is not obtained, or the file cannot be read, fresh for this run only.
std::string claim_install_id(const std::wstring& settings_path, const std::string& fresh);

}  // namespace kpatch
