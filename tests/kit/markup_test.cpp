/*
 * Checks parse_markup, which cuts wide text into lines at newlines and each line into runs at
 * private-use style characters, while step marks set each line's kind. The cases pin down where
 * runs begin, which empty runs and lines are dropped, the default style and which step mark wins.
 */
#include "kit/markup.h"

#include <gtest/gtest.h>

namespace {

using namespace kpatch::kit;

TEST(KitMarkup, StylesStartRunsAndEmptyRunsVanish) {
    // E003 opens a run that holds no text before E001 replaces it, so that empty run is dropped
    // and only two runs remain.
    auto lines = parse_markup(L"\uE002x\uE003\uE001y");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, 0);
    ASSERT_EQ(lines[0].runs.size(), 2u);
    EXPECT_EQ(lines[0].runs[0].style, L'\uE002');
    EXPECT_EQ(lines[0].runs[0].text, L"x");
    EXPECT_EQ(lines[0].runs[1].style, L'\uE001');
    EXPECT_EQ(lines[0].runs[1].text, L"y");
}

TEST(KitMarkup, LinesKindsAndTheDefaultStyle) {
    auto lines = parse_markup(L"Plain text\n\n\uE011\n\uE012\uE004Patch 2.1\uE005 12:40\n\uE013Opening\n");
    // Five newlines give six pieces; the empty second piece and the empty piece after the final
    // newline are dropped, leaving four lines.
    ASSERT_EQ(lines.size(), 4u) << "the empty line and the empty tail are dropped";
    EXPECT_EQ(lines[0].kind, 0);
    ASSERT_EQ(lines[0].runs.size(), 1u);
    EXPECT_EQ(lines[0].runs[0].style, kStyle1) << "text before any style character is style 1";
    EXPECT_EQ(lines[0].runs[0].text, L"Plain text");

    EXPECT_EQ(lines[1].kind, 1) << "a line holding only a step mark is kept";
    EXPECT_TRUE(lines[1].runs.empty());

    EXPECT_EQ(lines[2].kind, 2);
    ASSERT_EQ(lines[2].runs.size(), 2u);
    EXPECT_EQ(lines[2].runs[0].style, L'\uE004');
    EXPECT_EQ(lines[2].runs[0].text, L"Patch 2.1");
    EXPECT_EQ(lines[2].runs[1].style, L'\uE005');
    EXPECT_EQ(lines[2].runs[1].text, L" 12:40");

    EXPECT_EQ(lines[3].kind, 3);
    EXPECT_EQ(lines[3].runs[0].style, kStyle1) << "each line starts again in style 1";

    EXPECT_TRUE(parse_markup(L"").empty());
    // One line holds only a style character and the other only a different one; with no text and
    // no step mark neither line is kept.
    EXPECT_TRUE(parse_markup(L"\uE003\n\uE001").empty());
    // The last step mark of a line wins; a style switch in the middle of a word splits it.
    auto mixed = parse_markup(L"a\uE012b\uE013\uE002c");
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].kind, 3);
    ASSERT_EQ(mixed[0].runs.size(), 2u);
    // E012 and E013 are step marks, not style switches, so a and b stay in one run; only E002
    // starts the second run.
    EXPECT_EQ(mixed[0].runs[0].text, L"ab");
    EXPECT_EQ(mixed[0].runs[1].text, L"c");
}

}  // namespace
