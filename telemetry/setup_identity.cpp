/*
 * Works out the setup program's telemetry identity and keeps it across installs in per-user
 * registry values beside the install's settings.cfg. setup_telemetry_identity reads the old
 * install's file first, copies any explicit choice into the registry, then takes an install id
 * from the file, the registry or make_id, and writes a valid one back to the registry. The
 * settings writers change the file only through edit_settings and report what the file says
 * afterwards, not merely whether a write happened. setup_failure_fields unpacks a packed setup
 * result into a step name and a code.
 */
#include "telemetry/setup_identity.h"

#include "common/settings_edit.h"
#include "common/unique_handle.h"
#include "common/utf8.h"
#include "telemetry/install_id.h"
#include "telemetry/telemetry_state.h"

#include <windows.h>

namespace kpatch {
namespace {

// An id that does not fit the 64-character buffer, a missing value, or any other read failure
// yields an empty string.
std::string registry_install_id() {
    wchar_t buffer[64];  // 128 bytes
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, kInstallIdKey, kInstallIdValue, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    return to_utf8(buffer);
}

void write_registry_install_id(const std::string& id) {
    unique_registry_key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kInstallIdKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    std::wstring value = from_utf8(id);
    // The byte count includes the terminating null, so a 36-character id is written as 74 bytes.
    RegSetValueExW(key.get(), kInstallIdValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::optional<bool> stored_telemetry_choice() {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kInstallIdKey, kTelemetryChoiceValue, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value != 0;
}

void store_telemetry_choice(bool enabled) {
    // An optional compared with a bool is unequal when nothing is stored, so the first choice is
    // always written; only an equal stored choice is left unrewritten.
    if (stored_telemetry_choice() == enabled) return;
    const DWORD value = enabled ? 1 : 0;
    RegSetKeyValueW(HKEY_CURRENT_USER, kInstallIdKey, kTelemetryChoiceValue, REG_DWORD, &value, sizeof value);
}

SetupTelemetry setup_telemetry_identity(const std::wstring& folder, InstallIdSource make_id) {
    SetupTelemetry identity;
    std::optional<bool> choice;
    if (!folder.empty()) {
        SettingsDocument doc;
        if (doc.load(folder + L"\\settings.cfg")) {
            // Remembered now: the uninstall that follows takes the file with it.
            choice = telemetry_choice(doc);
            if (choice) store_telemetry_choice(*choice);
            std::string id = doc.value(kTelemetrySection, "install_id").value_or("");
            if (is_install_id(id)) identity.install_id = id;
        }
    }
    if (!choice) choice = stored_telemetry_choice();
    // Only an explicit opt-out, from the file or else from the registry, ends here; no choice at
    // all counts as enabled. The registry id is neither read nor written on this path.
    if (choice == false) {
        identity.enabled = false;
        identity.opted_out = true;
        identity.install_id.clear();
        return identity;
    }
    if (identity.install_id.empty()) {
        std::string id = registry_install_id();
        if (is_install_id(id)) identity.install_id = id;
    }
    if (identity.install_id.empty()) identity.install_id = make_id();
    if (!is_install_id(identity.install_id)) {
        identity.enabled = false;  // no random bytes: no id, nothing sent this run
        identity.install_id.clear();
        return identity;
    }
    write_registry_install_id(identity.install_id);
    return identity;
}

bool store_telemetry_opt_out(const std::wstring& settings_path) {
    bool off = false;
    bool saved = edit_settings(settings_path, [&](SettingsDocument& doc) {
        if (telemetry_choice(doc) == false) {
            off = true;
            return false;
        }
        doc.set(kTelemetrySection, "enabled", "0");
        return true;
    });
    // An opt-out already present in the file counts as success even though nothing was saved.
    return off || saved;
}

bool store_install_id(const std::wstring& settings_path, const std::string& id) {
    if (!is_install_id(id)) return false;
    bool holds_valid = false;
    bool saved = edit_settings(settings_path, [&](SettingsDocument& doc) {
        if (is_install_id(doc.value(kTelemetrySection, "install_id").value_or(""))) {
            holds_valid = true;
            return false;
        }
        doc.set(kTelemetrySection, "install_id", id);
        if (!doc.value(kTelemetrySection, "enabled")) doc.set(kTelemetrySection, "enabled", "1");
        return true;
    });
    return saved || holds_valid;
}

SetupFailureFields setup_failure_fields(std::uint32_t result) {
    static const char* const kSteps[] = {"start",    "args",       "policy",          "create_dir",
                                         "acl",      "launcher",   "uninstaller",     "marker",
                                         "registry", "start_menu", "uninstall_guard", "remove_files"};
    SetupFailureFields f;
    f.code = result & 0xFFFF;
    // Twelve step names give indices 0 to 11, so any result above 0xBFFFF (index 12 or more)
    // becomes "start"; for example 0x00040005 gives step "acl" with code 5.
    f.step = result > 0xBFFFF ? "start" : kSteps[result >> 16];
    return f;
}

}  // namespace kpatch
