// The launcher replacing itself with the verified "<name>.update" entry of the V1 index.
#pragma once

#include "common/process_paths.h"
#include "launcher/patch/update_index.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kpatch {

inline constexpr wchar_t kSelfUpdatedVariable[] = L"KEST_LAUNCHER_SELF_UPDATED";

enum SelfUpdateResult : std::int32_t { SelfUpdateNothing = 0, SelfUpdateInstalled = 1, SelfUpdateFailed = 2,
                                      // the running launcher is signed and the update is not from its publisher
                                      // (a failure of its own: the running launcher stays)
                                      SelfUpdateRefused = 3 };

// "launcher.exe" -> "launcher.update"; a name without ".exe" gets ".update" appended.
std::wstring update_entry_name(const std::wstring& own_file_name);

// Swaps the running launcher (launcher_path) for root\<update entry> when they differ:
// the running file goes to ".old", the verified copy comes in through ".new", and every
// failure after the rename puts ".old" back. A signed running launcher is replaced only by a
// launcher signed by the same publisher (SelfUpdateRefused; win_error then holds the update's
// WinVerifyTrust result, 0 when it verified but names another publisher).
SelfUpdateResult self_update(const std::wstring& root, const std::wstring& launcher_path,
                             const std::vector<PatchEntry>& index, std::wstring* error, DWORD* win_error = nullptr);

// Undoes a swap that failed after the running file went to old: fresh is deleted, whatever
// stands at launcher is removed, and old moves back. Used when the move of fresh fails
// (nothing stands at launcher) and when the moved file fails its check.
void restore_previous_launcher(const std::wstring& launcher, const std::wstring& fresh, const std::wstring& old);

// Deletes "<launcher path>.old" left by a swap (retrying while the old process ends).
void remove_old_launcher();
void remove_old_launcher(const std::wstring& launcher_path);

}  // namespace kpatch
