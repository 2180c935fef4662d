// UTF-8: the one encoder of code points, and the conversions to and from UTF-16. The encoder
// and to_utf8 are portable (the publishing tool links them); from_utf8 uses Windows' CP_UTF8.
#pragma once

#include <string>
#include <string_view>

namespace kpatch {

// Appends the code point's UTF-8 bytes. A surrogate code point gets its own three bytes, as
// the hash cache's keys keep an unpaired one apart from U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, as WideCharToMultiByte makes it.
std::string to_utf8(std::wstring_view text);

#ifdef _WIN32
std::wstring from_utf8(std::string_view text);
#endif

}  // namespace kpatch
