// What the setup window tests share: finding the real window, delivering presses and keys to
// it like a person, answering the folder picker, reading the window's automation properties,
// and putting back what an install through the window leaves behind.
#pragma once

#include "common/localization.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/setup_result.h"
#include "setup/engine/shortcuts.h"
#include "setup/ui/setup_layout.h"
#include "setup/ui/setup_window.h"
#include "telemetry/setup_identity.h"
#include "tests/setup/setup_machine.h"
#include "tests/support/process_window.h"

#include <tlhelp32.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kest_test {

using kpatch::SetupScreen;

// A visible window of class cls of process pid (0: any process).
inline HWND find_window(DWORD pid, const wchar_t* cls) { return find_process_window(pid, cls, true); }

inline int prop(HWND hwnd, const wchar_t* name) {
    return static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(hwnd, name))) - 1;
}

// Delivers a message and returns once the window has handled it. (A sent message overtakes
// posted ones, so presses are sent one after the other, in order.)
inline void deliver(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_BLOCK, 30000, &result);
}
inline void settle(HWND hwnd) { deliver(hwnd, WM_NULL, 0, 0); }

// The processes whose parent is pid, with their image names.
inline std::vector<std::pair<DWORD, std::wstring>> children_of(DWORD pid) {
    std::vector<std::pair<DWORD, std::wstring>> found;
    kpatch::unique_kernel_handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap || snap.get() == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
        if (entry.th32ParentProcessID == pid) found.emplace_back(entry.th32ProcessID, entry.szExeFile);
    }
    return found;
}

// Suspends (or resumes) every thread of a process.
inline void suspend_process(DWORD pid, bool suspend) {
    kpatch::unique_kernel_handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snap || snap.get() == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{sizeof entry};
    for (BOOL ok = Thread32First(snap.get(), &entry); ok; ok = Thread32Next(snap.get(), &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        kpatch::unique_kernel_handle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (!thread) continue;
        if (suspend)
            SuspendThread(thread.get());
        else
            ResumeThread(thread.get());
    }
}

inline POINT centre(const kpatch::kit::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// The window as a person meets it: found on screen, clicked at layout positions (the tests
// run at 96 DPI, where layout units are pixels).
class SetupWindowDriver {
public:
    explicit SetupWindowDriver(std::vector<std::wstring> args = {}, const std::wstring& exe = setup_exe())
        : child_(exe, args) {
        if (child_.started())
            wait_until([&] { return (hwnd_ = find_window(child_.id(), L"KestSetupWnd")) != nullptr; });
        pid_ = child_.id();
    }
    // A setup window that another program started (the uninstaller's temporary copy).
    struct Adopt {};
    explicit SetupWindowDriver(Adopt) : child_(L"", {}) {
        wait_until([&] { return (hwnd_ = find_window(0, L"KestSetupWnd")) != nullptr; });
        if (hwnd_) GetWindowThreadProcessId(hwnd_, &pid_);
    }
    bool ok() const { return hwnd_ != nullptr; }
    HWND hwnd() const { return hwnd_; }
    DWORD pid() const { return pid_; }
    ChildProcess& process() { return child_; }

    SetupScreen screen() const { return static_cast<SetupScreen>(prop(hwnd_, kpatch::kScreenProperty)); }
    // The status message's text (none when no message is shown); status_number for messages.
    std::optional<kpatch::Text> status() const {
        const int number = status_number();
        if (number == 0) return std::nullopt;
        return static_cast<kpatch::Text>(number);  // -1 (no property) stays a value no text has
    }
    int status_number() const { return prop(hwnd_, kpatch::kStatusProperty); }
    int location() const { return prop(hwnd_, kpatch::kLocationProperty); }
    int boxes() const { return prop(hwnd_, kpatch::kBoxesProperty); }
    // "Open the launcher now" sits below the Done screen's folder line, which wraps as long
    // as the folder's name needs: a person looks for it; the test tries the lines in turn.
    bool untick_open_launcher() {
        for (int y = 190; y < 300 && (boxes() & 4); y += 10) click(POINT{60, y});
        return (boxes() & 4) == 0;
    }
    bool wait_screen(SetupScreen screen, int timeout_ms = 60000) {
        return wait_until([&] { return IsWindow(hwnd_) && this->screen() == screen; }, timeout_ms);
    }

    void click(POINT p) {
        const LPARAM at = MAKELPARAM(p.x, p.y);
        deliver(hwnd_, WM_MOUSEMOVE, 0, at);
        deliver(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, at);
        deliver(hwnd_, WM_LBUTTONUP, 0, at);
    }
    void click(const kpatch::kit::Rect& r) { click(centre(r)); }
    void key(WPARAM vk) {
        deliver(hwnd_, WM_KEYDOWN, vk, 0);
        deliver(hwnd_, WM_KEYUP, vk, 0);
    }

    // The folder field, then the shell's folder picker: the path typed into its name box and
    // confirmed. (Posted: the picker is modal, and the press returns only when it closes.)
    bool choose_folder(const std::wstring& folder) {
        PostMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(300, 100));
        PostMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 100));
        PostMessageW(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(300, 100));
        HWND dialog = nullptr;
        if (!wait_until([&] { return (dialog = find_window(pid_, L"#32770")) != nullptr; })) return false;
        HWND edit = find_name_box(dialog);
        if (!edit) return false;
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        if (!wait_until([&] { return !IsWindow(dialog); })) return false;
        settle(hwnd_);  // handled once the press that opened the picker has returned
        return true;
    }

    void close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
    int wait_exit(DWORD timeout_ms = 30000) { return child_.wait(timeout_ms); }

