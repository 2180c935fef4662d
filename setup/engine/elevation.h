// Starting the elevated copy of the running KestSetup ("runas") and waiting for it.
#pragma once

#include "common/unique_handle.h"

#include <string>

namespace kpatch {

struct ElevatedStart {
    unique_kernel_handle process;  // set when the copy started
    unsigned long error = 0;       // the ShellExecuteExW error otherwise; ERROR_CANCELLED: declined
};

// Starts the running file with the "runas" verb and these arguments; never shows an error box.
ElevatedStart start_elevated(const std::wstring& arguments);

// The copy's exit code; the process must have ended (waited for by the caller).
unsigned long elevated_exit_code(const ElevatedStart& started);

}  // namespace kpatch
