// Where both programs load Windows DLLs from: System32, never the program's own folder or
// the current directory, which a standard user may be able to write (Downloads, a shared
// game folder). Only Known DLLs are in the import tables; every other Windows DLL is
// delay-loaded or loaded here by name from System32.
#pragma once

#include <windows.h>

namespace kpatch {

// The first statement of each program's entry: from here on every load by bare name
// (ours, the delay-load helper's, and those Windows makes on the program's behalf) looks in
// System32 only. False where Windows lacks the call; the delay-load hook below still holds.
bool restrict_dll_search();

// The DLL of this name from System32; nullptr (GetLastError set) when it is not there.
HMODULE load_system_dll(const wchar_t* name);

// A typed export of a loaded DLL; nullptr when the module or the export is missing.
template <class Fn>
Fn dll_function(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace kpatch
