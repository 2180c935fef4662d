/*
 * Builds the launcher's system report as JSON, fingerprints it, and decides whether to post it.
 * maybe_send_report_at loads the telemetry state, fills a missing install id, fingerprints the
 * report and asks report_due; only then is the JSON posted in the background. The fingerprint and
 * send time are written to settings.cfg by the post's completion callback, so the next check
 * compares against the last report that arrived rather than the last one attempted.
 */
#include "telemetry/system_report.h"

#include "common/feature_level.h"
#include "common/json.h"
#include "common/settings_edit.h"
#include "deploy_config.h"
#include "telemetry/delivery.h"
#include "telemetry/telemetry_endpoint.h"
#include "telemetry/telemetry_state.h"

#include <cstdio>

namespace kpatch {
namespace {

// rfind from position 0 matches only at the start, so an id such as "x-import:" is not treated as
// an import check.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A passing DLL check says nothing the report needs.
bool left_out(const CheckResult& c) {
    return c.status == "ok" &&
           (starts_with(c.id, "import:") || starts_with(c.id, "delay:") || starts_with(c.id, "dynamic:"));
}

std::string arch_word(const std::string& arch) {
    return arch == "x64" || arch == "arm64" || arch == "x86" ? arch : std::string("other");
}

// Every 9_ feature level is reported as the single word "9_x".
std::string level_word(std::uint32_t level) {
    std::string text = feature_level_text(level);
    return starts_with(text, "9_") ? std::string("9_x") : text;
}

}  // namespace

std::string report_event_name(const std::vector<InstallResult>& installs, int verdict) {
    if (!installs.empty()) return "install_result";
    return verdict != VerdictOk ? "check_failed" : "launch";
}

const char* verdict_name(int verdict) {
    switch (verdict) {
        case VerdictFixed: return "fixed";
        case VerdictUnmetInstallable: return "unmet_installable";
        case VerdictUnmetHardware: return "unmet_hardware";
        case VerdictUnmetOs: return "unmet_os";
        default: return "ok";
    }
}

std::string build_report_json(const SystemReport& r) {
    const SystemInfo& s = r.system;
    std::string j;
    j.reserve(1024 + 128 * r.checks.size());
    j += "{\"schema\":1";
    j += ",\"event\":" + json_quote(r.event, 32);
    j += ",\"install_id\":" + json_quote(r.install_id, 36);
    j += ",\"patcher\":{\"version\":" + json_quote(r.version, 32);
    j += ",\"channel\":" + json_quote(r.channel, 16);
    j += ",\"lang\":" + json_quote(r.lang, 2) + "}";

    j += ",\"os\":{\"major\":" + std::to_string(s.major);
    j += ",\"minor\":" + std::to_string(s.minor);
    j += ",\"build\":" + std::to_string(s.build);
    j += ",\"ubr\":" + std::to_string(s.ubr);
    j += ",\"edition\":" + json_quote(s.edition, 64);
    j += ",\"display_version\":" + json_quote(s.display_version, 16);
    j += ",\"product_type\":" + json_quote(s.product_type, 16);
    j += ",\"native_arch\":" + json_quote(arch_word(s.native_arch), 8);
    if (!s.wine.empty()) j += ",\"wine\":" + json_quote(s.wine, 32);
    if (!s.wine_host.empty()) j += ",\"wine_host\":" + json_quote(s.wine_host, 8);
    j += "}";

    j += ",\"hw\":{\"ram_mb\":" + std::to_string(s.ram_mb);
    j += ",\"cpu_threads\":" + std::to_string(s.cpu_threads);
    j += ",\"gpus\":[";
    // At most kReportMaxGpus adapters are written; any further ones are dropped.
    for (std::size_t i = 0; i < s.gpus.size() && i < kReportMaxGpus; ++i) {
        const GpuInfo& g = s.gpus[i];
        if (i) j += ",";
        j += "{\"vendor_id\":" + std::to_string(g.vendor_id);
        j += ",\"device_id\":" + std::to_string(g.device_id);
        j += ",\"driver\":" + json_quote(g.driver, 32);
        j += ",\"vram_mb\":" + std::to_string(g.vram_mb);
        j += ",\"name\":" + json_quote(g.name, 128) + "}";
    }
    j += "],\"d3d_feature_level\":" + json_quote(level_word(s.d3d_feature_level), 8);
    j += ",\"d3d_hresult\":" + std::to_string(s.d3d_hresult) + "}";

    j += ",\"checks\":[";
    std::size_t written = 0;
    for (const CheckResult& c : r.checks) {
        // Left-out checks are skipped before the cap test, so they never use up one of the 128
        // places; the loop stops only when a 129th reported check arrives.
        if (left_out(c)) continue;
        if (written == kReportMaxChecks) break;
        // The post-increment puts a comma before every entry except the first.
        if (written++) j += ",";
        j += "{\"id\":" + json_quote(c.id, 96);
        j += ",\"status\":" + json_quote(c.status, 16);
        j += ",\"code\":" + std::to_string(c.code);
        if (!c.detail.empty()) j += ",\"detail\":" + json_quote(c.detail, 128);
        j += "}";
    }
    j += "],\"installs\":[";
    for (std::size_t i = 0; i < r.installs.size() && i < kReportMaxInstalls; ++i) {
        const InstallResult& in = r.installs[i];
        if (i) j += ",";
        j += "{\"id\":" + json_quote(in.id, 16);
        j += ",\"result\":" + json_quote(in.result, 32);
        j += ",\"code\":" + std::to_string(in.code) + "}";
    }
    j += "],\"verdict\":" + json_quote(verdict_name(r.verdict), 32) + "}";
    return j;
}

// Each byte is XORed in before the multiply, the FNV-1a order; the starting basis is the caller's.
std::uint64_t fnv1a64(const std::string& bytes, std::uint64_t basis) {
    std::uint64_t h = basis;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::uint64_t report_fingerprint(const SystemReport& report) {
    // Event and install id are emptied on a copy, so the same machine and results give the same
    // fingerprint whatever the event name or id.
    SystemReport copy = report;
    copy.event.clear();
    copy.install_id.clear();
    return fnv1a64(build_report_json(copy), deploy::kFnvOffsetBasis);
}

bool report_due(const SystemReport& report, std::uint64_t fp, std::int64_t now, std::uint64_t last_fp,
                std::int64_t last_sent) {
    // A non-ok verdict, any install or a changed fingerprint is reported at once; only an
    // unchanged healthy report waits out the interval, e.g. last_sent 1000 is resent once now
    // reaches 605800, 604800 seconds later.
    if (report.verdict != VerdictOk || !report.installs.empty() || fp != last_fp) return true;
    if (now < last_sent) return true;  // the clock went back
    // now >= last_sent here: the difference is exact in unsigned arithmetic, whatever the
    // file says.
    return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(last_sent) >
           static_cast<std::uint64_t>(kReportResendSeconds);
}

bool maybe_send_report_at(SystemReport report, const std::wstring& settings_path, std::int64_t now) {
    TelemetryState state = load_telemetry_state(settings_path);
    if (!state.enabled) return false;
    // Filled only for the posted JSON; report_fingerprint clears it again on its copy.
    if (report.install_id.empty()) report.install_id = state.install_id;
    const std::uint64_t fp = report_fingerprint(report);
    if (!report_due(report, fp, now, state.last_fp, state.last_sent)) return false;

    post_telemetry_in_background(
        telemetry_base_url() + L"/v1/launcher", build_report_json(report), [settings_path, fp] {
            // Remembered only once the report has arrived; a failed
            // save means it is sent again next time.
            char fp_text[17];
            // Sixteen hex digits plus the terminator fill fp_text exactly; read_state parses them
            // back with base 16.
            std::snprintf(fp_text, sizeof fp_text, "%016llx", static_cast<unsigned long long>(fp));
            // The stored send time is the clock when the post arrived, not the now passed to
            // maybe_send_report_at.
            const std::string sent = std::to_string(static_cast<long long>(std::time(nullptr)));
            edit_settings(settings_path, [&](SettingsDocument& doc) {
                doc.set(kTelemetrySection, "last_fp", fp_text);
                doc.set(kTelemetrySection, "last_sent", sent);
                return true;
            });
        });
    // True means a post was started, not that it arrived.
    return true;
}

bool maybe_send_report(SystemReport report, const std::wstring& settings_path) {
    return maybe_send_report_at(std::move(report), settings_path, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace kpatch
