// Install folder paths as the setup compares them: separators and trailing backslashes
// made uniform, letter case ignored. Pure text operations; nothing here touches the disk.
#pragma once

#include <string>
#include <vector>

namespace kpatch {

// "/" becomes "\", repeated backslashes collapse (a leading "\\" of a UNC path stays),
// trailing backslashes go except on a drive root, and "D:" becomes "D:\".
std::wstring normalize_path(const std::wstring& path);
// Both non-empty and equal once normalised, ignoring letter case.
bool same_path(const std::wstring& a, const std::wstring& b);
// path is folder or lies below it (C:\Games2 is not within C:\Games). False if either is empty.
bool path_within(const std::wstring& path, const std::wstring& folder);
// "C:\" for anything on drive C; a UNC or relative path comes back normalised and whole.
std::wstring drive_root(const std::wstring& path);
// "C:" for anything on drive C.
std::wstring drive_label(const std::wstring& path);
// folder + "\" + name, without doubling a trailing backslash of folder.
std::wstring path_join(const std::wstring& folder, const std::wstring& name);
// Everything before the last backslash; empty when there is none.
std::wstring parent_folder(const std::wstring& path);
// The folders from the top down to path itself: C:\a\b gives C:\, C:\a, C:\a\b.
std::vector<std::wstring> path_chain(const std::wstring& path);

}  // namespace kpatch
