// What Settings > Apps starts: a copy of the running file in the temp folder, so that the
// uninstall can remove the file Windows started, and the copy's delete of itself at the end.
#pragma once

#include "setup/engine/setup_result.h"

#include <string>

namespace kpatch {

// The folder to uninstall. The protected uninstaller lies outside the install folder and
// takes it from the Apps entry (which only administrators can write); any other file
// uninstalls the folder it lies in (everything before its last backslash).
std::wstring uninstall_folder_for(const std::wstring& self, const std::wstring& protected_uninstaller,
                                  const std::wstring& registered);
// "COPY" --uninstall-ui "FOLDER"
std::wstring uninstall_copy_command(const std::wstring& copy, const std::wstring& folder);
// The hidden cmd.exe line that waits about two seconds and deletes self.
std::wstring self_delete_command(const std::wstring& system_dir, const std::wstring& self);

// What the uninstall window starts elevated: the protected uninstaller, in a folder only
// administrators can change. Never the running file, which is a copy in the user's temp
// folder: a DLL put beside it, or a file swapped for it, would run as administrator.
std::wstring elevated_uninstaller();

// --elevated-uninstall. Run as the protected uninstaller, the running file cannot be deleted
// with its folder: it is first renamed aside within that administrators-only folder (a
// unique name, so a reinstall before the restart keeps its new uninstaller), goes at the
// next restart, and is put back when the uninstall is refused.
SetupResult run_elevated_uninstall(const std::wstring& dir, const std::wstring& progress_name);

// --uninstall: copies the running file to %TEMP%\KestUninstall-<pid>.exe and starts it.
// 0 when the copy was started, 1 when the temp folder, the copy or the start failed.
int run_uninstall_launcher();

// After the uninstall window closed: when the running file is a temporary copy, starts the
// command that deletes it once this process has ended.
void delete_self_if_temporary();

}  // namespace kpatch
