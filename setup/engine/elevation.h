// Starting an elevated copy of a program ("runas") and waiting for it.
#pragma once

#include "common/unique_handle.h"

#include <string>

namespace kpatch {

struct ElevatedStart {
    unique_kernel_handle process;  // set when the copy started
    unsigned long error = 0;       // the ShellExecuteExW error otherwise; ERROR_CANCELLED: declined
};

// Starts `file` with the "runas" verb and these arguments, hidden, the permission prompt
// owned by `owner`; never shows an error box.
ElevatedStart start_elevated(const std::wstring& file, const std::wstring& arguments, HWND owner);

// Waits for the started copy to end; its exit code, 0xFFFFFFFF when it cannot be read.
unsigned long wait_for_exit(const ElevatedStart& started);

}  // namespace kpatch
