/*
 * Strips the launcher's private-use style and step marks from server text and turns control
 * characters into spaces, so a text can sit inside one markup line. make_status_plain applies this
 * to a record's shown fields, and markup_for_log flattens markup into one log line.
 */
#include "launcher/status/status_markup.h"

#include "common/utf8.h"
#include "launcher/status/server_status.h"

namespace kpatch {

bool is_markup_char(wchar_t c) { return (c >= 0xE001 && c <= 0xE005) || (c >= 0xE011 && c <= 0xE013); }

std::wstring plain_server_text(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (is_markup_char(c)) continue;
        // Line feeds count as controls here, so the result never breaks a markup line; DEL (0x7F)
        // is treated like the C0 range.
        out += (c < 0x20 || c == 0x7F) ? L' ' : c;
    }
    return out;
}

std::string plain_server_text_utf8(std::string_view text) {
    std::wstring wide = from_utf8(text);
    if (wide.empty() && !text.empty()) return {};  // not UTF-8: nothing of it is shown
    return to_utf8(plain_server_text(wide));
}

void make_status_plain(ServerStatus& status) {
    status.reason = plain_server_text(status.reason);
    status.phase = plain_server_text(status.phase);
    status.changelog_version = plain_server_text_utf8(status.changelog_version);
}

std::wstring markup_for_log(std::wstring_view markup) {
    std::wstring out;
    for (wchar_t c : markup) {
        if (c == L'\n')
            out += L" | ";
        else if (!is_markup_char(c))
            out += c;
    }
    return out;
}

}  // namespace kpatch
