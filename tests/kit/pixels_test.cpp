/*
 * Tests the kit's pixel routines on premultiplied BGRA images: an edge vignette, a tint of a white
 * glyph, disc and stroke coverage for antialiasing, premultiplication, step markers and a chevron.
 * One helper fills an image with a single pixel value. Another asserts the premultiplied rule that
 * no colour channel exceeds alpha, and every rendered image is checked against it. The marker and
 * chevron tests run at display scales 1.0, 1.25, 1.5 and 2.0, so the rounding of scaled sizes is
 * exercised.
 */
#include "kit/pixels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kpatch::kit;

// Writes the same four bytes, in B, G, R, A order, into every pixel, stepping four bytes at a
// time. The caller decides whether the values are premultiplied.
PixelImage solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    PixelImage img(w, h);
    for (std::size_t i = 0; i < img.bgra.size(); i += 4) {
        img.bgra[i] = b;
        img.bgra[i + 1] = g;
        img.bgra[i + 2] = r;
        img.bgra[i + 3] = a;
    }
    return img;
}

// In premultiplied BGRA, no colour channel may exceed alpha. ASSERT stops at the first pixel that
// breaks this and names the image and its coordinates.
void expect_premultiplied(const PixelImage& img, const char* what) {
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.pixel(x, y);
            ASSERT_LE(p[0], p[3]) << what << " at " << x << "," << y;
            ASSERT_LE(p[1], p[3]) << what << " at " << x << "," << y;
            ASSERT_LE(p[2], p[3]) << what << " at " << x << "," << y;
        }
    }
}

TEST(KitPixels, VignetteDarkensByDistanceToTheNearestEdgeAndKeepsAlpha) {
    PixelImage img = solid(300, 300, 200, 100, 255, 255);
    apply_vignette(img.view(), 90.0);
    // This is the reference factor. With k = 1 − d/90, a channel is scaled by 1 − 0.62·k² and then
    // truncated. At d = 45, k = 0.5 and the factor is 0.845, so red 255 becomes 215.
    auto expected = [](int channel, int d) {
        double k = 1.0 - d / 90.0;
        return static_cast<int>(channel * (1.0 - 0.62 * k * k));
    };
    // Corner (d = 0): f = 0.38, truncated.
    EXPECT_EQ(img.pixel(0, 0)[2], 96);
    // The same corner factor applied to blue: 200 × 0.38 = 76 exactly, while red 255 × 0.38 = 96.9
    // truncates to 96.
    EXPECT_EQ(img.pixel(0, 0)[0], 76);
    // Each distance is measured along the middle row or column, so the other edges lie well beyond
    // the 90-pixel radius and only one edge counts.
    for (int d : {0, 1, 45, 89}) {
        EXPECT_EQ(img.pixel(150, d)[2], expected(255, d)) << d;        // top edge
        EXPECT_EQ(img.pixel(299 - d, 150)[1], expected(100, d)) << d;  // right edge
        EXPECT_EQ(img.pixel(150, 299 - d)[0], expected(200, d)) << d;  // bottom edge
    }
    EXPECT_EQ(img.pixel(150, 90)[2], 255) << "at the radius nothing changes";
    EXPECT_EQ(img.pixel(150, 150)[2], 255);
    // At (7, 40) the left edge is 7 away and the top edge 40. Only the smaller distance decides
    // the darkening.
    EXPECT_EQ(img.pixel(7, 40)[2], expected(255, 7)) << "the nearest edge decides";
    for (int y = 0; y < 300; y += 13) {
        for (int x = 0; x < 300; x += 11) ASSERT_EQ(img.pixel(x, y)[3], 255);
    }
    // In a 1×1 image the single pixel sits at distance 0 from every edge, so 9 × 0.38 = 3.42
    // truncates to 3.
    PixelImage line = solid(1, 1, 9, 9, 9, 9);
    apply_vignette(line.view(), 90.0);
    EXPECT_EQ(line.pixel(0, 0)[0], 3);
}