private:
    static HWND find_name_box(HWND dialog) {
        HWND found = nullptr;
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM lp) -> BOOL {
                wchar_t name[64] = {};
                GetClassNameW(child, name, 64);
                if (_wcsicmp(name, L"Edit") == 0 && IsWindowVisible(child)) {
                    *reinterpret_cast<HWND*>(lp) = child;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }

    ChildProcess child_;
    HWND hwnd_ = nullptr;
    DWORD pid_ = 0;
};

// Also puts back what the window itself leaves: the desktop shortcut and the per-user
// telemetry id that the setup remembers between installs.
class SetupWindowTest : public SetupMachineTest {
protected:
    void SetUp() override {
        SetupMachineTest::SetUp();
        ASSERT_FALSE(file_exists(kpatch::desktop_shortcut_path())) << "a desktop Kest.lnk is left over";
        DWORD size = sizeof id_before_;
        had_id_ = RegGetValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kInstallIdValue, RRF_RT_REG_SZ,
                               nullptr, id_before_, &size) == ERROR_SUCCESS;
    }
    void TearDown() override {
        for (HWND w; (w = find_window(0, L"KestSetupWnd")) != nullptr;) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            AdoptedProcess stray(pid);  // killed when it goes
        }
        DeleteFileW(kpatch::desktop_shortcut_path().c_str());
        if (had_id_) {
            RegSetKeyValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kInstallIdValue, REG_SZ, id_before_,
                            static_cast<DWORD>((wcslen(id_before_) + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kInstallIdValue);
            RegDeleteKeyW(HKEY_CURRENT_USER, kpatch::kInstallIdKey);  // only when nothing else is in it
            RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Kest");
        }
        SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);
        SetupMachineTest::TearDown();
    }
    // An empty folder whose name has spaces and letters beyond ASCII. (Letters of the ANSI
    // code page: Wine's shell link keeps a link's target only in that code page, so a
    // Cyrillic folder's shortcuts could not be matched to it again under Wine; Windows keeps
    // the Unicode path.)
    std::wstring fresh_folder() {
        std::wstring folder = temp / L"Mes Jeux \u00C9t\u00E9 \u00D1and\u00FA";
        CreateDirectoryW(folder.c_str(), nullptr);
        return folder;
    }
    TempDir temp;
    wchar_t id_before_[128] = {};
    bool had_id_ = false;
};

}  // namespace kest_test
