/*
 * Runs the pre-launch check for the game folder: it reads and parses requirements.txt, collects
 * system information, runs the checks and computes a verdict. When that verdict says the runtime
 * can be installed, it asks the player, installs and rechecks. It then sends a system report and
 * returns the localized warning for the verdict, which is empty when the verdict carries no text.
 */
#include "launcher/requirements/prelaunch_check.h"

#include "common/localization.h"
#include "common/system_info.h"
#include "common/text_format.h"
#include "common/unique_handle.h"
#include "common/utf8.h"
#include "launcher/requirements/checks.h"
#include "launcher/requirements/requirements_file.h"
#include "launcher/requirements/runtime_installer.h"
#include "launcher/requirements/verdict.h"
#include "telemetry/system_report.h"

namespace kpatch {
namespace {

// requirements.txt is a few lines; anything this large is not one.
constexpr LONGLONG kMaxRequirementsBytes = 16 * 1024 * 1024;

struct RequirementsBytes {
    std::string bytes;
    bool has_content = false;  // not missing, unreadable or empty
};

// The whole file. One absurdly large has content but is not read (it cannot parse).
RequirementsBytes read_requirements(const std::wstring& path) {
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // A file that is missing or whose size cannot be read gives no bytes, with has_content false.
    if (!file || !GetFileSizeEx(file.get(), &size)) return {};
    // An oversized file counts as having content but stays unread, so parsing fails and the result
    // says "unparsed" rather than "absent".
    if (size.QuadPart > kMaxRequirementsBytes) return {{}, true};
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!bytes.empty() && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)))
        return {};
    // The string shrinks to what ReadFile actually returned, so a file that got shorter in the
    // meantime yields only the bytes read.
    bytes.resize(got);
    return {bytes, !bytes.empty()};
}

std::wstring message_text(const VerdictMessage& m) {
    if (!m.text_id) return {};
    if (m.text_id == Text::WarningDirect3dLevel)
        return format_text(ui_text(Text::WarningDirect3dLevel), {std::wstring_view(from_utf8(m.level_needed))});
    if (m.text_id != Text::WarningComponentMissing) return ui_text(*m.text_id);
    std::wstring name;  // widened byte by byte, as the line named it
    // Each byte of the name becomes one wide character, so non-ASCII bytes are not decoded as
    // UTF-8.
    for (unsigned char c : m.name) name += static_cast<wchar_t>(c);
    return format_text(ui_text(Text::WarningComponentMissing), {std::wstring_view(name)});
}

}  // namespace

std::wstring prelaunch_check(IPatcherUI* ui, const std::wstring& root, const PrelaunchContext& context) {
    ui->set_status_text(ui_text(Text::CheckingSystem));
    Requirements req;
    std::vector<CheckResult> checks;
    const RequirementsBytes file = read_requirements(root + L"\\requirements.txt");
    const bool parsed = parse_requirements(file.bytes, req);
    // The probe asks for the levels the game names (12_x included), not only up to 11_1.
    SystemInfo info;
    collect_system_info(info, parsed ? req.d3d_fl_min : 0);

    // Without a parsed file no checks run. A single "requirements" result marked skipped still
    // gives the verdict and the report something to record.
    if (parsed)
        checks = run_checks(root, req, info);
    else
        checks.push_back({"requirements", "skipped", 0, file.has_content ? "unparsed" : "absent"});
    int verdict = compute_verdict(checks);

    std::vector<InstallResult> installs;
    const RedistRequirement* vcrt = nullptr;
    if (parsed)
        for (const RedistRequirement& r : req.redists)
            if (r.id == "vcrt") vcrt = &r;
    // When the context carries runtime_offered, the flag outlives this call, so the install is
    // offered at most once even if the check runs again.
    const bool offered_before = context.runtime_offered && context.runtime_offered->load();
    if (verdict == VerdictUnmetInstallable && vcrt && !offered_before) {
        if (context.runtime_offered) *context.runtime_offered = true;
        InstallResult install{"vcrt", "declined", 0};
        if (ui->ask(ui_text(Text::MissingComponent), ui_text(Text::AskInstallRuntime))) {
            ui->set_status_text(ui_text(Text::InstallingRuntime));
            ui->set_busy(true);
            install = install_runtime(*vcrt, {context.patch_base_url, context.stopping, kInstallerWaitMs});
            ui->set_busy(false);
        } else if (ui->closing() || (context.stopping && context.stopping->load())) {
            // The window answered for a player who was closing it, not refusing.
            install.result = "abandoned";
        }
        installs.push_back(install);
        // A successful install, or one that needs a reboot, triggers a fresh run of the checks. An
        // all-clear second verdict is recorded as VerdictFixed, which tells it apart from a
        // machine that needed nothing.
        if (install.result == "ok" || install.result == "reboot_required") {
            checks = run_checks(root, req, info);
            const int again = compute_verdict(checks);
            verdict = again != VerdictOk ? again : VerdictFixed;
        }
    }

    SystemReport report;
    report.event = report_event_name(installs, verdict);
    report.version = to_utf8(context.launcher_version);
    report.lang = to_utf8(current_language_code());
    report.system = info;
    report.checks = checks;
    report.installs = installs;
    report.verdict = verdict;
    maybe_send_report(std::move(report), root + L"\\settings.cfg");

    const std::string wine = wine_version();
    // Only the first install's result feeds the message. The D3D level passed in is 0 when the
    // file did not parse.
    return message_text(verdict_message(verdict, checks, installs.empty() ? std::string() : installs[0].result,
                                        !wine.empty(), wine_host_name(), parsed ? req.d3d_fl_min : 0));
}

}  // namespace kpatch
