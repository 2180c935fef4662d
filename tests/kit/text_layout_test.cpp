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
