#include "launcher/requirements/verdict.h"

#include "common/feature_level.h"
#include "launcher/requirements/versions.h"

namespace kpatch {
namespace {

// A probe that fails for want of a DLL or of an entry point in one: with the runtime missing or
// older than the line asks for, that is the runtime (an old msvcp140.dll gives 127).
constexpr std::int32_t kModNotFound = 126;   // ERROR_MOD_NOT_FOUND
constexpr std::int32_t kProcNotFound = 127;  // ERROR_PROC_NOT_FOUND

bool unmet(const CheckResult& c) { return c.status == "missing" || c.status == "failed"; }
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int compute_verdict(const std::vector<CheckResult>& checks) {
    for (const CheckResult& c : checks)
        if ((c.id == "os" || c.id == "arch") && unmet(c)) return VerdictUnmetOs;
    for (const CheckResult& c : checks)
        if (c.id == "d3d" && unmet(c)) return VerdictUnmetHardware;

    bool installable = false, other = false, probe_runtime = false, vcrt_missing = false;
    for (const CheckResult& c : checks) {
        if (!unmet(c)) continue;
        if (starts_with(c.id, "import:") || starts_with(c.id, "dynamic:")) {
            const std::string name = c.id.substr(c.id.find(':') + 1);
            (is_vc_runtime_dll(name) ? installable : other) = true;
        } else if (starts_with(c.id, "probe:")) {
            (c.code == kModNotFound || c.code == kProcNotFound ? probe_runtime : other) = true;
        } else if (c.id == "redist:vcrt" && c.status == "missing") {
            vcrt_missing = true;
        }
    }
    if (installable || (probe_runtime && vcrt_missing)) return VerdictUnmetInstallable;
    if (other || probe_runtime) return VerdictUnmetOs;
    return VerdictOk;
}

namespace {

// "12_0" as players read it: "12.0".
std::string level_for_players(std::string text) {
    for (char& c : text)
        if (c == '_') c = '.';
    return text;
}

VerdictMessage hardware_message(const std::vector<CheckResult>& checks, bool under_wine, const std::string& wine_host,
                                std::uint32_t d3d_required) {
    bool level_obtained = false;  // a device answered, just below the level the game needs
    for (const CheckResult& c : checks)
        if (c.id == "d3d") level_obtained = !c.detail.empty() && c.detail != "none";
    // Under Wine a level too low is the level Wine's translation really offers: the driver
    // text, not the Vulkan or macOS one, which are for a probe that found nothing.
    if (under_wine && !level_obtained)
        return {wine_host == "Darwin" ? Text::WarningMacDirect3d : Text::WarningVulkanDriver, {}};
    VerdictMessage m{Text::WarningDirect3dLevel, {}};
    m.level_needed = d3d_required ? level_for_players(feature_level_text(d3d_required)) : "10.0";
    return m;
}

}  // namespace

VerdictMessage verdict_message(int verdict, const std::vector<CheckResult>& checks, const std::string& install_result,
                               bool under_wine, const std::string& wine_host, std::uint32_t d3d_required) {
    bool runtime_line = false;  // a "redist vcrt" line, so the next start offers the runtime
    for (const CheckResult& c : checks) runtime_line = runtime_line || c.id == "redist:vcrt";
    switch (verdict) {
        case VerdictOk: return {};
        case VerdictFixed:
            return {install_result == "reboot_required" ? Text::ComponentsInstalledRestart : Text::ComponentsInstalled,
                    {}};
        case VerdictUnmetInstallable:
            if (runtime_line) return {Text::WarningRuntimeMissing, {}};
            break;  // nothing will be offered: name the missing part
        case VerdictUnmetHardware: return hardware_message(checks, under_wine, wine_host, d3d_required);
        default: break;
    }
    for (const CheckResult& c : checks)
        if ((c.id == "os" || c.id == "arch") && unmet(c)) return {Text::WarningWindowsVersion, {}};
    for (const CheckResult& c : checks) {
        const std::size_t colon = c.id.find(':');
        if (unmet(c) && colon != std::string::npos && !starts_with(c.id, "delay:") && !starts_with(c.id, "redist:"))
            return {Text::WarningComponentMissing, c.id.substr(colon + 1)};
    }
    return {Text::WarningWindowsVersion, {}};
}

}  // namespace kpatch
