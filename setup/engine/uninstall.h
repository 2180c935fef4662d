// The elevated uninstall: removes the install folder, the Start-menu shortcut into it, the
// protected uninstaller and the Apps entry, after checking that the folder is the
// registered install and that nothing runs from it.
#pragma once

#include "setup/engine/setup_result.h"

#include <string>

namespace kpatch {

SetupResult elevated_uninstall(const std::wstring& dir, const std::wstring& progress_name);

// Removes dir with everything in it. Never enters a junction or folder link (it removes the
// link itself), and schedules what it cannot delete for the next restart.
void remove_tree(const std::wstring& dir);

// Whether the file name (after the last backslash) marks the temporary uninstaller copy:
// it begins with "KestUninstall-", letter case ignored.
bool is_temporary_uninstaller(const std::wstring& path);

}  // namespace kpatch
