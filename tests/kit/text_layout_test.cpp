#include "kit/text_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace kpatch::kit;

// Every character is 10 pixels wide, the ellipsis included.
int fixed(std::wstring_view t) { return static_cast<int>(t.size()) * 10; }

TEST(KitTextLayout, EllipsizeShortensToFit) {
    EXPECT_EQ(ellipsize_text(fixed, L"abcd", 40, false), L"abcd");
    EXPECT_EQ(ellipsize_text(fixed, L"abcd", 50, true), L"abcd\u2026") << "forced, even when it fits";
    EXPECT_EQ(ellipsize_text(fixed, L"abcd", 40, true), L"abc\u2026") << "forced, and the ellipsis must fit too";
    EXPECT_EQ(ellipsize_text(fixed, L"abcdef", 40, false), L"abc\u2026");
    EXPECT_EQ(ellipsize_text(fixed, L"ab cdef", 40, false), L"ab\u2026") << "trailing spaces go";
    EXPECT_EQ(ellipsize_text(fixed, L"abcdef", 15, false), L"\u2026") << "not even one character fits";
    EXPECT_EQ(ellipsize_text(fixed, L"", 40, true), L"\u2026");
    EXPECT_EQ(ellipsize_text(fixed, L"abc", 0, false), L"\u2026");
}

TEST(KitTextLayout, WrapBreaksAtLineFeedsSpacesAndInsideLongWords) {
    using Lines = std::vector<std::wstring>;
    EXPECT_EQ(wrap_text(fixed, L"a\n\nb", 100), (Lines{L"a", L"", L"b"}));
    EXPECT_EQ(wrap_text(fixed, L"one two three four", 100), (Lines{L"one two", L"three four"}));
    EXPECT_EQ(wrap_text(fixed, L"ends\n", 100), (Lines{L"ends", L""}));
    EXPECT_EQ(wrap_text(fixed, L"", 100), (Lines{L""}));
    EXPECT_EQ(wrap_text(fixed, L"ab abcdefghijk cd", 40), (Lines{L"ab", L"abcd", L"efgh", L"ijk", L"cd"}));
    EXPECT_EQ(wrap_text(fixed, L"x  y", 100), (Lines{L"x y"})) << "runs of spaces separate words once";
    // A limit narrower than one character still gives one character per line and no empty lines.
    EXPECT_EQ(wrap_text(fixed, L"abc d", 5), (Lines{L"a", L"b", L"c", L"d"}));
    for (const std::wstring& line : wrap_text(fixed, L"Downloading the patch archive for version twelve", 70)) {
        EXPECT_LE(fixed(line), 70) << std::string(line.begin(), line.end());
    }
}

// A measure that counts its calls and the characters it was given, with proportional widths
// (narrow i and l, wide m and w) so that fitting cannot lean on a fixed advance.
struct CountingMeasure {
    int calls = 0;
    std::size_t characters = 0;
    int operator()(std::wstring_view t) {
        if (++calls > 1000) return 0;  // a runaway search ends here, and the count shows it
        characters += t.size();
        int w = 0;
        for (wchar_t c : t) w += c == L'i' || c == L'l' ? 3 : c == L'm' || c == L'w' ? 11 : c == L' ' ? 4 : 7;
        return w;
    }
};

// What shortening did when it dropped one character at a time: the reference for the result.
std::wstring ellipsize_one_by_one(const MeasureFn& measure, std::wstring text, int max_width) {
    while (!text.empty() && measure(text + L"\u2026") > max_width) text.pop_back();
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text + L"\u2026";
}

TEST(KitTextLayout, FittingFindsTheSameLongestPrefixAsDroppingOneCharacterAtATime) {
    MeasureFn m = [](std::wstring_view t) { return CountingMeasure{}(t); };
    const std::wstring texts[] = {L"mmmm iiii wwww llll abc", L"Maintenance on Tuesday 14:00 - 16:00 for patch 2.4",
                                  L"i", L"mw", L"   leading spaces and trailing    ", std::wstring(300, L'm') + L"tail"};
    for (const std::wstring& text : texts)
        for (int width : {0, 3, 10, 11, 25, 57, 100, 173, 400, 5000}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", length " << text.size());
            EXPECT_EQ(ellipsize_text(m, text, width, true), ellipsize_one_by_one(m, text, width));
            if (m(text) > width) {
                EXPECT_EQ(ellipsize_text(m, text, width, false), ellipsize_one_by_one(m, text, width));
            }
        }
    // Never between the halves of a surrogate pair.
    const std::wstring pairs = L"\U0001F600\U0001F600\U0001F600\U0001F600";  // 8 units, 7 pixels each
    for (int width = 0; width < 70; ++width) {
        std::wstring cut = ellipsize_text(m, pairs, width, true);
        EXPECT_EQ((cut.size() - 1) % 2, 0u) << "width " << width;
        EXPECT_EQ(fit_prefix(m, pairs, width) % 2, 0u) << "width " << width;
    }
}

