/*
 * Builds the signed launch token, puts it into a copy of the launcher's environment and starts the
 * game with that copy, so only the child sees it. environment_with rebuilds the block in sorted
 * name order. is_index_current and probe_v2_build query the update server and report through the
 * window interface.
 */
#include "launcher/core/launch.h"

#include "common/http_client.h"
#include "common/localization.h"
#include "common/scope_exit.h"
#include "common/unique_handle.h"
#include "deploy_config.h"
#include "launcher/core/launch_token.h"
#include "launcher/patch/update_index.h"

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <vector>

namespace kpatch {

std::wstring make_launch_token(std::int64_t unix_seconds) {
    std::string token = kest_game::make_launch_token(deploy::kLaunchTokenKey, unix_seconds);
    if (token.empty()) token = std::to_string(unix_seconds) + ".";  // CNG failed: the MAC part stays empty
    // The token holds only digits, a dot and hex, so widening each char to wchar_t is exact.
    return std::wstring(token.begin(), token.end());
}

std::wstring make_launch_token() {
    using namespace std::chrono;
    return make_launch_token(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::wstring environment_with(const wchar_t* block, std::wstring_view name, std::wstring_view value) {
    const std::wstring entry = std::wstring(name) + L"=" + std::wstring(value);
    auto name_of = [](std::wstring_view e) {
        // "=C:=C:\dir" style entries keep their leading "=" in the name.
        size_t eq = e.find(L'=', 1);
        return e.substr(0, eq == std::wstring_view::npos ? e.size() : eq);
    };
    auto compare_names = [](std::wstring_view a, std::wstring_view b) {
        int r = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
        // CompareStringOrdinal returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN;
        // subtracting the middle value gives a signed order.
        return r - CSTR_EQUAL;  // <0, 0, >0
    };
    std::wstring out;
    bool placed = false;
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
        std::wstring_view current(p);
        int order = compare_names(name_of(current), name);
        // Skipping every entry of that name also drops duplicates; the single new entry replaces
        // them.
        if (order == 0) continue;  // replaced below
        // The new entry goes before the first name that sorts after it: setting B in the block A,
        // C gives A, B, C.
        if (order > 0 && !placed) {
            out.append(entry).push_back(L'\0');
            placed = true;
        }
        out.append(current).push_back(L'\0');
    }
    // No later name was found, or the block was empty or null, so the entry goes last.
    if (!placed) out.append(entry).push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

bool start_program(const std::wstring& path, const std::wstring& folder, const wchar_t* environment) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line buffer, hence a mutable string passed through
    // data().
    std::wstring command = L"\"" + path + L"\"";
    // Without CREATE_UNICODE_ENVIRONMENT the wide block would be read as ANSI text.
    const DWORD flags = environment ? CREATE_UNICODE_ENVIRONMENT : 0;
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, flags, const_cast<wchar_t*>(environment),
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return false;
    // The wrappers close both handles on return; the launcher neither waits for nor tracks the
    // game.
    unique_kernel_handle thread(pi.hThread), process(pi.hProcess);
    return true;
}

bool launch_game(const std::wstring& executable_path, const std::wstring& folder) {
    wchar_t* ours = GetEnvironmentStringsW();
    // Frees the block on every return path, including an exception thrown while building the copy.
    scope_exit free_ours([ours] {
        if (ours) FreeEnvironmentStringsW(ours);
    });
    const std::wstring environment = environment_with(ours, kLaunchTokenVariable, make_launch_token());
    return start_program(executable_path, folder, environment.c_str());
}

bool is_index_current(ProcessState& state, IPatcherUI* ui, const Target& target) {
    std::string applied;
    {
        std::lock_guard lock(state.applied_mutex);
        // Copied under the lock, so the comparison below uses a stable value while a pass may
        // change it.
        applied = target.legacy ? state.applied_index_v1 : state.applied_index_v2;
    }
    // No complete pass has applied an index for this target yet, so nothing can be current.
    if (applied.empty()) return false;
    ui->set_busy(true);
    ui->set_status_text(ui_text(Text::DownloadingUpdateList));
    std::string published;
    // The stop flag cancels the fetch; any failure of the fetch counts as not current.
    return fetch_index(target.index_path, published, nullptr, ui, &state.stopping) == FetchOk && published == applied;
}

void probe_v2_build(IPatcherUI* ui, const std::atomic<bool>* cancel) {
    std::string body;
    if (HttpResult r = http_get_buffer(build_label_url(patch_base_url()), body, kBuildLabelMaxBytes, cancel))
        ui->set_alpha_state(AlphaPublished, parse_build_label(body));
    else
        ui->set_alpha_state(r.not_found() ? AlphaNotPublished : AlphaPublished, L"");
}

}  // namespace kpatch
