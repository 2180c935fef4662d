// The status text's markup: lines separated by LF, private-use characters that switch the
// style of the rest of the line, and marks that make a line a step of the maintenance.
// Texts from the server are data: plain_server_text takes every mark and line break out.
#pragma once

#include <string>
#include <string_view>

namespace kpatch {

struct ServerStatus;

inline constexpr wchar_t kStyleHeadline = 0xE001;  // style 1; every line starts in it
inline constexpr wchar_t kStyleSecondary = 0xE002;
inline constexpr wchar_t kStyleSchedule = 0xE003;
inline constexpr wchar_t kStyleTitle = 0xE004;
inline constexpr wchar_t kStyleMuted = 0xE005;
inline constexpr wchar_t kStepDone = 0xE011;
inline constexpr wchar_t kStepCurrent = 0xE012;
inline constexpr wchar_t kStepToCome = 0xE013;

// Style k (1..5) as its mark.
inline wchar_t style_mark(int k) { return static_cast<wchar_t>(kStyleHeadline + (k - 1)); }

bool is_markup_char(wchar_t c);

// The text with every style and step mark removed and every control character (line
// feeds included) turned into a space, so it can stand inside one line of markup.
std::wstring plain_server_text(std::wstring_view text);
std::string plain_server_text_utf8(std::string_view text);

// The same for every text of a status record that the window shows: reason, phase and
// changelog_version (the raw document is kept as it came).
void make_status_plain(ServerStatus& status);

// The markup as plain lines, for logs: marks dropped, lines joined with " | ".
std::wstring markup_for_log(std::wstring_view markup);

}  // namespace kpatch
