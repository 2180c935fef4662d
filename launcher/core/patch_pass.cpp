#include "launcher/core/patch_pass.h"

#include "common/debug_log.h"
#include "common/file_replace.h"
#include "common/localization.h"
#include "common/process_paths.h"
#include "common/scope_exit.h"
#include "common/settings_document.h"
#include "common/text_format.h"
#include "launcher/core/client_choice.h"
#include "launcher/core/launch.h"
#include "launcher/core/pass_outcome.h"
#include "launcher/core/self_update.h"
#include "launcher/patch/download.h"
#include "launcher/patch/hash_cache.h"
#include "launcher/patch/index_freshness.h"
#include "launcher/patch/local_diff.h"
#include "launcher/patch/md5.h"
#include "launcher/patch/prune.h"
#include "launcher/patch/serial_store.h"
#include "launcher/requirements/prelaunch_check.h"
#include "launcher/status/maintenance_gate.h"
#include "launcher/status/server_status.h"
#include "telemetry/patch_failure_report.h"

#include <windows.h>

#include <ctime>

namespace kpatch {
namespace {

struct Pass {
    ProcessState& state;
    IPatcherUI* ui;
    const Target& target;
    ServerStatus status;
    bool have_status = false;
    std::wstring expiry_warning;  // the index has expired: shown above the ready text
};

// How many files travel at once: [network] connections in the launcher folder's settings.cfg.
int download_connections() {
    SettingsDocument settings;
    if (!settings.load(target_root(legacy_target) + L"\\settings.cfg")) return kDefaultConnections;
    return connections_from_setting(settings.value("network", "connections"));
}

std::wstring launcher_version() {
    std::string md5 = file_md5_hex(module_path());
    return md5.size() == 32 ? std::wstring(md5.begin(), md5.begin() + 12) : L"unknown";
}

// Failures of the V1 target go to telemetry; V2 failures do not.
void report(const Pass& p, const std::wstring& step, std::int64_t code) {
    if (!p.target.legacy) return;
    report_patch_failure(target_root(p.target) + L"\\settings.cfg", step, code, launcher_version(),
                         current_language_code());
}

// How a pass that does not complete ends: its message goes to the gate as the headline, so
// the gate's maintenance lines stay on screen. After a V1 failure Play stays disabled, but
// the gate goes on polling and starts a fresh pass when a maintenance ends.
void show_final_text(const Pass& p, const std::wstring& text) {
    debug_line(L"pass end: " + text);
    bool v1_applied;
    {
        std::lock_guard lock(p.state.applied_mutex);
        v1_applied = !p.state.applied_index_v1.empty();
    }
    MaintenanceGate* gate = p.state.active_gate.load();
    if (gate && p.target.legacy)
        gate->start(text, L"", p.status, p.have_status, false);
    else if (gate && v1_applied)
        gate->start(text, p.state.warning_text, p.status, p.have_status);
    else
        p.ui->set_status_text(text);
}

std::wstring joined_warning(const std::wstring& first, const std::wstring& second) {
    if (first.empty()) return second;
    return second.empty() ? first : first + L"\n" + second;
}

void finish_ready(const Pass& p, const std::wstring& ready) {
    // The V1 pass has put its expiry warning into the process's warning text already.
    const std::wstring warning =
        p.target.legacy ? p.state.warning_text : joined_warning(p.expiry_warning, p.state.warning_text);
    debug_line(L"pass end: " + (warning.empty() ? ready : warning));
    if (MaintenanceGate* gate = p.state.active_gate.load()) {
        gate->start(ready, warning, p.status, p.have_status);
    } else {
        p.ui->set_status_text(warning.empty() ? ready : warning);
        p.ui->set_play_enabled(true);
    }
}

// The verified index's header against the highest serial accepted before from this server
// for this target. False when the index is refused: the pass has ended with its message,
// and nothing was touched.
bool check_freshness(Pass& p, const std::string& index) {
    IndexHeader header;
    const HeaderRead read = read_index_header(index, header);
    const IndexTarget target = p.target.legacy ? IndexTarget::V1 : IndexTarget::V2;
    const std::wstring base = patch_base_url();
    const std::optional<std::uint64_t> highest = load_accepted_serial(target, base);
    const FreshnessDecision decision =
        decide_freshness(read, header, target, highest, static_cast<std::int64_t>(std::time(nullptr)));
    const std::wstring index_path = p.target.index_path;
    const std::wstring before = highest ? std::to_wstring(*highest) : L"none";
    switch (decision.verdict) {
        case Freshness::Fresh:
        case Freshness::Expired: break;
        case Freshness::Replayed:
            debug_line(L"index REFUSED: serial " + std::to_wstring(header.serial) + L" is below " + before +
                       L" accepted before: " + index_path);
            break;
        case Freshness::HeaderMissing:
            debug_line(L"index REFUSED: no header, serial " + before + L" accepted before: " + index_path);
            break;
        case Freshness::WrongTarget: debug_line(L"index REFUSED: signed for the other client: " + index_path); break;
        case Freshness::Malformed: debug_line(L"index REFUSED: unreadable header line: " + index_path); break;
    }
    const FreshnessView view = describe_freshness(decision.verdict);
    if (refused(decision.verdict)) {
        report(p, view.report_step, 0);
        show_final_text(p, ui_text(*view.text_id));
        return false;
    }
    if (decision.store) store_accepted_serial(target, base, *decision.store);
    if (read == HeaderRead::Ok)
        debug_line(L"index serial " + std::to_wstring(header.serial) + L" (" + before + L" before), expires " +
                   utc_date_text(header.expires) + L": " + index_path);
    if (decision.verdict == Freshness::Expired) {
        debug_line(L"index EXPIRED on " + utc_date_text(header.expires) + L": " + index_path);
        // Reported once a day: the throttle drops the same step and code on the same day.
        report(p, view.report_step, header.expires);
        p.expiry_warning = format_text(ui_text(*view.text_id), {std::wstring_view(utc_date_text(header.expires))});
    }
    return true;
}

// Fetches and verifies the index; on any result but FetchOk the pass has ended with its
// message (and report).
bool fetch_verified_index(Pass& p, std::string& index) {
    p.ui->set_status_text(ui_text(Text::DownloadingUpdateList));
    HttpResult failure;
    FetchResult fetched = fetch_index(p.target.index_path, index, &failure, p.ui, &p.state.stopping);
    if (fetched == FetchOk) {
        debug_line(L"verified " + std::wstring(p.target.index_path) + L" (" + std::to_wstring(index.size()) +
                   L" bytes)");
        return check_freshness(p, index);
    }
    if (p.state.stopping) return false;  // a closed window ends the pass quietly
    if (fetched == FetchNotFound && !p.target.legacy)
        debug_line(L"unity/win/index.txt: 404 -- V2 (Alpha) not available in this release");
    if (fetched == FetchBadSignature) debug_line(L"signature REFUSED: " + std::wstring(p.target.index_path));
    const FetchFailureView view = describe_fetch_failure(fetched, p.target.legacy);
    if (view.report_step) report(p, view.report_step, view.code_from_error ? fetch_failure_code(failure) : 0);
    if (view.alpha_mode >= 0) p.ui->set_alpha_state(view.alpha_mode, L"");
    if (view.full_progress) {
        p.ui->set_file_progress(100);
        p.ui->set_total_progress(100);
    }
    show_final_text(p, view.with_error ? format_text(ui_text(*view.text_id), {std::wstring_view(failure.text)})
                                       : ui_text(*view.text_id));
    return false;
}

// The end of a complete V2 pass: prune what the new index dropped, remember it, probe the
// build label, hand the ready text to the gate.
void finish_v2(Pass& p, const std::wstring& root, const std::string& index, const std::vector<PatchEntry>& entries,
               int downloaded) {
    if (auto old_list = read_applied_list(root)) {
        int pruned = prune_unity(*old_list, entries, root);
        debug_line(L"unity: pruned " + std::to_wstring(pruned) + L" file(s) the new index dropped");
    }
    CreateDirectoryW(root.c_str(), nullptr);
    if (!replace_file_contents(root + L"\\" + kUnityAppliedList, index))
        debug_line(L"unity: could not save .index.txt (next prune knows less, deletes nothing extra)");
    {
        std::lock_guard lock(p.state.applied_mutex);
        p.state.applied_index_v2 = index;
    }
    probe_v2_build(p.ui, &p.state.stopping);
    p.ui->set_file_progress(100);
    p.ui->set_total_progress(100);
    finish_ready(p, ui_text(Text::AlphaUpToDate));
    debug_line(L"unity pass complete: " + std::to_wstring(downloaded) + L" file(s) downloaded");
}

// Starts the launcher's file anew (after it was replaced) and closes this one. False when
// the new process could not be started.
bool restart_launcher(Pass& p, const std::wstring& own_path, const std::wstring& root) {
    if (!start_program(own_path, root, nullptr)) return false;
    p.ui->set_status_text(ui_text(Text::LauncherUpdated));
    debug_line(L"pass end: " + ui_text(Text::LauncherUpdated));
    p.ui->quit(0);
    return true;
}

// The end of a complete V1 pass. False when the launcher restarts instead.
bool finish_v1(Pass& p, const std::wstring& root, const std::string& index, const std::vector<PatchEntry>& entries,
               bool repair, int downloaded) {
    const std::wstring own_path = module_path();
    std::wstring update_error;
    DWORD update_win_error = 0;
    SelfUpdateResult updated = self_update(root, own_path, entries, &update_error, &update_win_error);
    if (updated == SelfUpdateFailed || updated == SelfUpdateRefused) {
        report(p, updated == SelfUpdateRefused ? L"self_update_publisher" : L"self_update",
               static_cast<long>(update_win_error));
    } else if (updated == SelfUpdateInstalled) {
        if (restart_launcher(p, own_path, root)) return false;
        debug_line(L"self-update installed; relaunch failed -- continuing with this run");
    }
    if (int pruned = prune_packs(entries, root); pruned > 0)
        debug_line(L"pruned " + std::to_wstring(pruned) + L" superseded overlay file(s)");
    p.state.warning_text = joined_warning(
        p.expiry_warning, prelaunch_check(p.ui, root, {launcher_version(), patch_base_url(), &p.state.stopping,
                                                       &p.state.runtime_offered}));
    p.ui->set_file_progress(100);
    p.ui->set_total_progress(100);
    {
        std::lock_guard lock(p.state.applied_mutex);
        p.state.applied_index_v1 = index;
    }
    finish_ready(p, ui_text(ready_text_id(repair, downloaded)));
    return true;
}

}  // namespace

PassEnd run_patch_pass(ProcessState& state, IPatcherUI* ui, bool repair, int restarts_left, const Target& target,
                       bool* completed) {
    if (completed) *completed = false;
    ui->set_file_progress(0);
    ui->set_total_progress(0);
    ui->set_busy(true);

    Pass p{state, ui, target, {}, false};
    p.have_status = fetch_status(status_url(), p.status, &state.stopping);
    if (state.stopping) return PassEnd::Done;
    state.v2_alpha_open = p.have_status && p.status.v2_alpha;

    if (!target.legacy && !state.v2_alpha_open) {
        debug_line(L"v2Alpha flag off -- no Unity pass");
        ui->set_alpha_state(AlphaSwitchedOff, L"");
        show_final_text(p, ui_text(Text::AlphaComingSoon));
        return PassEnd::Done;
    }

    const std::wstring root = target_root(target);
    if (root.empty()) {
        // Without its own folder the launcher writes nowhere (never to a drive's root).
        const std::wstring error = L"cannot read the game folder (error " + std::to_wstring(GetLastError()) + L")";
        show_final_text(p, format_text(ui_text(Text::ErrorFilePatchingBlocked),
                                       {std::wstring_view(L"."), std::wstring_view(error)}));
        return PassEnd::Done;
    }

    std::string index;
    if (!fetch_verified_index(p, index)) return PassEnd::Done;
    ui->set_status_text(ui_text(Text::CheckingFiles));
    ui->set_total_progress(0);

    const std::vector<PatchEntry> entries = parse_index(index);
    HashCache cache = load_hash_cache(root);
    CheckProgressDisplay display(ui, state.stopping, repair);
    const std::vector<PatchEntry> to_download = diff_local(entries, root, cache, repair, std::ref(display));
    debug_line(L"checked " + std::to_wstring(entries.size()) + L" file(s): " + std::to_wstring(display.files_hashed()) +
               L" hashed, " + std::to_wstring(to_download.size()) + L" to download");

    // From here on the pass ends by saving the cache, on every path.
    scope_exit save_on_exit([&] { save_hash_cache(root, cache, entries); });
    if (state.stopping) return PassEnd::Done;
    save_hash_cache(root, cache, entries);  // the hashing survives a failed download

    const std::wstring own_path = module_path();
    DownloadPhase phase{ui,   target,        patch_base_url(), compiled_in_trusted_keys(),   index, to_download, cache,
                        root, restarts_left, state.stopping,   last_path_component(own_path)};
    phase.connections = download_connections();
    DownloadOutcome outcome = run_download_phase(phase);
    switch (outcome.kind) {
        case DownloadOutcome::Restart: return PassEnd::Restart;
        case DownloadOutcome::Stopped: return PassEnd::Done;
        case DownloadOutcome::Failed: {
            PatchFailure failure = classify_patch_failure(failure_facts(outcome.failure));
            report(p, failure.step, failure.code);
            show_final_text(p, outcome.final_text);
            return PassEnd::Done;
        }
        case DownloadOutcome::Installed: break;
    }
    if (state.stopping) return PassEnd::Done;

    if (!target.legacy) {
        finish_v2(p, root, index, entries, outcome.downloaded);
        if (completed) *completed = true;
        return PassEnd::Done;
    }
    if (outcome.launcher_replaced) {
        // The new launcher is already in place: start it whatever happens, and leave.
        ui->set_status_text(ui_text(Text::LauncherUpdated));
        start_program(own_path, root, nullptr);
        ui->quit(0);
        return PassEnd::Done;
    }
    if (finish_v1(p, root, index, entries, repair, outcome.downloaded) && completed) *completed = true;
    return PassEnd::Done;
}

void run_passes(ProcessState& state, IPatcherUI* ui, bool repair, const Target& target, bool& completed) {
    int restarts_left = 2;
    while (run_patch_pass(state, ui, repair, restarts_left, target, &completed) == PassEnd::Restart && !state.stopping)
        --restarts_left;
}

bool run_v2_pass(ProcessState& state, IPatcherUI* ui, bool repair) {
    bool completed = false;
    run_passes(state, ui, repair, unity_target, completed);
    if (!completed && !state.stopping) {
        debug_line(L"V2 (Alpha) pass did not complete -- the chooser falls back to V1 (Stable)");
        write_client_choice(false);
        ui->set_client_choice(false);
    }
    return completed;
}

}  // namespace kpatch
