/*
 * Percent-escapes a path byte by byte over its UTF-8 form. It keeps letters, digits and path
 * marks, and with Keep also '%', '?' and '#'.
 */
#include "common/url_path.h"

#include "common/utf8.h"

namespace kpatch {

std::wstring escape_url_path(std::wstring_view text, PercentSigns percent_signs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kMarks = "-._~/!$&'()*+,;=:@";
    std::wstring out;
    for (unsigned char c : to_utf8(text)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           kMarks.find(static_cast<char>(c)) != std::string_view::npos ||
                           (percent_signs == PercentSigns::Keep && (c == '%' || c == '?' || c == '#'));
        if (plain) {
            out += static_cast<wchar_t>(c);
            continue;
        }
        out += L'%';
        // For example, a space (0x20) becomes %20 and 'é' (C3 A9) becomes %C3%A9.
        out += static_cast<wchar_t>(kHex[c >> 4]);
        out += static_cast<wchar_t>(kHex[c & 15]);
    }
    return out;
}

}  // namespace kpatch
