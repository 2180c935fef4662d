#include "setup/engine/elevated_install.h"

#include "common/debug_log.h"
#include "common/scope_exit.h"
#include "common/unique_handle.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/com_scope.h"
#include "setup/engine/folder_acl.h"
#include "setup/engine/folder_handle.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/process_mitigation.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/running_guard.h"
#include "setup/engine/running_image.h"
#include "setup/engine/shortcuts.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace kpatch {
namespace {

// What the setup writes into a folder that already exists: only into an empty one, or into
// one that holds the marker owned by an administrator (an earlier install), never into a
// folder holding anything else, such as another program's launcher.exe.
enum class FolderState { Empty, EarlierInstall, Foreign };

// An earlier install is recognised by its marker alone, and only when an administrator
// made it: a user can put a file of that name into a folder of theirs, but not give it away.
FolderState folder_state(const FolderHandle& dir) {
    std::vector<FolderEntry> entries;
    if (dir.list(entries)) return FolderState::Foreign;
    if (entries.empty()) return FolderState::Empty;
    unique_file marker;
    if (dir.open_file(kMarkerFile, READ_CONTROL | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, kFileIsNotFolder, marker))
        return FolderState::Foreign;
    BY_HANDLE_FILE_INFORMATION info;
    bool is_marker = GetFileInformationByHandle(marker.get(), &info) &&
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                     same_path(final_path_of(marker.get()), path_join(dir.path(), kMarkerFile));
    return is_marker && owner_is_trusted(marker.get()) ? FolderState::EarlierInstall : FolderState::Foreign;
}

class Install {
public:
    Install(std::wstring dir, bool start_menu) : path_(normalize_path(dir)), start_menu_(start_menu) {}

    SetupResult run(ProgressCell& progress) {
        progress.set(1);
        // The running file is opened and proven first: the copies of the uninstaller are
        // read from this handle, whatever is put at the setup's path later.
        if (DWORD e = image_.open()) return setup_result(InstallStep::Uninstaller, e);
        if (SetupResult refused = policy()) return refused;
        record();
        progress.set(2);
        debug_line(L"setup: checks passed");

        if (!dir_.is_open())
            if (SetupResult failed = create_folder()) return failed;
        debug_line(L"setup: folder open");
        // From here on, a failed step undoes what this install made, and only that.
        scope_exit undo([this] { rollback(); });
        if (rb_.dir_existed) {
            if (DWORD e = grant_users_modify(dir_.get(), true)) return setup_result(InstallStep::Acl, e);
            progress.set(3);
            if (SetupResult failed = write_files()) return failed;
        } else {
            // A new folder gets its files before users may write into it.
            if (SetupResult failed = write_files()) return failed;
            if (DWORD e = grant_new_folder()) return setup_result(InstallStep::Acl, e);
            progress.set(3);
        }
        progress.set(4);
        debug_line(L"setup: files written");

        // Everything below names the folder by its path (the Apps entry, the shortcut): the
        // path must still lead to the folder the files went into.
        if (!dir_.still_named_by_path()) return setup_result(InstallStep::Policy, ERROR_BAD_PATHNAME);
        if (DWORD e = write_apps_entry(path_, protected_uninstaller_path())) return setup_result(InstallStep::Registry, e);
        if (start_menu_) {
            std::wstring lnk = start_menu_shortcut_path();
            if (lnk.empty()) return setup_result(InstallStep::StartMenu, ERROR_PATH_NOT_FOUND);
            bool existed = is_existing_file(lnk);
            HRESULT hr = make_shortcut(lnk, path_join(path_, kLauncherFile), path_);
            if (FAILED(hr)) return setup_result(InstallStep::StartMenu, static_cast<DWORD>(hr));
            if (!existed) rb_.start_menu_shortcut = lnk;
        }
        if (!dir_.still_named_by_path()) return setup_result(InstallStep::Policy, ERROR_BAD_PATHNAME);
        undo.release();
        progress.set(5);
        return 0;
    }

private:
    SetupResult policy() {
        if (check_location_rules(path_) != LocationVerdict::Ok) return kResultRefusedLocation;
        std::wstring protected_folder = protected_uninstaller_folder();
        if (path_within(path_, protected_folder) || path_within(protected_folder, path_)) return kResultRefusedLocation;
        if (GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // The folder exists: from here on it is used only through this handle.
            if (DWORD e = dir_.open(path_))
                return e == ERROR_BAD_PATHNAME ? kResultRefusedLocation : setup_result(InstallStep::CreateDir, e);
            if (folder_state(dir_) == FolderState::Foreign) return kResultForeignFolder;
        }
        if (launcher_running_in(path_)) return kResultLauncherRunning;
        return 0;
    }

    void record() {
        rb_.dir_existed = dir_.is_open();
        if (dir_.is_open()) {
            rb_.launcher_existed = folder_holds_file(dir_, kLauncherFile);
            rb_.uninstaller_existed = folder_holds_file(dir_, kUninstallerFile);
            rb_.marker_existed = folder_holds_file(dir_, kMarkerFile);
        }
        rb_.apps_entry_existed = !registered_location().empty();
        rb_.protected_folder_existed = is_existing_folder(protected_uninstaller_folder());
        rb_.protected_uninstaller_existed = is_existing_file(protected_uninstaller_path());
    }

