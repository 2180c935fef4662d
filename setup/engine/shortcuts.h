// Kest.lnk in the common Start-menu Programs folder and on the user's desktop, written and
// read through the shell's link object. COM must be initialised on the calling thread.
#pragma once

#include <string>

namespace kpatch {

inline constexpr wchar_t kShortcutFile[] = L"Kest.lnk";

// Target, working folder and icon (index 0) as given, description "Kest", no arguments;
// an existing file of that name is overwritten.
long make_shortcut(const std::wstring& lnk, const std::wstring& target, const std::wstring& work_dir);
// Deletes lnk only when it loads and its target lies within dir.
void delete_shortcut_if_within(const std::wstring& lnk, const std::wstring& dir);

// Empty when the shell does not give the folder.
std::wstring start_menu_shortcut_path();  // common Programs folder, for all users
std::wstring desktop_shortcut_path();     // the current user's desktop

bool make_desktop_shortcut(const std::wstring& dir);
void delete_desktop_shortcut(const std::wstring& dir);

}  // namespace kpatch
