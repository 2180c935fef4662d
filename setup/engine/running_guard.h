// Whether the launcher or the game runs from a folder: the setup must not replace or remove
// files that a running program holds.
#pragma once

#include <string>

namespace kpatch {

// "kest.exe" (the game), or a name beginning with "launcher" (the launcher and its
// self-update copies); letter case ignored.
bool is_guarded_image_name(const std::wstring& exe_name);

// Any other process with such a name whose image lies within dir. Processes that cannot be
// asked are skipped; a failed snapshot gives false.
bool launcher_running_in(const std::wstring& dir);

}  // namespace kpatch
