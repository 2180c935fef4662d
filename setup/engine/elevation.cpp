#include "setup/engine/elevation.h"

#include "setup/engine/install_files.h"

#include <windows.h>
#include <shellapi.h>

namespace kpatch {

ElevatedStart start_elevated(const std::wstring& arguments) {
    ElevatedStart started;
    std::wstring self = module_path();
    SHELLEXECUTEINFOW info{sizeof info};
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = self.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        started.error = GetLastError();
        return started;
    }
    started.process.reset(info.hProcess);
    if (!started.process) started.error = ERROR_INVALID_HANDLE;
    return started;
}

unsigned long elevated_exit_code(const ElevatedStart& started) {
    DWORD code = 0;
    if (!started.process || !GetExitCodeProcess(started.process.get(), &code)) return 0xFFFFFFFF;
    return code;
}

}  // namespace kpatch
