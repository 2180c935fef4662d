// The running process's own paths: its program file and its current directory.
#pragma once

#include <string>

namespace kpatch {

// The full path of the running program (GetModuleFileNameW), however long; empty when
// Windows cannot say.
std::wstring module_path();

// The current directory, however long; empty when Windows cannot say.
std::wstring current_directory();

}  // namespace kpatch
