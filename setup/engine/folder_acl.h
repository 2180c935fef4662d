// Access rules the elevated setup puts on folders.
#pragma once

#include <windows.h>

#include <string>

namespace kpatch {

// The "Modify" set without delete-child or permission/owner changes.
inline constexpr unsigned long kUsersModifyMask = 0x1301BF;

// Adds one explicit, inherited entry granting BUILTIN\Users kUsersModifyMask to the folder's
// DACL, so the unelevated launcher can update the game. 0 or the first failing call's error.
unsigned long grant_users_modify(const std::wstring& folder);
// The same through an open handle (READ_CONTROL and WRITE_DAC access). For a file the entry
// is not inherited.
unsigned long grant_users_modify(HANDLE object, bool folder);

// Whether the open file's owner is Administrators, SYSTEM or the account this process runs
// as: a file no other local user can have made.
bool owner_is_trusted(HANDLE file);

// Creates the folder when missing and gives it an owner of Administrators and a protected
// DACL (nothing inherited): SYSTEM and Administrators full control, Users read and execute.
// Non-administrators can then neither write into it nor rename or replace it.
unsigned long make_protected_folder(const std::wstring& folder);

}  // namespace kpatch
