#include "common/name_case.h"

#include <windows.h>

namespace kpatch {

std::wstring name_case_key(std::wstring_view name) {
    if (name.empty()) return {};
    std::wstring out(name.size(), L'\0');
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                          out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    if (n <= 0) {
        // Cannot happen for a valid length; fall back to ASCII so a key always exists.
        out.assign(name);
        for (wchar_t& c : out)
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        return out;
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace kpatch
