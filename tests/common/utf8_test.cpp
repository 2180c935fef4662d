/*
 * Checks the kpatch UTF-8 functions against what Windows produces. windows_utf8 builds the
 * reference bytes with two WideCharToMultiByte calls: the first passes no buffer to get the
 * length, the second fills a string of that length. The first test compares to_utf8 with that
 * reference for every case, including unpaired surrogates, and round-trips only the well-formed
 * cases through from_utf8. The second test feeds append_utf8 the code points at each boundary
 * between the one-, two-, three- and four-byte forms.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// What Windows itself makes of the text.
std::string windows_utf8(std::wstring_view text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    // A zero or negative count (empty input, or a failed call) becomes an empty string rather than
    // a negative size.
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The portable encoder writes what WideCharToMultiByte writes, unpaired surrogates included.
TEST(Utf8, ToUtf8MatchesWindows) {
    struct Case {
        std::wstring text;
        bool well_formed;  // comes back whole from from_utf8
    } cases[] = {
        {L"", true},
        {L"plain.pak", true},
        {L"K\u00e4se \u20ac \u0416 \u4e2d", true},
        {L"\U0001F600 beside a pair", true},
        {std::wstring(L"nul\0inside", 10), true},
        {std::wstring(L"lone high ") + wchar_t(0xD83D), false},
        {std::wstring(1, wchar_t(0xDE00)) + L" lone low first", false},
        {std::wstring(L"reversed ") + wchar_t(0xDE00) + wchar_t(0xD83D) + L".", false},
    };
    for (const Case& c : cases) {
        // The streamed PrintToString shows the portable encoder's bytes, escaped, when the two
        // strings differ.
        EXPECT_EQ(kpatch::to_utf8(c.text), windows_utf8(c.text)) << testing::PrintToString(kpatch::to_utf8(c.text));
        if (c.well_formed) EXPECT_EQ(kpatch::from_utf8(kpatch::to_utf8(c.text)), c.text);
    }
}

TEST(Utf8, AppendWritesEveryLengthAndKeepsASurrogateApart) {
    struct Case {
        char32_t cp;
        const char* bytes;
    } cases[] = {
        {0x41, "A"},           {0x7F, "\x7f"},           {0x80, "\xc2\x80"},         {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"}, {0x10000, "\xf0\x90\x80\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0xD800, "\xed\xa0\x80"},  // not U+FFFD: the hash cache keeps an unpaired surrogate apart
    };
    for (const Case& c : cases) {
        // Starting from "x" checks that append_utf8 adds after existing content instead of
        // replacing it.
        std::string out = "x";
        kpatch::append_utf8(out, c.cp);
        // The cases sit on the limits: 0x7F/0x80, 0x7FF/0x800 and 0xFFFF/0x10000 are each the last
        // value of one length and the first of the next, and 0x10FFFF is the highest code point.
        EXPECT_EQ(out, std::string("x") + c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    }
}

}  // namespace
