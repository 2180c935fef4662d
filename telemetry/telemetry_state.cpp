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
    if (auto fp = doc.value(kTelemetrySection, "last_fp")) s.last_fp = std::strtoull(fp->c_str(), nullptr, 16);
    if (auto sent = doc.value(kTelemetrySection, "last_sent")) {
        std::int64_t n = 0;
        auto r = std::from_chars(sent->data(), sent->data() + sent->size(), n, 10);
        if (r.ec == std::errc()) s.last_sent = n;
    }
    return s;
}

}  // namespace

bool telemetry_enabled(const SettingsDocument& doc) {
    auto value = doc.value(kTelemetrySection, "enabled");
    if (!value) return true;
    std::optional<long> n = parse_settings_int(*value);
    return !n || *n != 0;
}

std::string claim_install_id(const std::wstring& settings_path, const std::string& fresh) {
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

TelemetryState load_telemetry_state(const std::wstring& settings_path) {
    SettingsDocument doc;
    doc.load(settings_path);
    TelemetryState state = read_state(doc);
    if (!state.enabled || is_install_id(state.install_id)) return state;
    state.install_id = claim_install_id(settings_path, new_install_id());
    state.enabled = !state.install_id.empty();
    return state;
}

}  // namespace kpatch
