#include "common/system_dll.h"

#include <delayimp.h>

namespace kpatch {
namespace {

// The delay-load helper asks this hook before it loads a DLL; returning a module makes it
// skip its own LoadLibraryA, so a delay-loaded DLL comes from System32 even if the search
// path was never restricted.
FARPROC WINAPI load_delayed_from_system32(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    wchar_t name[64];
    int n = MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, name, 64);
    if (n <= 0) return nullptr;
    return reinterpret_cast<FARPROC>(load_system_dll(name));
}

}  // namespace

bool restrict_dll_search() { return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE; }

HMODULE load_system_dll(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace kpatch

// Defined in the object that every program's entry calls into (restrict_dll_search), so the
// linker takes this definition over the C runtime's empty one.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = kpatch::load_delayed_from_system32;
}
