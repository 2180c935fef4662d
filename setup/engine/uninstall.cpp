#include "setup/engine/uninstall.h"

#include "common/unique_handle.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/com_scope.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/running_guard.h"
#include "setup/engine/shortcuts.h"

#include <windows.h>

namespace kpatch {
namespace {

void delete_at_restart(const std::wstring& path) { MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); }

// The folder is refused when its path runs through a junction or link: a user who can
// write into a parent could otherwise point the registered path at someone else's folder.
bool accepted_install(const std::wstring& dir) {
    return is_existing_file(path_join(dir, kMarkerFile)) && is_existing_file(path_join(dir, kLauncherFile)) &&
           same_path(dir, registered_location()) && check_location_rules(dir, false) == LocationVerdict::Ok &&
           !lies_under_reparse_point(dir);
}

// Whether the open folder is the one its path names, with no link anywhere on the way.
bool handle_is_path(HANDLE handle, const std::wstring& path) {
    wchar_t buffer[1024];
    DWORD n = GetFinalPathNameByHandleW(handle, buffer, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= 1024) return false;
    std::wstring final_path(buffer, n);
    if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        final_path = L"\\\\" + final_path.substr(8);
    else if (final_path.rfind(L"\\\\?\\", 0) == 0)
        final_path = final_path.substr(4);
    return same_path(final_path, path);
}

}  // namespace

bool is_temporary_uninstaller(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return name.size() >= 14 && CompareStringOrdinal(name.c_str(), 14, L"KestUninstall-", 14, TRUE) == CSTR_EQUAL;
}

void remove_tree(const std::wstring& dir) {
    {
        // Held open, not following a link and without delete sharing, while its content
        // goes: the folder checked here cannot be renamed or swapped for a junction while
        // the paths below it are used.
        unique_file held(CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        DWORD named = GetFileAttributesW(dir.c_str());
        bool real_folder = named != INVALID_FILE_ATTRIBUTES && !(named & FILE_ATTRIBUTE_REPARSE_POINT) && held &&
                           GetFileInformationByHandle(held.get(), &info) &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && handle_is_path(held.get(), dir);
        if (real_folder) {
            WIN32_FIND_DATAW data;
            unique_find find(FindFirstFileExW(path_join(dir, L"*").c_str(), FindExInfoBasic, &data,
                                              FindExSearchNameMatch, nullptr, 0));
            if (find) {
                do {
                    std::wstring name = data.cFileName;
                    if (name == L"." || name == L"..") continue;
                    std::wstring path = path_join(dir, name);
                    DWORD a = data.dwFileAttributes;
                    bool link = a & FILE_ATTRIBUTE_REPARSE_POINT;
                    if ((a & FILE_ATTRIBUTE_READONLY) && !link) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !link) {
                        remove_tree(path);
                        continue;
                    }
                    BOOL removed =
                        (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
                    if (!removed) delete_at_restart(path);
                } while (FindNextFileW(find.get(), &data));
            }
        }
    }
    // A folder that turned out to be a link is removed as a link: RemoveDirectoryW never
    // touches a junction's target.
    if (!RemoveDirectoryW(dir.c_str())) delete_at_restart(dir);
}

SetupResult elevated_uninstall(const std::wstring& raw_dir, const std::wstring& progress_name) {
    ComScope com;
    ProgressCell progress(progress_name);
    std::wstring dir = normalize_path(raw_dir);
    progress.set(1);
    if (!accepted_install(dir)) return kResultNotTheInstall;
    if (launcher_running_in(dir)) return kResultUninstallRunning;

    progress.set(2);
    remove_tree(dir);
    std::wstring protected_folder = protected_uninstaller_folder();
    if (is_existing_folder(protected_folder)) remove_tree(protected_folder);

    progress.set(3);
    std::wstring lnk = start_menu_shortcut_path();
    if (!lnk.empty()) delete_shortcut_if_within(lnk, dir);

    progress.set(4);
    delete_apps_entry();
    // The temporary copy deletes itself when its window closes; this is the fallback. Any
    // other file (the protected uninstaller run elevated by hand, a developer's build) is
    // never scheduled for deletion.
    std::wstring self = running_file_path();
    if (is_temporary_uninstaller(self)) delete_at_restart(self);
    progress.set(5);
    return 0;
}

}  // namespace kpatch
