/*
 * Reports a patching failure as at most one "patch_failed" event per step, code and UTC day.
 * classify_patch_failure picks the step and code. report_patch_failure supplies today's day.
 * report_patch_failure_on checks that telemetry is enabled, compares the failure with the last one
 * stored in the settings file, stores the new one, and then sends the event.
 */
#include "telemetry/patch_failure_report.h"

#include "common/settings_edit.h"
#include "common/utf8.h"
#include "telemetry/funnel_event.h"
#include "telemetry/telemetry_state.h"

#include <cstdio>

namespace kpatch {

PatchFailure classify_patch_failure(const PatchFailureFacts& f) {
    const std::int64_t error = f.win_error;
    // An HTTP status wins over everything else. Next come an integrity failure, then a full disk
    // (even during a local write), then other local writes. Anything left counts as a download
    // error with its Windows code.
    if (f.http_status != 0) return {L"download", f.http_status};
    if (f.kind == PatchFailureFacts::Integrity) return {L"verify", 0};
    if (f.win_error == ERROR_DISK_FULL || f.win_error == ERROR_HANDLE_DISK_FULL) return {L"disk_full", error};
    // A file held open by another process is reported as ERROR_SHARING_VIOLATION, whatever error
    // was recorded.
    if (f.kind == PatchFailureFacts::LocalWrite) return {L"write", f.in_use ? ERROR_SHARING_VIOLATION : error};
    return {L"download", error};
}

std::int64_t patch_failure_code(unsigned http_status, DWORD win_error) {
    // Same priority as classify_patch_failure: a nonzero HTTP status replaces the Windows error.
    return http_status != 0 ? static_cast<std::int64_t>(http_status) : static_cast<std::int64_t>(win_error);
}

std::string utc_day_text(const SYSTEMTIME& t) {
    char text[16];
    // The modulos keep each field within its width, giving eight digits: a four-digit year, then a
    // two-digit month and day.
    std::snprintf(text, sizeof text, "%04u%02u%02u", t.wYear % 10000u, t.wMonth % 100u, t.wDay % 100u);
    return text;
}

bool report_patch_failure_on(const std::wstring& settings_path, const std::wstring& step, std::int64_t code,
                             const std::wstring& version, const std::wstring& lang, const std::string& day) {
    TelemetryState state = load_telemetry_state(settings_path);
    if (!state.enabled) return false;
    // For example, step "download" with code 404 gives the key "download:404".
    const std::string key = to_utf8(step) + ":" + std::to_string(code);

    SettingsDocument doc;
    doc.load(settings_path);
    // The same key on the same day was already sent, so a failure repeated in a loop is sent once
    // a day. A new code or a new day sends again.
    if (doc.value(kTelemetrySection, "last_fail").value_or("") == key &&
        doc.value(kTelemetrySection, "last_fail_day").value_or("") == day)
        return false;
    // The key and day are stored before the event is posted.
    edit_settings(settings_path, [&](SettingsDocument& now) {
        now.set(kTelemetrySection, "last_fail", key);
        now.set(kTelemetrySection, "last_fail_day", day);
        return true;
    });

    FunnelEvent event;
    event.source = "launcher";
    event.event = "patch_failed";
    event.install_id = state.install_id;
    event.version = to_utf8(version);
    event.lang = to_utf8(lang);
    event.step = to_utf8(step);
    event.has_code = true;
    event.code = code;
    send_funnel_event(event);
    return true;
}

bool report_patch_failure(const std::wstring& settings_path, const std::wstring& step, std::int64_t code,
                          const std::wstring& version, const std::wstring& lang) {
    SYSTEMTIME now;
    // GetSystemTime returns UTC, so the day boundary does not depend on the machine's time zone.
    GetSystemTime(&now);
    return report_patch_failure_on(settings_path, step, code, version, lang, utc_day_text(now));
}

}  // namespace kpatch