// Premultiplied white with alpha a should become the tint colour scaled by a/255. At alpha 128,
// red 0xF0 gives 240·128/255 = 120 and blue 0x7A gives 61, both with integer division.
TEST(KitPixels, TintKeepsTheShapeAndPremultipliesTheColour) {
    PixelImage img(3, 1);
    const std::uint8_t alphas[] = {255, 128, 0};
    for (int x = 0; x < 3; ++x) {
        std::uint8_t* p = img.view().pixel(x, 0);
        p[0] = p[1] = p[2] = p[3] = alphas[x];  // a white glyph, premultiplied
    }
    apply_tint(img.view(), RGB(0xF0, 0xC7, 0x7A));
    EXPECT_EQ(img.pixel(0, 0)[2], 0xF0);
    EXPECT_EQ(img.pixel(0, 0)[1], 0xC7);
    EXPECT_EQ(img.pixel(0, 0)[0], 0x7A);
    EXPECT_EQ(img.pixel(1, 0)[2], 0xF0 * 128 / 255);
    EXPECT_EQ(img.pixel(1, 0)[0], 0x7A * 128 / 255);
    EXPECT_EQ(img.pixel(1, 0)[3], 128);
    EXPECT_EQ(img.pixel(2, 0)[2], 0);
    expect_premultiplied(img, "tint");
}

