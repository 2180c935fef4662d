// What the setup tests share: running the real KestSetup.exe, and putting the machine-wide
// state it touches (the Apps entry, the protected uninstaller, the Start-menu link, the
// restart-delete list) back as it was.
#pragma once

#include "setup/engine/apps_entry.h"
#include "setup/engine/com_scope.h"
#include "setup/engine/install_path.h"
#include "setup/engine/shortcuts.h"
#include "telemetry/setup_identity.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kest_test {

// Polls condition until it holds or timeout_ms have passed; its last answer.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

inline std::wstring setup_exe() { return exe_folder() + L"\\KestSetup.exe"; }

// Runs KestSetup.exe with args and returns its whole 32-bit exit code (-1 on time-out).
inline long run_setup(const std::vector<std::wstring>& args, const std::wstring& exe = setup_exe()) {
    ChildProcess child(exe, args);
    if (!child.started()) return -2;
    return child.wait(120000);
}

inline constexpr wchar_t kSessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";
inline constexpr wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

inline std::optional<std::vector<BYTE>> read_pending_renames() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, RRF_RT_REG_MULTI_SZ, nullptr, data.data(),
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(size);
    return data;
}

// The restart-delete list as text (strings joined with '|'), lower-cased.
inline std::wstring pending_renames_text() {
    auto data = read_pending_renames();
    if (!data) return {};
    std::wstring text(reinterpret_cast<const wchar_t*>(data->data()), data->size() / sizeof(wchar_t));
    for (auto& c : text) c = c ? static_cast<wchar_t>(towlower(c)) : L'|';
    return text;
}

inline std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

// A folder or link that the uninstall removed, or left for the next restart to delete (only
// admin-only folders are handed to the restart).
inline bool link_gone_or_pending(const std::wstring& link) {
    return !file_exists(link) || pending_renames_text().find(lower(link) + L"|") != std::wstring::npos;
}

inline std::wstring start_menu_link() { return kpatch::start_menu_shortcut_path(); }

// Target path and working folder of a .lnk, read back through the shell's link object.
struct LinkFacts {
    bool loaded = false;
    std::wstring target, work_dir;
};
inline LinkFacts read_link(const std::wstring& lnk) {
    LinkFacts facts;
    kpatch::ComScope com;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return facts;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(lnk.c_str(), STGM_READ))) {
            wchar_t path[MAX_PATH] = {}, work[MAX_PATH] = {};
            facts.loaded = SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
                           SUCCEEDED(link->GetWorkingDirectory(work, MAX_PATH));
            facts.target = path;
            facts.work_dir = work;
        }
        file->Release();
    }
    link->Release();
    return facts;
}

inline bool make_link(const std::wstring& lnk, const std::wstring& target, const std::wstring& work) {
    kpatch::ComScope com;
    return SUCCEEDED(kpatch::make_shortcut(lnk, target, work));
}

inline bool apps_entry_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kpatch::kAppsEntryKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A Linux symbolic link to a folder: what Wine reports as a reparse point (a junction).
inline bool make_folder_link(const std::wstring& link, const std::wstring& target) {
    return run_unix_program({"/bin/ln", "-s", unix_path(target), unix_path(link)}) == 0;
}

// Wine 8 cannot make a junction (FSCTL_SET_REPARSE_POINT fails with 50); a Linux symbolic
// link stands in, which Wine reports as a folder reparse point. Opening it, even with
// FILE_OPEN_REPARSE_POINT, opens its target: the setup then leaves it alone, where Windows
// would remove the junction itself.

// Removes a stand-in link made by make_folder_link (from the Linux side).
inline void remove_folder_link(const std::wstring& link) { run_unix_program({"/bin/rm", "-f", unix_path(link)}); }

// Puts the machine-wide state back after each test, and checks that it starts clean.
class SetupMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        pending_before_ = read_pending_renames();
        DWORD size = sizeof choice_before_;
        had_choice_ = RegGetValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kTelemetryChoiceValue,
                                   RRF_RT_REG_DWORD, nullptr, &choice_before_, &size) == ERROR_SUCCESS;
        ASSERT_FALSE(apps_entry_exists()) << "the prefix holds a Kest Apps entry from elsewhere";
        ASSERT_FALSE(file_exists(kpatch::protected_uninstaller_folder())) << "a protected uninstaller is left over";
        ASSERT_FALSE(file_exists(start_menu_link())) << "a Start-menu Kest.lnk is left over";
    }
    void TearDown() override {
        // A setup that read an opt-out remembers it per user: put back what was there.
        if (had_choice_)
            RegSetKeyValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kTelemetryChoiceValue, REG_DWORD,
                            &choice_before_, sizeof choice_before_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kTelemetryChoiceValue);
        kpatch::delete_apps_entry();
        remove_tree(kpatch::protected_uninstaller_folder());
        // Another process (the shell) may still hold a new link open: retry until it is gone.
        std::wstring lnk = start_menu_link();
        for (int attempt = 0; attempt < 100; ++attempt) {
            DWORD a = GetFileAttributesW(lnk.c_str());
            if (a == INVALID_FILE_ATTRIBUTES) break;
            if (a & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(lnk.c_str());
            else
                DeleteFileW(lnk.c_str());
            Sleep(50);
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) ==
            ERROR_SUCCESS) {
            if (pending_before_)
                RegSetValueExW(key, kPendingRenames, 0, REG_MULTI_SZ, pending_before_->data(),
                               static_cast<DWORD>(pending_before_->size()));
            else
                RegDeleteValueW(key, kPendingRenames);
            RegCloseKey(key);
        }
    }

    std::optional<std::vector<BYTE>> pending_before_;
    bool had_choice_ = false;
    DWORD choice_before_ = 0;
};

}  // namespace kest_test
