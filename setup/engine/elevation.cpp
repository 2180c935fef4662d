/*
 * Starts a program elevated through ShellExecuteExW's "runas" verb, keeping either its process
 * handle or the error, and waits on that handle for its exit code.
 */
#include "setup/engine/elevation.h"

#include <shellapi.h>

namespace kpatch {

ElevatedStart start_elevated(const std::wstring& file, const std::wstring& arguments, HWND owner) {
    ElevatedStart started;
    SHELLEXECUTEINFOW info{sizeof info};
    // NOCLOSEPROCESS makes hProcess available; NO_UI suppresses error boxes.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.hwnd = owner;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = SW_HIDE;
    const bool ok = ShellExecuteExW(&info) != FALSE;
    const DWORD error = ok ? 0 : GetLastError();
    started.process.reset(ok ? info.hProcess : nullptr);
    // A success without a process handle still yields a non-zero error, so error is set whenever
    // process is empty.
    if (!started.process) started.error = error != 0 ? error : ERROR_INVALID_HANDLE;
    return started;
}

unsigned long wait_for_exit(const ElevatedStart& started) {
    DWORD code = 0;
    if (!started.process || WaitForSingleObject(started.process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(started.process.get(), &code))
        return 0xFFFFFFFF;
    return code;
}

}  // namespace kpatch