TEST(KitPixels, CoverageIsFullInsideHalfOnTheEdgeAndNoneOutside) {
    // The first two values are a pixel centre; the last three are the disc's centre and radius.
    EXPECT_DOUBLE_EQ(disc_coverage(5.5, 5.5, 5.5, 5.5, 5.5), 1.0);
    EXPECT_DOUBLE_EQ(disc_coverage(5.5, 0.5, 5.5, 5.5, 5.5), 1.0);    // the centre of the top pixel lies 5 inside
    // A pixel centre at 11.0 lies 5.5 from the centre at 5.5, exactly the radius, so it is half
    // covered. At 12.5 the centre lies 7 away, more than a pixel beyond the edge, so coverage is
    // zero.
    EXPECT_NEAR(disc_coverage(11.0, 5.5, 5.5, 5.5, 5.5), 0.5, 1e-9);  // exactly on the edge
    EXPECT_DOUBLE_EQ(disc_coverage(12.5, 5.5, 5.5, 5.5, 5.5), 0.0);
    // A disc of radius 0.2 has an area of π·0.04 ≈ 0.126, which bounds how much of any pixel it
    // can cover.
    EXPECT_LE(disc_coverage(0.5, 0.5, 0.5, 0.5, 0.2), 3.1416 * 0.04) << "a tiny disc covers its area at most";

    // The stroke runs from (0,5) to (10,5) with width 2, so the half-width is 1. The point (5,6)
    // lies on its edge and is half covered; (5,8) lies 3 away and is not covered. The point (11,5)
    // lies 1 past the end, on the round cap's edge. A 0.4-wide stroke through a pixel centre
    // covers 0.4 of it.
    EXPECT_DOUBLE_EQ(stroke_coverage(5, 5, 0, 5, 10, 5, 2), 1.0);
    EXPECT_NEAR(stroke_coverage(5, 6, 0, 5, 10, 5, 2), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(stroke_coverage(5, 8, 0, 5, 10, 5, 2), 0.0);
    EXPECT_NEAR(stroke_coverage(11, 5, 0, 5, 10, 5, 2), 0.5, 1e-9) << "round end";
    EXPECT_NEAR(stroke_coverage(5, 5, 0, 5, 10, 5, 0.4), 0.4, 1e-9) << "thin strokes cover their width";
}

TEST(KitPixels, PremultipliedValuesNeverExceedAlpha) {
    // Alpha is stepped by 5 against colours that include 255, 0 and odd values, so no rounding may
    // push a channel above alpha.
    for (int a = 0; a <= 255; a += 5) {
        for (COLORREF c : {RGB(255, 255, 255), RGB(255, 0, 128), RGB(1, 254, 127)}) {
            Bgra p = premultiply(c, a / 255.0);
            ASSERT_LE(p.b, p.a);
            ASSERT_LE(p.g, p.a);
            ASSERT_LE(p.r, p.a);
        }
    }
    // 0xFF × 0.5 = 127.5 and 0.5 × 255 = 127.5 both give 128, so values are rounded to nearest,
    // not truncated.
    Bgra half = premultiply(RGB(0xFF, 0x80, 0x00), 0.5);
    EXPECT_EQ(half.r, 128);
    EXPECT_EQ(half.g, 64);
    EXPECT_EQ(half.b, 0);
    EXPECT_EQ(half.a, 128);
}

// The parameter is the display scale.
class KitStepMarker : public ::testing::TestWithParam<double> {};

TEST_P(KitStepMarker, DiscRingCheckAndGlowSitWhereTheyBelong) {
    const double scale = GetParam();
    // The diameter is 11 pixels scaled and rounded: 11, 14, 17 and 22 for the four scales. At 1.5,
    // lround takes 16.5 away from zero, to 17.
    const int d = static_cast<int>(std::lround(11 * scale));
    for (StepKind kind : {StepKind::Done, StepKind::Current, StepKind::Coming}) {
        StepMarker m = render_step_marker(kind, scale);
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(m.diameter, d);
        // Only the current step has a glow margin, 8 × scale rounded: 8, 10, 12 or 16.
        EXPECT_EQ(m.margin, kind == StepKind::Current ? static_cast<int>(std::lround(8 * scale)) : 0);
        ASSERT_EQ(m.image.width, d + 2 * m.margin);
        ASSERT_EQ(m.image.height, m.image.width);
        expect_premultiplied(m.image, "marker");

        // Symmetric about the vertical axis (the check mark aside).
        if (kind != StepKind::Done) {
            for (int y = 0; y < m.image.height; ++y) {
                for (int x = 0; x < m.image.width; ++x) {
                    ASSERT_NEAR(m.image.pixel(x, y)[3], m.image.pixel(m.image.width - 1 - x, y)[3], 1);
                }
            }
        }
        // The box's corners are outside the disc; only the glow may reach them.
        const std::uint8_t* corner = m.image.pixel(m.margin, m.margin);
        if (kind != StepKind::Current) {
            EXPECT_EQ(corner[3], 0);
        }
        // The outermost row of the disc, in the middle, is ring colour, fully covered.
        const std::uint8_t* top = m.image.pixel(m.margin + d / 2, m.margin);
        // The middle column falls on the disc's axis only when the diameter is odd (11, 17). For
        // 14 and 22 the axis lies between two pixels, so only at least half coverage is required.
        if (d % 2 == 1) {
            EXPECT_EQ(top[3], 255);
            COLORREF ring = kind == StepKind::Done      ? RGB(0x9E, 0xE0, 0x70)
                            : kind == StepKind::Current ? RGB(0xDF, 0xB4, 0x4B)
                                                        : RGB(0x6B, 0x5A, 0x3E);
            EXPECT_EQ(top[2], GetRValue(ring));
            EXPECT_EQ(top[1], GetGValue(ring));
            EXPECT_EQ(top[0], GetBValue(ring));
        } else {
            EXPECT_GE(top[3], 128);
        }
    }
}

TEST_P(KitStepMarker, CentresAndFills) {
    const double scale = GetParam();
    StepMarker coming = render_step_marker(StepKind::Coming, scale);
    // A coming marker has no margin, so (c, c) is the disc's centre in image coordinates.
    const int c = coming.diameter / 2;
    EXPECT_EQ(coming.image.pixel(c, c)[3], 0) << "a coming step is only the ring";

    StepMarker current = render_step_marker(StepKind::Current, scale);
    // The current marker's disc is offset by its glow margin.
    const std::uint8_t* centre = current.image.pixel(current.margin + c, current.margin + c);
    EXPECT_EQ(centre[3], 255);
    EXPECT_EQ(centre[2], 0x5A);
    EXPECT_EQ(centre[1], 0x3E);
    EXPECT_EQ(centre[0], 0x10);
    // The glow fades outwards along the middle row, and is gone at the image's edge.
    const int row = current.margin + c;
    // The value 256 is above any alpha, so the first comparison always passes.
    int previous = 256;
    // Walks left from the pixel just outside the disc to the image edge, through the glow only.
    for (int x = current.margin - 1; x >= 0; --x) {
        int a = current.image.pixel(x, row)[3];
        EXPECT_LE(a, previous) << x;
        previous = a;
    }
    EXPECT_GT(current.image.pixel(current.margin - 1, row)[3], 60);
    EXPECT_LE(current.image.pixel(0, row)[3], 2);
    EXPECT_EQ(current.image.pixel(0, 0)[3], 0);

    // The check's elbow, (6.2, 11.5) sixteenths of the diameter, is check colour.
    StepMarker done = render_step_marker(StepKind::Done, scale);
    // The check is placed in sixteenths of the diameter. A done marker has no margin, so these are
    // also image coordinates.
    const double unit = done.diameter / 16.0;
    const std::uint8_t* elbow = done.image.pixel(static_cast<int>(6.2 * unit), static_cast<int>(11.5 * unit));
    // At scales 1.5 and 2 the strokes cover the elbow pixel fully. At smaller scales antialiasing
    // blends it with the fill, so only a strong green is required.
    if (scale >= 1.5) {
        EXPECT_EQ(elbow[3], 255);
        EXPECT_EQ(elbow[2], 0xD8);
        EXPECT_EQ(elbow[1], 0xFF);
        EXPECT_EQ(elbow[0], 0xC0);
    } else {
        EXPECT_GT(elbow[1], 0x80) << "light green where the strokes meet";
    }
    // Away from the check, the inside is the done fill.
    const std::uint8_t* fill = done.image.pixel(static_cast<int>(8 * unit), static_cast<int>(3 * unit));
    EXPECT_EQ(fill[3], 255);
    EXPECT_EQ(fill[1], 0x5A);
}

// Each TEST_P above runs once for each of these four scales.
INSTANTIATE_TEST_SUITE_P(Scales, KitStepMarker, ::testing::Values(1.0, 1.25, 1.5, 2.0));

TEST(KitPixels, ChevronPointsDownOrUpAndMirrors) {
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        PixelImage down = render_chevron(scale, false, RGB(0xC5, 0xAB, 0x83));
        PixelImage up = render_chevron(scale, true, RGB(0xC5, 0xAB, 0x83));
        // The width is 7 × scale rounded: 7, 9, 11 or 14.
        ASSERT_EQ(down.width, static_cast<int>(std::lround(7 * scale)));
        expect_premultiplied(down, "chevron");
        const int mid = down.width / 2, bottom = down.height - 1;
        // Pointing down: ink at the top corners and the bottom middle, nothing at the top middle.
        EXPECT_GT(down.pixel(0, 0)[3] + down.pixel(1, 0)[3], 0) << scale;
        EXPECT_GT(down.pixel(mid, bottom)[3] + down.pixel(mid, bottom - 1)[3], 100) << scale;
        EXPECT_EQ(down.pixel(mid, 0)[3], 0) << scale;
        for (int y = 0; y < down.height; ++y) {
            // The up chevron is the down one flipped vertically, within one alpha level.
            for (int x = 0; x < down.width; ++x) ASSERT_NEAR(up.pixel(x, y)[3], down.pixel(x, bottom - y)[3], 1);
        }
    }
}

}  // namespace
