/*
 * Walks a snapshot of running processes to find one whose image name is guarded and whose full
 * image path lies within a folder. Processes that cannot be opened or queried are passed over.
 */
#include "setup/engine/running_guard.h"

#include "common/unique_handle.h"
#include "setup/engine/install_path.h"

#include <windows.h>
#include <tlhelp32.h>

namespace kpatch {

bool is_guarded_image_name(const std::wstring& name) {
    if (CompareStringOrdinal(name.c_str(), -1, L"kest.exe", -1, TRUE) == CSTR_EQUAL) return true;
    // Only the first 8 characters are compared, so "Launcher_new.exe" matches and "launch.exe"
    // does not.
    return name.size() >= 8 && CompareStringOrdinal(name.c_str(), 8, L"launcher", 8, TRUE) == CSTR_EQUAL;
}

bool launcher_running_in(const std::wstring& dir) {
    unique_file snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));  // INVALID_HANDLE_VALUE on failure
    if (!snapshot) return false;
    DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        // The current process never counts against itself.
        if (entry.th32ProcessID == self || !is_guarded_image_name(entry.szExeFile)) continue;
        unique_kernel_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) continue;
        wchar_t image[520];
        DWORD size = 520;
        if (!QueryFullProcessImageNameW(process.get(), 0, image, &size)) continue;
        // The full path from the process itself is checked, not the snapshot's bare name.
        if (path_within(std::wstring(image, size), dir)) return true;
    }
    return false;
}

}  // namespace kpatch
