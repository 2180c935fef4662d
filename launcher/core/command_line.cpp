/*
 * Scans the arguments after the program name for a whole, case-insensitive repair switch.
 */
#include "launcher/core/command_line.h"

#include <windows.h>

namespace kpatch {

bool repair_requested(const std::vector<std::wstring>& args) {
    for (size_t i = 1; i < args.size(); ++i)
        if (CompareStringOrdinal(args[i].c_str(), -1, L"--repair", -1, TRUE) == CSTR_EQUAL) return true;
    return false;
}

}  // namespace kpatch
