// The launcher's system report: the machine's description, the outcome of the pre-launch
// checks, any runtime install and the verdict, as one JSON object posted to
// base + "/v1/launcher". Sent when something is wrong, something was installed, the
// description changed, or a week has passed; [telemetry] last_fp / last_sent remember the
// last report that arrived.
#pragma once

#include "common/system_info.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kpatch {

// One requirement check. status: "ok", "failed", "missing" or "skipped".
struct CheckResult {
    std::string id;
    std::string status;
    std::int32_t code = 0;  // a Windows error or HRESULT, else 0
    std::string detail;
};

// One runtime install attempt. result: "ok", "reboot_required", "declined", "failed",
// "download_failed", "verify_failed" or "abandoned" (the launcher closed while it asked or
// waited; the installer, if started, is left running).
struct InstallResult {
    std::string id;
    std::string result;
    std::int32_t code = 0;
};

// 0 ok, 1 fixed, 2 unmet_installable, 3 unmet_hardware, 4 unmet_os.
enum Verdict : int {
    VerdictOk = 0,
    VerdictFixed = 1,
    VerdictUnmetInstallable = 2,
    VerdictUnmetHardware = 3,
    VerdictUnmetOs = 4,
};

struct SystemReport {
    std::string event;       // "install_result", "check_failed" or "launch" (report_event_name)
    std::string install_id;  // maybe_send_report fills it from the telemetry state when empty
    std::string version;     // the launcher's version text
    std::string channel = "prod";
    std::string lang;   // the current language code
    SystemInfo system;  // collect_system_info, taken at the start of the check
    std::vector<CheckResult> checks;
    std::vector<InstallResult> installs;
    int verdict = VerdictOk;
};

inline constexpr std::size_t kReportMaxGpus = 8;
inline constexpr std::size_t kReportMaxChecks = 128;
inline constexpr std::size_t kReportMaxInstalls = 8;
inline constexpr std::int64_t kReportResendSeconds = 604799;  // more than this: a week has passed

// "install_result" when installs is not empty, else "check_failed" for a verdict other than 0,
// else "launch".
std::string report_event_name(const std::vector<InstallResult>& installs, int verdict);
// The verdict's word; anything outside 1..4 is "ok".
const char* verdict_name(int verdict);

// The exact wire text: no white space, keys in a fixed order, every string through json_quote
// with its cap; passing import/delay/dynamic checks are left out, then at most 128 checks,
// 8 adapters and 8 installs.
std::string build_report_json(const SystemReport& report);

// 64-bit FNV-1a of bytes from the given offset basis.
std::uint64_t fnv1a64(const std::string& bytes, std::uint64_t offset_basis);
// FNV-1a, with the deployment's offset basis, of the report's JSON with event and install_id
// emptied: changes with the machine, the checks, the installs and the verdict only.
std::uint64_t report_fingerprint(const SystemReport& report);

// Whether a report with fingerprint fp is due at time now, after the one remembered.
bool report_due(const SystemReport& report, std::uint64_t fp, std::int64_t now, std::uint64_t last_fp,
                std::int64_t last_sent);

// Once per pre-launch check, on the patch worker. Nothing when telemetry is disabled in
// settings_path or no report is due; otherwise posts in the background and, once the post
// succeeded, stores last_fp and last_sent under the settings lock. Returns whether a post
// was started.
bool maybe_send_report(SystemReport report, const std::wstring& settings_path);
// The same at a given Unix time, for tests.
bool maybe_send_report_at(SystemReport report, const std::wstring& settings_path, std::int64_t now);

}  // namespace kpatch