    // The missing parents are made by path; the folder itself is created through its
    // checked parent's handle, so the handle held is the very folder made.
    SetupResult create_folder() {
        std::wstring parent_path = parent_folder(path_);
        if (parent_path.size() == 2 && parent_path[1] == L':') parent_path += L"\\";
        if (GetFileAttributesW(parent_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            int e = SHCreateDirectoryExW(nullptr, parent_path.c_str(), nullptr);
            if (e != ERROR_SUCCESS && e != ERROR_ALREADY_EXISTS) return setup_result(InstallStep::CreateDir, e);
        }
        FolderHandle parent;
        if (DWORD e = parent.open(parent_path, false))
            return setup_result(e == ERROR_BAD_PATHNAME ? InstallStep::Policy : InstallStep::CreateDir, e);
        DWORD e = dir_.create_child(parent, path_.substr(path_.find_last_of(L'\\') + 1));
        if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) {
            // Made by someone else since the checks: use it only if it passes them now.
            e = dir_.open(path_);
            if (!e && folder_state(dir_) == FolderState::Foreign) e = ERROR_DIR_NOT_EMPTY;
            if (e) {
                dir_.close();
                return e == ERROR_BAD_PATHNAME ? kResultRefusedLocation : setup_result(InstallStep::Policy, e);
            }
            rb_.dir_existed = true;
            rb_.launcher_existed = folder_holds_file(dir_, kLauncherFile);
            rb_.uninstaller_existed = folder_holds_file(dir_, kUninstallerFile);
            rb_.marker_existed = folder_holds_file(dir_, kMarkerFile);
            return 0;
        }
        if (e) return setup_result(e == ERROR_BAD_PATHNAME ? InstallStep::Policy : InstallStep::CreateDir, e);
        return 0;
    }

    SetupResult write_files() {
        const void* launcher = nullptr;
        size_t launcher_size = 0;
        DWORD e = launcher_resource(launcher, launcher_size);
        if (!e) e = write_folder_file(dir_, kLauncherFile, launcher, launcher_size, launcher_);
        if (e) return setup_result(InstallStep::Launcher, e);
        if (DWORD u = write_uninstallers()) return setup_result(InstallStep::Uninstaller, u);
        if (DWORD m = write_folder_file(dir_, kMarkerFile, kMarkerBytes, kMarkerSize, marker_))
            return setup_result(InstallStep::Marker, m);
        return 0;
    }

    // DIR\uninstall.exe, and the copy the Apps entry runs, in a folder only administrators
    // can change; both from the running file's handle.
    DWORD write_uninstallers() {
        std::string self;
        if (DWORD e = image_.read_all(self)) return e;
        std::wstring running = module_path();
        if (!same_path(running, path_join(path_, kUninstallerFile)))
            if (DWORD e = write_folder_file(dir_, kUninstallerFile, self.data(), self.size(), uninstaller_)) return e;
        std::wstring folder = protected_uninstaller_folder();
        if (DWORD e = make_protected_folder(folder)) return e;
        if (DWORD e = protected_.open(folder)) return e;
        if (!same_path(running, protected_uninstaller_path()))
            if (DWORD e = write_folder_file(protected_, kUninstallerFile, self.data(), self.size(), protected_copy_))
                return e;
        return 0;
    }

    // The grant on a folder made just now, and on each file written into it before.
    DWORD grant_new_folder() {
        if (DWORD e = grant_users_modify(dir_.get(), true)) return e;
        for (const unique_file* file : {&launcher_, &uninstaller_, &marker_})
            if (*file)
                if (DWORD e = grant_users_modify(file->get(), false)) return e;
        return 0;
    }

    void rollback() {
        if (!rb_.start_menu_shortcut.empty()) DeleteFileW(rb_.start_menu_shortcut.c_str());
        if (!rb_.apps_entry_existed) delete_apps_entry();
        undo(protected_copy_, rb_.protected_uninstaller_existed);
        if (!rb_.protected_folder_existed && protected_.is_open()) delete_by_handle(protected_.get());
        protected_.close();
        undo(marker_, rb_.marker_existed);
        undo(uninstaller_, rb_.uninstaller_existed);
        undo(launcher_, rb_.launcher_existed);
        // Removed only while empty again: the disposition fails on a folder with content.
        if (!rb_.dir_existed && dir_.is_open()) delete_by_handle(dir_.get());
        dir_.close();
    }

    static void undo(unique_file& made, bool existed) {
        if (made && !existed) delete_by_handle(made.get());
        made.reset();
    }

    std::wstring path_;
    bool start_menu_;
    InstallRollback rb_;
    RunningImage image_;
    FolderHandle dir_, protected_;
    unique_file launcher_, uninstaller_, marker_, protected_copy_;
};

}  // namespace

SetupResult elevated_install(const std::wstring& dir, bool start_menu, const std::wstring& progress_name) {
    enable_redirection_guard();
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
