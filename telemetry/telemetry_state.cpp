/*
 * Reads the launcher's [telemetry] settings and makes sure an enabled install has a valid id.
 * load_telemetry_state reads the file without the lock and, only when telemetry is on but the id
 * is not valid, calls claim_install_id, which rechecks the opt-out and any existing id under the
 * lock before storing a fresh one.
 */
#include "telemetry/telemetry_state.h"

#include "common/settings_edit.h"
#include "telemetry/install_id.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace kpatch {
namespace {

TelemetryState read_state(const SettingsDocument& doc) {
    TelemetryState s;
    s.enabled = telemetry_enabled(doc);
    s.install_id = doc.value(kTelemetrySection, "install_id").value_or("");
    // strtoull with base 16 reads the hex written by the report's callback; text with no hex
    // digits gives 0.
    if (auto fp = doc.value(kTelemetrySection, "last_fp")) s.last_fp = std::strtoull(fp->c_str(), nullptr, 16);
    if (auto sent = doc.value(kTelemetrySection, "last_sent")) {
        std::int64_t n = 0;
        // A value that is not a number, or overflows int64, leaves last_sent at 0.
        auto r = std::from_chars(sent->data(), sent->data() + sent->size(), n, 10);
        if (r.ec == std::errc()) s.last_sent = n;
    }
    return s;
}

}  // namespace

bool is_telemetry_off_value(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (ascii_iequals(value, "false") || ascii_iequals(value, "no") || ascii_iequals(value, "off")) return true;
    // With the words ruled out, only a value parse_settings_int reads as 0 means off; any other
    // text, "1" or "yes" included, does not.
    std::optional<long> n = parse_settings_int(value);
    return n && *n == 0;
}

std::optional<bool> telemetry_choice(const SettingsDocument& doc) {
    // Every "enabled" of every [telemetry] section counts, and an opt-out anywhere wins: a
    // player who wrote enabled=off in a second section meant it.
    std::optional<bool> choice;
    for (const SettingsLine& line : doc.lines()) {
        if (line.kind != SettingsLine::Key || line.value.empty() || !ascii_iequals(line.section, kTelemetrySection) ||
            !ascii_iequals(line.key, "enabled"))
            continue;
        if (is_telemetry_off_value(line.value)) return false;
        choice = true;
    }
    return choice;
}

bool telemetry_enabled(const SettingsDocument& doc) { return telemetry_choice(doc).value_or(true); }

std::string claim_install_id(const std::wstring& settings_path, const std::string& fresh) {
    if (!is_install_id(fresh)) return {};
    std::string id = fresh;
    edit_settings(settings_path, [&](SettingsDocument& now) {
        if (!telemetry_enabled(now)) {
            id.clear();  // opted out meanwhile
            return false;
        }
        std::string written = now.value(kTelemetrySection, "install_id").value_or("");
        if (is_install_id(written)) {
            id = written;  // another process was first
            return false;
        }
        now.set(kTelemetrySection, "install_id", fresh);
        if (!now.value(kTelemetrySection, "enabled")) now.set(kTelemetrySection, "enabled", "1");
        return true;
    });
    return id;
}

TelemetryState load_telemetry_state(const std::wstring& settings_path, InstallIdSource make_id) {
    SettingsDocument doc;
    // A failed load is ignored: the empty document reads as enabled with an empty id.
    doc.load(settings_path);
    TelemetryState state = read_state(doc);
    if (!state.enabled || is_install_id(state.install_id)) return state;
    state.install_id = claim_install_id(settings_path, make_id());
    // An empty id from the claim means an opt-out written meanwhile or no usable fresh id; either
    // disables this run.
    state.enabled = !state.install_id.empty();
    return state;
}

}  // namespace kpatch
