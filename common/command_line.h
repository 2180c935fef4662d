// A Windows command line split into its arguments and an argument quoted for one.
#pragma once

#include <string>
#include <vector>

namespace kpatch {

// The arguments of a command line split by the Windows rules (CommandLineToArgvW), the
// program name first.
std::vector<std::wstring> split_command_line(const wchar_t* command_line);

// An argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_command_argument(const std::wstring& arg);

}  // namespace kpatch
