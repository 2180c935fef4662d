// The elevated uninstall: removes the install folder, the Start-menu shortcut into it, the
// protected uninstaller and the Apps entry, after checking that the folder is the
// registered install and that nothing runs from it.
#pragma once

#include "setup/engine/setup_result.h"

#include <string>
#include <vector>

namespace kpatch {

class FolderHandle;

SetupResult elevated_uninstall(const std::wstring& dir, const std::wstring& progress_name);

// Removes the open folder with everything in it, through handles only: each entry is
// opened relative to its folder (never following a link at its name), checked against the
// file ID it was listed with and deleted by handle. A junction or folder link is removed as
// a link, its target never entered. Returns the paths of what could not be removed (in use,
// or not what was listed); nothing is scheduled for a restart.
std::vector<std::wstring> remove_tree(FolderHandle& folder);
// The same for a path; a path that does not open as a real folder of that name (a link)
// is left alone and returned.
std::vector<std::wstring> remove_tree(const std::wstring& dir);

// Whether the file name (after the last backslash) marks the temporary uninstaller copy:
// it begins with "KestUninstall-", letter case ignored.
bool is_temporary_uninstaller(const std::wstring& path);

}  // namespace kpatch
