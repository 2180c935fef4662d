// Process entry of launcher.exe.
#include "common/process_paths.h"
#include "common/system_dll.h"
#include "launcher/core/patch_process.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    kpatch::restrict_dll_search();
    // Run in the launcher's own folder, whatever the shortcut's working directory was:
    // settings.cfg, the game files and the caches lie beside it.
    std::wstring folder = kpatch::module_path();
    if (size_t slash = folder.rfind(L'\\'); slash != std::wstring::npos) {
        // A drive root keeps its backslash: "C:" alone would name the drive's current folder.
        bool drive_root = slash == 2 && folder[1] == L':';
        folder.resize(drive_root ? slash + 1 : slash);
        SetCurrentDirectoryW(folder.c_str());
    }
    return kpatch::patch_process() ? 0 : 1;
}
