/*
 * Runs the uninstall in three processes. `run_uninstall_launcher` copies the running file to the
 * temp folder under a `KestUninstall-<pid>.exe` name and starts the copy with `--uninstall-ui` and
 * the folder chosen by `uninstall_folder_for`. The elevated step then runs from the protected
 * uninstaller: `run_elevated_uninstall` renames that file aside and calls `elevated_uninstall`.
 * After the window closes, `delete_self_if_temporary` starts a hidden `cmd.exe` that deletes the
 * copy. The shared name prefix is what `is_temporary_uninstaller` tests, so both this cleanup and
 * the restart fallback in `elevated_uninstall` recognise the copy.
 */
#include "setup/engine/uninstall_launcher.h"

#include "common/unique_handle.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/setup_command.h"
#include "setup/engine/uninstall.h"

#include <windows.h>

#include <cwchar>

namespace kpatch {

std::wstring uninstall_folder_for(const std::wstring& self, const std::wstring& protected_uninstaller,
                                  const std::wstring& registered) {
    if (same_path(self, protected_uninstaller)) return registered;
    return parent_folder(self);
}

std::wstring uninstall_copy_command(const std::wstring& copy, const std::wstring& folder) {
    return quote_command_argument(copy) + L" --uninstall-ui " + quote_command_argument(folder);
}

std::wstring self_delete_command(const std::wstring& system_dir, const std::wstring& self) {
    // `ping` gives the delay that lets this process end before `del` runs. `&` runs `del` whatever
    // `ping` returns, and `/f` deletes the copy even when it is read-only.
    return L"\"" + system_dir + L"\\cmd.exe\" /c ping -n 3 127.0.0.1 >nul & del /f /q \"" + self + L"\"";
}

std::wstring elevated_uninstaller() { return protected_uninstaller_path(); }

SetupResult run_elevated_uninstall(const std::wstring& dir, const std::wstring& progress_name) {
    const std::wstring self = module_path();
    const std::wstring registered = protected_uninstaller_path();
    std::wstring aside;
    // A running image can be renamed but not deleted. Moving it aside frees the registered name,
    // and `elevated_uninstall` then schedules the leftover for the restart.
    if (!self.empty() && same_path(self, registered)) {
        wchar_t name[64];
        // The process ID makes the name unique; pid 4120 gives `uninstall-4120.old`. When the move
        // fails, `aside` is cleared so nothing is moved back later.
        std::swprintf(name, 64, L"uninstall-%lu.old", GetCurrentProcessId());
        aside = path_join(protected_uninstaller_folder(), name);
        if (!MoveFileExW(self.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) aside.clear();
    }
    SetupResult result = elevated_uninstall(dir, progress_name);
    // Any nonzero result, `kResultFilesLeft` included, moves the file back. Flags 0 make the move
    // fail when a file already holds the registered name.
    if (!aside.empty() && result != 0) MoveFileExW(aside.c_str(), registered.c_str(), 0);
    return result;
}

int run_uninstall_launcher() {
    std::wstring self = module_path();
    if (self.empty()) return 1;
    std::wstring folder = uninstall_folder_for(self, protected_uninstaller_path(), registered_location());
    wchar_t temp[MAX_PATH + 1];
    // `GetTempPathW` returns the required size when the buffer is too small, so `n > MAX_PATH`
    // means the path did not fit. The returned path ends in a backslash, so the name is appended
    // directly.
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return 1;
    wchar_t name[64];
    // This prefix is the one `is_temporary_uninstaller` matches.
    std::swprintf(name, 64, L"KestUninstall-%lu.exe", GetCurrentProcessId());
    std::wstring copy = std::wstring(temp) + name;
    if (!CopyFileW(self.c_str(), copy.c_str(), FALSE)) return 1;
    std::wstring command = uninstall_copy_command(copy, folder);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // The working folder is the temp folder, not the folder being removed. `command.data()`
    // supplies the writable buffer that `CreateProcessW` requires.
    if (!CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, temp, &si, &pi)) return 1;
    // The handles are closed at once; the launcher does not wait for the copy.
    unique_kernel_handle thread(pi.hThread), process(pi.hProcess);
    return 0;
}

void delete_self_if_temporary() {
    std::wstring self = module_path();
    if (!is_temporary_uninstaller(self)) return;
    wchar_t system_dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    // `n >= MAX_PATH` means the buffer was too small for the path.
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring command = self_delete_command(system_dir, self);
    STARTUPINFOW si{sizeof si};
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr,
                        system_dir, &si, &pi))
        return;
    unique_kernel_handle thread(pi.hThread), process(pi.hProcess);
}

}  // namespace kpatch