// A title that fills the feed's size cap: a few dozen measurements, each of a string not much
// longer than the part that is shown, whatever the length of the text.
TEST(KitTextLayout, ShorteningAndWrappingA256KiBTextMeasuresAFewDozenTimes) {
    const std::size_t huge = 256 * 1024;
    const std::wstring word(huge, L'm');
    std::wstring words;
    while (words.size() < huge) words += L"word mill iris ";

    for (const std::wstring* text : std::vector<const std::wstring*>{&word, &words}) {
        CountingMeasure counter;
        MeasureFn m = [&](std::wstring_view t) { return counter(t); };
        std::wstring shown = ellipsize_text(m, *text, 300, false);
        EXPECT_LE(counter(shown), 300);
        EXPECT_LE(counter.calls, 40) << "shortening";
        EXPECT_LT(counter.characters, 40u * 1024) << "shortening measured far more than fits";

        counter = {};
        bool more = false;
        std::vector<std::wstring> lines = wrap_text(m, *text, 300, 2, &more);
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_TRUE(more);
        for (const std::wstring& line : lines) EXPECT_LE(CountingMeasure{}(line), 300);
        EXPECT_LE(counter.calls, 60) << "wrapping two lines";
        EXPECT_LT(counter.characters, 40u * 1024) << "wrapping measured far more than it kept";
    }
}

TEST(KitTextLayout, WrapStopsOnceTheShownLinesAreFilled) {
    using Lines = std::vector<std::wstring>;
    bool more = true;
    EXPECT_EQ(wrap_text(fixed, L"one two three four", 100, 2, &more), (Lines{L"one two", L"three four"}));
    EXPECT_FALSE(more) << "exactly filled";
    EXPECT_EQ(wrap_text(fixed, L"one two three four five", 100, 2, &more), (Lines{L"one two", L"three four"}));
    EXPECT_TRUE(more);
    EXPECT_EQ(wrap_text(fixed, L"a\n\nb", 100, 2, &more), (Lines{L"a", L""}));
    EXPECT_TRUE(more) << "a paragraph left over";
    EXPECT_EQ(wrap_text(fixed, L"abcdefghij", 40, 1, &more), (Lines{L"abcd"}));
    EXPECT_TRUE(more) << "the rest of a cut word";
}

TEST(KitTextLayout, ProgressFillEndsAtItsShareOfTheInnerSpan) {
    Span s = progress_fill(15, 215, 37, false, 0);
    EXPECT_EQ(s.begin, 15);
    EXPECT_EQ(s.end, 15 + 74);
    EXPECT_TRUE(progress_fill(15, 215, 0, false, 0).empty());
    EXPECT_EQ(progress_fill(15, 215, 100, false, 0).end, 215);
    EXPECT_EQ(progress_fill(15, 215, 250, false, 0).end, 215) << "never past the bar";
    EXPECT_TRUE(progress_fill(15, 215, -3, false, 0).empty());
    EXPECT_EQ(progress_fill(0, 299, 37, false, 0).end, 110) << "37 x 299 / 100, truncated";
}

TEST(KitTextLayout, IndeterminateSegmentTravelsAcrossAndIsClipped) {
    // Inner span 0..200, segment 50: starts one segment before the left end, ends at the right end.
    EXPECT_TRUE(progress_fill(0, 200, 0, true, 0).empty());
    Span quarter = progress_fill(0, 200, 0, true, 100);  // start = -50 + 250 * 0.1 = -25
    EXPECT_EQ(quarter.begin, 0);
    EXPECT_EQ(quarter.end, 25);
    Span middle = progress_fill(0, 200, 0, true, 500);  // start = 75
    EXPECT_EQ(middle.begin, 75);
    EXPECT_EQ(middle.end, 125);
    Span late = progress_fill(0, 200, 0, true, 900);  // start = 175
    EXPECT_EQ(late.begin, 175);
    EXPECT_EQ(late.end, 200);
    EXPECT_TRUE(progress_fill(0, 200, 0, true, 1000).empty());
    EXPECT_TRUE(progress_fill(0, 200, 0, true, 5000).empty());
}

TEST(KitTextLayout, PlacementMaths) {
    EXPECT_EQ(progress_split(100, 107), 100 + (42 - 12) / 10 + 1);
    EXPECT_EQ(progress_split(200, 214), 200 + (84 - 12) / 10 + 1);
    // Capitals 9 high with their top 9 above the baseline, ascent 12, in a 15-pixel box at 100:
    // the capitals start at 103 (3 above, 3 below) and the cell at 103 - (12 - 9) = 100.
    EXPECT_EQ(cap_centred_y(100, 115, CapMetrics{9, 9, 12}), 100);
    EXPECT_EQ(cap_centred_y(100, 116, CapMetrics{9, 9, 12}), 101);

    auto widths = [](int w20, int w18, int w16) {
        return [=](int size) { return size == 20 ? w20 : size == 18 ? w18 : size == 16 ? w16 : 50; };
    };
    EXPECT_EQ(pick_label_size(widths(100, 90, 80), 100), 20);
    EXPECT_EQ(pick_label_size(widths(101, 90, 80), 100), 18);
    EXPECT_EQ(pick_label_size(widths(130, 120, 100), 100), 16);
    EXPECT_EQ(pick_label_size(widths(300, 280, 260), 100), 14) << "14 even when nothing fits";
}

}  // namespace
