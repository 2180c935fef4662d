#include "launcher/requirements/verdict.h"

#include "launcher/requirements/versions.h"

namespace kpatch {
namespace {

constexpr std::int32_t kModNotFound = 126;  // ERROR_MOD_NOT_FOUND: a dependency of the probe is missing

bool unmet(const CheckResult& c) { return c.status == "missing" || c.status == "failed"; }
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int compute_verdict(const std::vector<CheckResult>& checks) {
    for (const CheckResult& c : checks)
        if ((c.id == "os" || c.id == "arch") && unmet(c)) return VerdictUnmetOs;
    for (const CheckResult& c : checks)
        if (c.id == "d3d" && unmet(c)) return VerdictUnmetHardware;

    bool installable = false, other = false, probe_126 = false, vcrt_missing = false;
    for (const CheckResult& c : checks) {
        if (!unmet(c)) continue;
        if (starts_with(c.id, "import:") || starts_with(c.id, "dynamic:")) {
            const std::string name = c.id.substr(c.id.find(':') + 1);
            (is_vc_runtime_dll(name) ? installable : other) = true;
        } else if (starts_with(c.id, "probe:")) {
            (c.code == kModNotFound ? probe_126 : other) = true;
        } else if (c.id == "redist:vcrt" && c.status == "missing") {
            vcrt_missing = true;
        }
    }
    if (installable || (probe_126 && vcrt_missing)) return VerdictUnmetInstallable;
    if (other || probe_126) return VerdictUnmetOs;
    return VerdictOk;
}

VerdictMessage verdict_message(int verdict, const std::vector<CheckResult>& checks, const std::string& install_result,
                               bool under_wine, const std::string& wine_host) {
    switch (verdict) {
        case VerdictOk: return {};
        case VerdictFixed: return {install_result == "reboot_required" ? 44 : 43, {}};
        case VerdictUnmetInstallable: return {45, {}};
        case VerdictUnmetHardware:
            if (!under_wine) return {46, {}};
            return {wine_host == "Darwin" ? 48 : 47, {}};
        default: break;
    }
    for (const CheckResult& c : checks)
        if ((c.id == "os" || c.id == "arch") && unmet(c)) return {49, {}};
    for (const CheckResult& c : checks) {
        const std::size_t colon = c.id.find(':');
        if (unmet(c) && colon != std::string::npos && !starts_with(c.id, "delay:") && !starts_with(c.id, "redist:"))
            return {50, c.id.substr(colon + 1)};
    }
    return {49, {}};
}

}  // namespace kpatch
