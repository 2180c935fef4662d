#include "setup/engine/elevated_install.h"

#include "common/unique_handle.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/com_scope.h"
#include "setup/engine/folder_acl.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/running_guard.h"
#include "setup/engine/shortcuts.h"

#include <windows.h>
#include <shlobj.h>

namespace kpatch {
namespace {

class Install {
public:
    Install(std::wstring dir, bool start_menu) : dir_(normalize_path(dir)), start_menu_(start_menu) {}

    SetupResult run(ProgressCell& progress) {
        progress.set(1);
        if (SetupResult refused = policy()) return refused;
        record();
        progress.set(2);

        if (!rb_.dir_existed) {
            int e = SHCreateDirectoryExW(nullptr, dir_.c_str(), nullptr);
            if (e != ERROR_SUCCESS && e != ERROR_ALREADY_EXISTS) return setup_result(InstallStep::CreateDir, e);
        }
        // A folder that appeared as a link between the checks and now is refused, not granted.
        if (lies_under_reparse_point(dir_)) return fail(InstallStep::Policy, ERROR_BAD_PATHNAME);
        if (DWORD e = grant_users_modify(dir_)) return fail(InstallStep::Acl, e);
        progress.set(3);

        if (DWORD e = extract_launcher(path_join(dir_, kLauncherFile))) return fail(InstallStep::Launcher, e);
        if (DWORD e = write_uninstallers()) return fail(InstallStep::Uninstaller, e);
        if (DWORD e = write_marker(dir_)) return fail(InstallStep::Marker, e);
        progress.set(4);

        if (DWORD e = write_apps_entry(dir_, protected_uninstaller_path())) return fail(InstallStep::Registry, e);
        if (start_menu_) {
            std::wstring lnk = start_menu_shortcut_path();
            if (lnk.empty()) return fail(InstallStep::StartMenu, ERROR_PATH_NOT_FOUND);
            bool existed = is_existing_file(lnk);
            HRESULT hr = make_shortcut(lnk, path_join(dir_, kLauncherFile), dir_);
            if (FAILED(hr)) return fail(InstallStep::StartMenu, static_cast<DWORD>(hr));
            if (!existed) rb_.start_menu_shortcut = lnk;
        }
        progress.set(5);
        return 0;
    }

private:
    SetupResult policy() {
        if (check_location_rules(dir_) != LocationVerdict::Ok) return kResultRefusedLocation;
        // The ACL grant and every write below must land in the folder named, never in the
        // target of a junction or link on the way to it.
        if (lies_under_reparse_point(dir_)) return kResultRefusedLocation;
        std::wstring protected_folder = protected_uninstaller_folder();
        if (path_within(dir_, protected_folder) || path_within(protected_folder, dir_)) return kResultRefusedLocation;
        if (!folder_is_empty(dir_) && !holds_install(dir_)) return kResultForeignFolder;
        if (launcher_running_in(dir_)) return kResultLauncherRunning;
        return 0;
    }

    void record() {
        rb_.dir_existed = is_existing_folder(dir_);
        rb_.launcher_existed = is_existing_file(path_join(dir_, kLauncherFile));
        rb_.uninstaller_existed = is_existing_file(path_join(dir_, kUninstallerFile));
        rb_.marker_existed = is_existing_file(path_join(dir_, kMarkerFile));
        rb_.apps_entry_existed = !registered_location().empty();
        rb_.protected_folder_existed = is_existing_folder(protected_uninstaller_folder());
        rb_.protected_uninstaller_existed = is_existing_file(protected_uninstaller_path());
    }

    // DIR\uninstall.exe, and the copy the Apps entry runs, in a folder only administrators
    // can change.
    DWORD write_uninstallers() {
        std::wstring self = running_file_path();
        if (self.empty()) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
        std::wstring local = path_join(dir_, kUninstallerFile);
        if (!same_path(self, local))
            if (DWORD e = copy_to_new_file(self, local)) return e;
        if (DWORD e = make_protected_folder(protected_uninstaller_folder())) return e;
        std::wstring registered = protected_uninstaller_path();
        if (!same_path(self, registered))
            if (DWORD e = copy_to_new_file(self, registered)) return e;
        return 0;
    }

    SetupResult fail(InstallStep step, DWORD error) {
        rollback();
        return setup_result(step, error);
    }

    void rollback() {
        if (!rb_.start_menu_shortcut.empty()) DeleteFileW(rb_.start_menu_shortcut.c_str());
        if (!rb_.apps_entry_existed) delete_apps_entry();
        if (!rb_.protected_uninstaller_existed) DeleteFileW(protected_uninstaller_path().c_str());
        if (!rb_.protected_folder_existed) RemoveDirectoryW(protected_uninstaller_folder().c_str());
        if (!rb_.marker_existed) DeleteFileW(path_join(dir_, kMarkerFile).c_str());
        if (!rb_.uninstaller_existed) DeleteFileW(path_join(dir_, kUninstallerFile).c_str());
        if (!rb_.launcher_existed) DeleteFileW(path_join(dir_, kLauncherFile).c_str());
        if (!rb_.dir_existed) RemoveDirectoryW(dir_.c_str());
    }

    std::wstring dir_;
    bool start_menu_;
    InstallRollback rb_;
};

}  // namespace

SetupResult elevated_install(const std::wstring& dir, bool start_menu, const std::wstring& progress_name) {
    ComScope com;
    ProgressCell progress(progress_name);
    return Install(dir, start_menu).run(progress);
}

bool start_launcher(const std::wstring& dir) {
    std::wstring exe = path_join(normalize_path(dir), kLauncherFile);
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, normalize_path(dir).c_str(),
                        &si, &pi))
        return false;
    unique_kernel_handle thread(pi.hThread), process(pi.hProcess);
    return true;
}

}  // namespace kpatch
