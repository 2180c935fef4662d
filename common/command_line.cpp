/*
 * Splits a command line with CommandLineToArgvW into owned strings, and quotes a single argument
 * so that splitting it gives it back unchanged.
 */
#include "common/command_line.h"

#include "common/unique_handle.h"

#include <windows.h>
#include <shellapi.h>

namespace kpatch {

std::vector<std::wstring> split_command_line(const wchar_t* command_line) {
    std::vector<std::wstring> out;
    int count = 0;
    // The argument array is freed with LocalFree through the handle; a failed split gives an empty
    // vector.
    unique_handle<LocalMemoryTraits<LPWSTR*>> argv(CommandLineToArgvW(command_line, &count));
    if (!argv) return out;
    for (int i = 0; i < count; ++i) out.emplace_back(argv.get()[i]);
    return out;
}

std::wstring quote_command_argument(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled plus one to escape it, and trailing ones are
        // doubled before the closing quote: `a\` becomes `"a\\"`.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace kpatch
