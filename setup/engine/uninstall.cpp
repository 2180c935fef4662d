#include "setup/engine/uninstall.h"

#include "common/debug_log.h"
#include "common/unique_handle.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/com_scope.h"
#include "setup/engine/folder_handle.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/process_mitigation.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/running_guard.h"
#include "setup/engine/shortcuts.h"

#include <windows.h>

namespace kpatch {
namespace {

// Only for files in folders no standard user can write to: the Session Manager deletes by
// path, as SYSTEM, at the next start, and a link made meanwhile would choose what it deletes.
void delete_at_restart(const std::wstring& path) { MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); }

// The folder is the registered install: the location rules pass (they refuse a path that
// runs through a junction or link), it opens as itself, and it holds the marker and the
// launcher as files.
bool accepted_install(const std::wstring& dir, FolderHandle& folder) {
    if (!same_path(dir, registered_location()) || check_location_rules(dir, false) != LocationVerdict::Ok) return false;
    if (folder.open(dir)) return false;
    return folder_holds_file(folder, kMarkerFile) && folder_holds_file(folder, kLauncherFile);
}

// Opens the entry itself (a link as a link), and only when it is still the one listed.
unsigned long open_listed(const FolderHandle& folder, const FolderEntry& entry, unique_file& out) {
    bool link = entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    unsigned long options = link ? 0 : kFileIsNotFolder;
    if (unsigned long e =
            folder.open_file(entry.name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, options, out))
        return e;
    FileId id;
    // Where a link at that name was followed (Wine opens a symbolic link's target), the
    // handle names another place: deleting through it would delete that place.
    if (!file_id_of(out.get(), id) || !(id == entry.id) ||
        !same_path(final_path_of(out.get()), path_join(folder.path(), entry.name))) {
        out.reset();
        return ERROR_BAD_PATHNAME;
    }
    return 0;
}

void clear_read_only(HANDLE handle, unsigned long attributes) {
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) ? (attributes & ~FILE_ATTRIBUTE_READONLY)
                                                                     : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

void remove_content(FolderHandle& folder, std::vector<std::wstring>& left) {
    std::vector<FolderEntry> entries;
    if (folder.list(entries)) {
        left.push_back(folder.path());
        return;
    }
    for (const FolderEntry& entry : entries) {
        std::wstring path = path_join(folder.path(), entry.name);
        bool link = entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
            FolderHandle sub;
            if (sub.open_child(folder, entry)) {
                left.push_back(path);
                continue;
            }
            clear_read_only(sub.get(), entry.attributes);
            remove_content(sub, left);
            continue;
        }
        unique_file file;
        if (open_listed(folder, entry, file)) {
            left.push_back(path);
            continue;
        }
        clear_read_only(file.get(), entry.attributes);
        if (delete_by_handle(file.get())) left.push_back(path);
    }
    // Each entry went when its handle closed; the folder goes now if it is empty.
    if (delete_by_handle(folder.get())) left.push_back(folder.path());
    folder.close();
}

}  // namespace

bool is_temporary_uninstaller(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return name.size() >= 14 && CompareStringOrdinal(name.c_str(), 14, L"KestUninstall-", 14, TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> remove_tree(FolderHandle& folder) {
    std::vector<std::wstring> left;
    if (folder.is_open()) remove_content(folder, left);
    return left;
}

std::vector<std::wstring> remove_tree(const std::wstring& dir) {
    FolderHandle folder;
    if (folder.open(dir)) return {normalize_path(dir)};
    return remove_tree(folder);
}

SetupResult elevated_uninstall(const std::wstring& raw_dir, const std::wstring& progress_name) {
    enable_redirection_guard();
    ComScope com;
    ProgressCell progress(progress_name);
    std::wstring dir = normalize_path(raw_dir);
    progress.set(1);
    FolderHandle folder;
    if (!accepted_install(dir, folder)) return kResultNotTheInstall;
    if (launcher_running_in(dir)) return kResultUninstallRunning;

    progress.set(2);
    debug_line(L"setup: checks passed");
    std::vector<std::wstring> left = remove_tree(folder);
    for (const auto& path : left) debug_line(L"setup: left in place: " + path);
    // Only administrators can write into the protected folder: what stays there may wait
    // for the restart.
    std::wstring protected_folder = protected_uninstaller_folder();
    if (is_existing_folder(protected_folder))
        for (const auto& path : remove_tree(protected_folder)) delete_at_restart(path);

    progress.set(3);
    std::wstring lnk = start_menu_shortcut_path();
    if (!lnk.empty()) delete_shortcut_if_within(lnk, dir);

    progress.set(4);
    delete_apps_entry();
    // The temporary copy deletes itself when its window closes; this is the fallback. Any
    // other file (the protected uninstaller run elevated by hand, a developer's build) is
    // never scheduled for deletion.
    std::wstring self = module_path();
    if (is_temporary_uninstaller(self)) delete_at_restart(self);
    progress.set(5);
    return left.empty() ? 0 : kResultFilesLeft;
}

}  // namespace kpatch
