// Rewriting a file the programs own (settings.cfg, a hash cache, an applied list): the
// bytes go to a temporary file beside the target (named for this process and call, so two
// launchers in one folder never share one), are flushed to the disk, and the temporary
// file then replaces the target with write-through. A reader sees the old file or the new
// one, never a partial one, and after a power cut the new file is whole or absent. The old
// file stays whenever anything fails.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kpatch {

// 0 on success, else the Windows error of the step that failed (ERROR_DISK_FULL for a
// short write). No temporary file is left behind.
DWORD replace_file_through_temp(const std::wstring& path, std::string_view bytes);

// Flushes a file written by someone else (a CopyFileW, say) to the disk before it is moved
// into place. 0 on success, else the Windows error.
DWORD flush_to_disk(const std::wstring& path);

inline bool replace_file_contents(const std::wstring& path, std::string_view bytes) {
    return replace_file_through_temp(path, bytes) == 0;
}

}  // namespace kpatch
