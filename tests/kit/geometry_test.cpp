/*
 * Checks the pure helpers that turn layout units into device pixels: rounding halves away from
 * zero, scaling single values, rectangles and line widths, choosing between 1x and 2x art, and
 * building cache keys and resource names. Each case traces exact numbers at the scales the painter
 * works at (1.0, 1.25, 1.5 and 2.0), so a change to any rounding rule shows up as a concrete
 * mismatch.
 */
#include "kit/geometry.h"

#include <gtest/gtest.h>

namespace {

using namespace kpatch::kit;

TEST(KitGeometry, RoundsHalvesAwayFromZero) {
    struct Case {
        double in;
        int out;
    };
    for (const Case& c :
         {Case{2.5, 3}, Case{-2.5, -3}, Case{1.4999, 1}, Case{0.5, 1}, Case{-0.5, -1}, Case{17.5, 18}, Case{0.0, 0}}) {
        EXPECT_EQ(round_half_away(c.in), c.out) << c.in;
    }
    // 1.5 x 7 = 10.5 and 1.25 x 6 = 7.5: exactly the halves that a banker's rounding would get wrong.
    EXPECT_EQ(to_device(7, 1.5), 11);
    EXPECT_EQ(to_device(6, 1.25), 8);
    EXPECT_EQ(device_line(1.25), 1);
    EXPECT_EQ(device_line(1.5), 2);
    // A half-unit line still comes out one pixel thick rather than vanishing; 1.25 rounds down to
    // 1 and 1.5 rounds up to 2.
    EXPECT_EQ(device_line(0.5), 1);
}

TEST(KitGeometry, DeviceRectanglesRoundEachEdgeSoNeighboursShareEdges) {
    // (1, 1, 1, 1) at 1.5: edges 1.5 -> 2 and 3 -> 3, so the width is 1, not round(1.5) = 2.
    RECT r = to_device(Rect{1, 1, 1, 1}, 1.5);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 3);
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        for (int x = 0; x < 40; ++x) {
            // The two rectangles touch at x + 6 in layout units, and each edge is scaled and
            // rounded on its own, so a.right and b.left must be the same device column for every x
            // and scale, with no gap or overlap.
            RECT a = to_device(Rect{x, 0, 6, 54}, scale), b = to_device(Rect{x + 6, 0, 256, 54}, scale);
            EXPECT_EQ(a.right, b.left) << "x " << x << " scale " << scale;
        }
    }
}

TEST(KitGeometry, ChoosesTheTwiceSizeArtOnlyWhenMoreThanAQuarterWider) {
    EXPECT_EQ(choose_art(true, 28, true, 28), ArtChoice::Small);  // scale 1
    EXPECT_EQ(choose_art(true, 28, true, 35), ArtChoice::Small);  // 1.25: 28 * 5 / 4 = 35 is not less than 35
    // At 36 the 1.25-scaled small width 35 is less than the target, so the 2x art wins.
    EXPECT_EQ(choose_art(true, 28, true, 36), ArtChoice::Large);
    EXPECT_EQ(choose_art(true, 28, true, 42), ArtChoice::Large);   // 1.5
    EXPECT_EQ(choose_art(true, 48, false, 96), ArtChoice::Small);  // flags have only 1x art
    // With no 1x art, the 2x art is chosen at any width.
    EXPECT_EQ(choose_art(false, 0, true, 10), ArtChoice::Large);
    EXPECT_EQ(choose_art(false, 0, false, 10), ArtChoice::None);
    EXPECT_EQ(choose_art(true, 7, true, 8), ArtChoice::Small);  // 7 * 5 / 4 = 8 in integers
    EXPECT_EQ(choose_art(true, 7, true, 9), ArtChoice::Large);
}

TEST(KitGeometry, NamesKeysAndResources) {
    EXPECT_EQ(sized_image_key("glyph_cog", 16, 16, kNoTint), "glyph_cog|16|16|ffffffff");
    // The hex is the COLORREF value, so the blue byte comes first: RGB(F0, C7, 7A) becomes
    // 007ac7f0.
    EXPECT_EQ(sized_image_key("glyph_cog", 24, 24, RGB(0xF0, 0xC7, 0x7A)), "glyph_cog|24|24|007ac7f0");
    // The name is upper-cased behind the LX_ prefix, and the large variant gains _2X.
    EXPECT_EQ(art_resource_name("coin_home", false), L"LX_COIN_HOME");
    EXPECT_EQ(art_resource_name("cta_plate_l", true), L"LX_CTA_PLATE_L_2X");
}

}  // namespace
