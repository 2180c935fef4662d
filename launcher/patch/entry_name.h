// What a signed index may name. The signature proves who published an index, not that
// every name in it is one Windows can hold or one the launcher does not own itself; an
// entry that fails here is skipped like any malformed line.
#pragma once

#include <string_view>

namespace kpatch {

enum class EntryNameProblem {
    None,
    DeviceName,          // CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension
    TrailingDotOrSpace,  // a component ending in "." or " " (Windows drops them)
    ControlCharacter,    // below U+0020
    Reserved,            // settings.cfg, launcher.hashcache, launcher.resume or .index.txt at the root
    WorkFile,            // ends in ".part" or ".tmp": names of the launcher's own temporaries
};

// The first problem of an entry path that already passed is_safe_relative_path.
// "." and ".." components are left to that check.
EntryNameProblem entry_name_problem(std::wstring_view path);

// A short English reason for the developers' debug line.
const wchar_t* describe(EntryNameProblem problem);

// Whether the component (no separators) is a device name, in any letter case, with or
// without an extension ("nul.txt" opens the NUL device on Windows).
bool is_device_name(std::wstring_view component);

}  // namespace kpatch
