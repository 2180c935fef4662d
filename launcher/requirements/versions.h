// Version texts of DLLs: comparing "14.40.33810.0"-style texts, and reading a file's version
// resource.
#pragma once

#include <string>
#include <string_view>

namespace kpatch {

// -1, 0 or 1. A leading "v"/"V" is skipped on each side; up to four decimal parts separated
// by "." are compared; missing parts count as 0. Pure.
int compare_versions(std::string_view a, std::string_view b);

// "%u.%u.%u.%u" from the file's version resource (dwFileVersionMS/LS); empty when the file
// has none or cannot be read.
std::string file_version(const std::wstring& path);

// Whether a lower-case DLL name belongs to the Visual C++ Runtime: it begins with
// "vcruntime140", "msvcp140", "concrt140", "vccorlib140" or "vcomp140". Pure.
bool is_vc_runtime_dll(std::string_view lower_name);

}  // namespace kpatch
