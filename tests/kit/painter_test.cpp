// The Painter's images, fills and widgets drawn for real (GDI, WIC) into an off-screen
// 32-bit DIB at 100, 125, 150 and 200 %, checked by probing pixels. Wine's WIC scaler is
// nearest-neighbour, so scaled art is compared by geometry and colour, not pixel by pixel.
#include "kit/painter.h"
#include "tests/kit/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

using namespace kpatch::kit;
using kest_test::brightness;
using kest_test::ComScope;
using kest_test::Surface;

// Every surface starts in this colour, so any drawn pixel stands out and blend results can be
// worked out from its known channels.
constexpr COLORREF kBg = RGB(0x20, 0x40, 0x60);

// Each channel is checked on its own against the tolerance, since blending and scaling round each
// channel separately.
bool close_to(COLORREF a, COLORREF b, int tolerance) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// The pixels of a sized image's DIB section.
const std::uint8_t* dib_bits(const SizedImage& img) {
    // For a bitmap that is not a DIB section GetObjectW fills less than a DIBSECTION, and the size
    // check turns that into null.
    DIBSECTION ds{};
    if (::GetObjectW(img.bitmap.get(), sizeof ds, &ds) != sizeof ds) return nullptr;
    return static_cast<const std::uint8_t*>(ds.dsBm.bmBits);
}

// Parameterised by DPI; each test gets a fresh Painter and a surface 460 by 300 layout units at
// that DPI.
class KitPainter : public ::testing::TestWithParam<UINT> {
protected:
    // The factory is created before any image is asked for, and reset_scale runs before dev() so
    // the surface is sized at this test's scale.
    void SetUp() override {
        painter.create_factory();
        ASSERT_TRUE(painter.has_factory());
        painter.reset_scale(GetParam());
        surface = std::make_unique<Surface>(dev(460), dev(300), kBg);
    }
    // Converting through the painter makes the tests use the same rounding the drawing code uses.
    int dev(double units) const { return painter.to_device(units); }
    RECT rect(const Rect& r) const { return painter.to_device(r); }

    // Declared before the painter, so COM is set up before it and, as members are destroyed in
    // reverse order, torn down after it.
    ComScope com;
    Painter painter;
    std::unique_ptr<Surface> surface;
};

TEST_P(KitPainter, PicksTheOneOrTwoTimesArtByTheTargetWidth) {
    const int n = dev(28);
    const SizedImage* probe = painter.image("probe", n, n);
    ASSERT_NE(probe, nullptr);
    painter.blit(surface->dc(), *probe, 10, 10, 255);
    // The same rule as choose_art: n is 28 or 35 at 96 and 120 DPI, not above 35, so the red 1x
    // probe is drawn; at 144 and 192 DPI n is 42 or 56, so the blue 2x probe is drawn.
    const bool large = 28 * 5 / 4 < n;  // 1.5 and 2.0
    EXPECT_EQ(large, GetParam() >= 144);
    EXPECT_EQ(surface->at(10 + n / 2, 10 + n / 2), large ? RGB(0, 0, 255) : RGB(255, 0, 0)) << "size " << n;
    // One pixel past the right edge must still be background, so the probe was drawn at n pixels
    // and not at its art size.
    EXPECT_EQ(surface->at(10 + n, 10 + n / 2), kBg) << "drawn at its own size";

    const SizedImage* only_large = painter.image("large_only", dev(20), dev(10));
    ASSERT_NE(only_large, nullptr) << "an image with only 2x art uses it at every size";
    // Decoding flag_de's 2x art fails, yet image() still succeeds from the 1x art.
    EXPECT_EQ(painter.decoded("flag_de", true), nullptr);
    EXPECT_NE(painter.image("flag_de", dev(22), dev(17)), nullptr) << "flags have only 1x art";

    // Unscaled art is copied exactly: the coin at 100 % from the 1x art, at 200 % from the 2x art.
    const DecodedImage* src = painter.decoded("coin_home", n == 56);
    const SizedImage* coin = painter.image("coin_home", n, n);
    ASSERT_NE(coin, nullptr);
    ASSERT_NE(src, nullptr);
    // At 125 and 150 % the art is rescaled, so bytes are compared only at 28 and 56; 32-bit rows
    // need no padding, so the DIB lines up byte for byte with the decoded buffer.
    if (n == 28 || n == 56) {
        ASSERT_EQ(src->width, static_cast<unsigned>(n));
        EXPECT_EQ(std::memcmp(dib_bits(*coin), src->pixels.data(), src->pixels.size()), 0);
    }
}

TEST_P(KitPainter, MissingArtIsRememberedAndDrawsNothing) {
    // The first miss is recorded, and the count after it is the baseline for the checks below.
    EXPECT_EQ(painter.decoded("no_such_image", false), nullptr);
    const std::size_t decoded = painter.decoded_count();
    EXPECT_EQ(painter.decoded("no_such_image", false), nullptr);
    EXPECT_EQ(painter.decoded_count(), decoded) << "a failed lookup is not tried again";
    // A resource that fails to decode adds one entry, while repeating the earlier miss added none.
    EXPECT_EQ(painter.decoded("broken", false), nullptr) << "a resource that is not a PNG";
    EXPECT_EQ(painter.decoded_count(), decoded + 1);

    EXPECT_EQ(painter.image("no_such_image", 20, 20), nullptr);
    const std::size_t sized = painter.sized_image_count();
    EXPECT_EQ(painter.image("no_such_image", 20, 20), nullptr);
    EXPECT_EQ(painter.sized_image_count(), sized);
    // The miss is cached under its key with the no-tint suffix ffffffff.
    EXPECT_TRUE(painter.has_sized_image("no_such_image|20|20|ffffffff"));
    // A zero or negative width or height returns null without making any cache entry.
    EXPECT_EQ(painter.image("coin_home", 0, 20), nullptr);
    EXPECT_EQ(painter.image("coin_home", 20, -1), nullptr);
    EXPECT_EQ(painter.sized_image_count(), sized) << "no entry for an empty size";

    painter.draw_image(surface->dc(), "no_such_image", Rect{10, 10, 40, 40});
    // Drawing a missing image must leave every pixel in the background colour.
    EXPECT_FALSE(surface->any_not(RECT{0, 0, surface->width(), surface->height()}, kBg));

    // A Painter that was never given create_factory decodes nothing and returns null.
    Painter no_factory;
    EXPECT_EQ(no_factory.image("coin_home", 28, 28), nullptr);
    EXPECT_EQ(no_factory.decoded_count(), 0u);
}

TEST_P(KitPainter, TintsAreSeparateCachedBitmapsInTheTintColour) {
    const int n = dev(16);
    const COLORREF gold = RGB(0xF0, 0xC7, 0x7A), red = RGB(0xB3, 0x26, 0x1A);
    const SizedImage* a = painter.image("glyph_cog", n, n, gold);
    const SizedImage* b = painter.image("glyph_cog", n, n, red);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The tint is part of the cache key, so each colour gets its own bitmap.
    EXPECT_NE(a->bitmap.get(), b->bitmap.get());
    EXPECT_TRUE(painter.has_sized_image(sized_image_key("glyph_cog", n, n, gold)));
    EXPECT_TRUE(painter.has_sized_image(sized_image_key("glyph_cog", n, n, red)));
    EXPECT_EQ(painter.image("glyph_cog", n, n, gold), a) << "cached";

    const std::uint8_t* p = dib_bits(*a);
    int opaque = 0;
    for (int i = 0; i < n * n; ++i, p += 4) {
        // Pixels are premultiplied BGRA: each colour byte is the tint channel scaled by alpha,
        // e.g. red 0xF0 at alpha 128 gives 240 * 128 / 255 = 120.
        ASSERT_EQ(p[2], GetRValue(gold) * p[3] / 255);
        ASSERT_EQ(p[1], GetGValue(gold) * p[3] / 255);
        ASSERT_EQ(p[0], GetBValue(gold) * p[3] / 255);
        opaque += p[3] == 255;
    }
    // More than an eighth of the pixels fully opaque shows that tinting kept the glyph's alpha.
    EXPECT_GT(opaque, n * n / 8) << "the glyph's shape survived";
}

TEST_P(KitPainter, ResetScaleRebuildsImagesAndKeepsDecodedPixels) {
    const DecodedImage* before = painter.decoded("coin_home", false);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(painter.image("coin_home", dev(28), dev(28)), nullptr);
    // A font and a backdrop are made here so that reset_scale has those caches to empty.
    painter.font(12, false);
    painter.render_backdrop(surface->dc(), 50, 50, Rect{0, 0, 10, 10}, Rect{10, 0, 1, 10}, Rect{0, 0, 10, 10});
    const std::size_t decoded = painter.decoded_count();

    // Switching to a DPI other than the current one makes the scale really change at every
    // parameter.
    painter.reset_scale(GetParam() == 192 ? 96 : 192);
    EXPECT_EQ(painter.sized_image_count(), 0u);
    EXPECT_EQ(painter.font_count(), 0u);
    EXPECT_FALSE(painter.has_backdrop());
    // Decoded pixels do not depend on scale, so the same pointer comes back and no decode is
    // repeated.
    EXPECT_EQ(painter.decoded("coin_home", false), before) << "decoded pixels are reused";
    EXPECT_EQ(painter.decoded_count(), decoded);
    const SizedImage* again = painter.image("coin_home", dev(28), dev(28));
    ASSERT_NE(again, nullptr);
    // The rebuilt image has the width for the new scale.
    EXPECT_EQ(again->width, dev(28));

    painter.reset_scale(0);
    EXPECT_EQ(painter.scale(), 1.0) << "DPI 0 counts as 96";
}

TEST_P(KitPainter, FillAlphaAndGradientBlendAndSkipEmptyRectangles) {
    HDC dc = surface->dc();
    // Each of these four rectangles (left, top, right, bottom) has zero width or height, so
    // nothing may be drawn.
    painter.fill_alpha(dc, RECT{10, 10, 10, 50}, RGB(255, 255, 255), 255);
    painter.fill_alpha(dc, RECT{10, 10, 50, 5}, RGB(255, 255, 255), 255);
    painter.gradient(dc, RECT{10, 10, 60, 10}, RGB(255, 255, 255), 255, RGB(255, 255, 255), 255, false);
    painter.gradient(dc, RECT{10, 10, 10, 60}, RGB(255, 255, 255), 255, RGB(255, 255, 255), 255, true);
    EXPECT_FALSE(surface->any_not(RECT{0, 0, surface->width(), surface->height()}, kBg));

    painter.fill_alpha(dc, RECT{10, 10, 30, 30}, RGB(255, 255, 255), 128);
    // The expected blend is bg + (white - bg) * alpha / 255; for red, 0x20 + 223 * 128 / 255 = 32
    // + 111 = 143.
    const COLORREF half =
        RGB(0x20 + (255 - 0x20) * 128 / 255, 0x40 + (255 - 0x40) * 128 / 255, 0x60 + (255 - 0x60) * 128 / 255);
    EXPECT_TRUE(close_to(surface->at(20, 20), half, 2));
    EXPECT_EQ(surface->at(30, 20), kBg) << "right edge is exclusive";
    painter.fill_alpha(dc, RECT{40, 10, 60, 30}, RGB(0xAD, 0x15, 0x19), 255);
    EXPECT_TRUE(close_to(surface->at(45, 15), RGB(0xAD, 0x15, 0x19), 1)) << "the pixel's colour is set anew each time";

    // Black fading out left to right, and top to bottom.
    painter.gradient(dc, RECT{100, 10, 300, 20}, RGB(0, 0, 0), 255, RGB(0, 0, 0), 0, true);
    EXPECT_TRUE(close_to(surface->at(100, 15), RGB(0, 0, 0), 3));
    EXPECT_TRUE(close_to(surface->at(299, 15), kBg, 3));
    // Halfway across, black at about half alpha halves the background: 0x20, 0x40, 0x60 become
    // 0x10, 0x20, 0x30.
    EXPECT_TRUE(close_to(surface->at(200, 15), RGB(0x10, 0x20, 0x30), 4));
    // With the last argument false, the colours run down y from gold at the top to brown at row
    // 139; row 140 is outside.
    painter.gradient(dc, RECT{100, 40, 120, 140}, RGB(0xF1, 0xCF, 0x72), 255, RGB(0x8F, 0x64, 0x20), 255, false);
    EXPECT_TRUE(close_to(surface->at(110, 40), RGB(0xF1, 0xCF, 0x72), 3));
    EXPECT_TRUE(close_to(surface->at(110, 139), RGB(0x8F, 0x64, 0x20), 3));
    EXPECT_EQ(surface->at(110, 140), kBg);
}

TEST_P(KitPainter, ProgressBarFillEndsAtItsPercentage) {
    HDC dc = surface->dc();
    const Rect label{14, 10, 240, 15}, bar{14, 30, 240, 7};
    painter.progress_bar(dc, label, bar, L"Total", 37, false, 0);
    const RECT b = rect(bar);
    const int inner_left = b.left + 1, inner_right = b.right - 1;
    // The fill spans the inner width inside a one-pixel frame: at 96 DPI the bar covers 14 to 254,
    // the inner part 15 to 253, so the fill ends at 15 + 37 * 238 / 100 = 103.
    const int end = inner_left + 37 * (inner_right - inner_left) / 100;
    const int y = b.top + 1;
    EXPECT_EQ(surface->at(b.left, y), RGB(0x55, 0x40, 0x26)) << "frame";
    EXPECT_EQ(surface->at(b.left + 3, b.top), RGB(0x55, 0x40, 0x26));
    EXPECT_GT(GetRValue(surface->at(inner_left, y)), 0xD0) << "fill starts inside the frame";
    EXPECT_GT(GetRValue(surface->at(end - 1, y)), 0xD0);
    EXPECT_LT(brightness(surface->at(end, y)), 0x60) << "fill ends at 37 %";
    // The fill is shaded from top to bottom, so its lower row is darker than its upper one.
    EXPECT_LT(GetRValue(surface->at(end - 1, b.bottom - 2)), GetRValue(surface->at(end - 1, y))) << "darker below";
    // The percentage is right-aligned in the label box, the label left-aligned.
    const RECT lr = rect(label);
    EXPECT_TRUE(surface->any_not(RECT{lr.right - dev(30), lr.top, lr.right, lr.bottom}, kBg));
    EXPECT_TRUE(surface->any_not(RECT{lr.left, lr.top, lr.left + dev(30), lr.bottom}, kBg));

    surface->clear(kBg);
    // Even at 0 % with an empty label the percentage text appears.
    painter.progress_bar(dc, label, bar, L"", 0, false, 0);
    EXPECT_TRUE(surface->any_not(RECT{lr.right - dev(30), lr.top, lr.right, lr.bottom}, kBg)) << "\"0%\" is drawn";
    EXPECT_LT(brightness(surface->at(inner_left, y)), 0x60) << "no fill at 0 %";

    surface->clear(kBg);
    // Indeterminate at phase 500: the label box stays empty and a segment sits in the middle with
    // dark track on both ends.
    painter.progress_bar(dc, label, bar, L"", 0, true, 500);
    EXPECT_FALSE(surface->any_not(RECT{lr.left, lr.top, lr.right, lr.bottom}, kBg))
        << "no percentage when indeterminate";
    const int mid = (inner_left + inner_right) / 2;
    EXPECT_GT(GetRValue(surface->at(mid, y)), 0xD0) << "the segment is in the middle at phase 500";
    EXPECT_LT(brightness(surface->at(inner_left, y)), 0x60);
    EXPECT_LT(brightness(surface->at(inner_right - 1, y)), 0x60);
}

TEST_P(KitPainter, PlatePiecesMeetWithoutAGap) {
    const COLORREF green = RGB(0, 255, 0);
    // On a green background a gap shows as a pixel where green clearly outweighs red.
    surface->clear(green);
    const Rect plate{20, 30, 203, 54};
    painter.cta_plate(surface->dc(), plate);
    const RECT d = rect(plate);
    // The plate is three pieces, 6, 191 and 6 units wide at x 20, 26 and 217 (ending at 223 = 20 +
    // 203); rounding each edge makes the pieces meet exactly.
    EXPECT_EQ(rect(Rect{20, 30, 6, 54}).right, rect(Rect{26, 30, 191, 54}).left);
    EXPECT_EQ(rect(Rect{26, 30, 191, 54}).right, rect(Rect{217, 30, 6, 54}).left);
    // Rows near the top, at the middle and near the bottom of the plate.
    for (int y : {d.top + dev(6), d.top + dev(27), d.bottom - 1 - dev(6)}) {
        for (int x = d.left; x < d.right; ++x) {
            COLORREF c = surface->at(x, y);
            ASSERT_FALSE(GetGValue(c) > GetRValue(c) + 40) << "background shows at " << x << "," << y;
        }
        // The plate paints nothing outside its own columns.
        EXPECT_EQ(surface->at(d.left - 1, y), green);
        EXPECT_EQ(surface->at(d.right, y), green);
    }
    // The gold rim runs on across both joins.
    const int rim = d.top + dev(1.5);
    // At each join the rim's brightness must change by less than 120 from one column to the next,
    // and the rim stays reddish-gold.
    for (int x : {static_cast<int>(rect(Rect{26, 0, 1, 1}).left), static_cast<int>(rect(Rect{217, 0, 1, 1}).left)}) {
        EXPECT_LT(std::abs(brightness(surface->at(x - 1, rim)) - brightness(surface->at(x, rim))), 120) << x;
        EXPECT_GT(GetRValue(surface->at(x, rim)), 0x80);
    }
}

TEST_P(KitPainter, CtaButtonStatesAndDecorations) {
    const Rect button{60, 40, 200, 54};
    const RECT d = rect(button);
    const int fx = d.left + dev(150), fy = d.top + dev(12);  // plate face clear of label, gem, flame, dragon
    struct State {
        bool enabled, hover, pressed;
        COLORREF label;
    };
    const State states[] = {{true, false, false, RGB(0xF2, 0xD3, 0x8A)},
                            {true, true, false, RGB(0xFF, 0xE8, 0xB0)},
                            {true, true, true, RGB(0xD8, 0xB8, 0x70)},
                            {false, true, true, RGB(0x8A, 0x80, 0x70)}};
    // Face brightness at one fixed point, one entry per state.
    int face[4];
    for (int i = 0; i < 4; ++i) {
        surface->clear(kBg);
        painter.cta_button(surface->dc(), button, L"PLAY", states[i].enabled, states[i].hover, states[i].pressed);
        face[i] = brightness(surface->at(fx, fy));
        bool label_colour = false;
        // An exact match with the state's label colour is sought, since anti-aliased edges blend
        // into other colours.
        RECT band{d.left + dev(40), d.top + dev(8), d.right - dev(40), d.top + dev(40)};
        for (int y = band.top; y < band.bottom && !label_colour; ++y) {
            for (int x = band.left; x < band.right && !label_colour; ++x)
                label_colour = surface->at(x, y) == states[i].label;
        }
        EXPECT_TRUE(label_colour) << "state " << i;
        // The dragon rises over the top-left corner and the flame over the right end.
        EXPECT_TRUE(surface->any_not(RECT{d.left - dev(18), d.top - dev(22), d.left + dev(40), d.top}, kBg));
        EXPECT_TRUE(surface->any_not(RECT{d.right - dev(11), d.top - dev(13), d.right + dev(11), d.top}, kBg));
        // The gem hangs below the plate, centred.
        EXPECT_TRUE(surface->any_not(RECT{d.left + dev(90), d.bottom, d.left + dev(110), d.top + dev(64)}, kBg));
    }
    // Hover only has to change the face, not brighten it.
    EXPECT_NE(face[1], face[0]) << "hover tints the face";
    EXPECT_LT(face[2], face[0]) << "pressed darkens it";
    EXPECT_LT(face[3], face[2]) << "disabled darkens it most";
}

TEST_P(KitPainter, GlyphButtonFillsColoursAndUnderline) {
    HDC dc = surface->dc();
    const Rect r{300, 11, 32, 28};
    const RECT d = rect(r);
    auto has_colour = [&](COLORREF c) {
        for (int y = d.top; y < d.bottom; ++y)
            for (int x = d.left; x < d.right; ++x)
                if (surface->at(x, y) == c) return true;
        return false;
    };

    // The close glyph when hovered: a red plate fills the whole button, and the glyph is white.
    painter.glyph_button(dc, r, "glyph_close", true, true, false);
    EXPECT_EQ(surface->at(d.left, d.top), RGB(0xB3, 0x26, 0x1A));
    EXPECT_EQ(surface->at(d.right - 1, d.bottom - 1), RGB(0xB3, 0x26, 0x1A));
    EXPECT_TRUE(has_colour(RGB(255, 255, 255)));
    // Bounds of the pixels that differ from the red plate, i.e. the glyph, whose margins must
    // match within 2 pixels.
    RECT ink = surface->ink_bounds(d, RGB(0xB3, 0x26, 0x1A));
    EXPECT_LE(std::abs((ink.left - d.left) - (d.right - ink.right)), 2) << "centred across";
    EXPECT_LE(std::abs((ink.top - d.top) - (d.bottom - ink.bottom)), 2) << "centred down";

    surface->clear(kBg);
    // With no hover the cog gets no plate and is drawn in a muted colour.
    painter.glyph_button(dc, r, "glyph_cog", false, false, false);
    EXPECT_EQ(surface->at(d.left, d.top), kBg);
    EXPECT_TRUE(has_colour(RGB(0xC5, 0xAB, 0x83)));

    surface->clear(kBg);
    // The last argument true draws the cog in gold with an underline.
    painter.glyph_button(dc, r, "glyph_cog", false, false, true);
    EXPECT_TRUE(has_colour(RGB(0xF0, 0xC7, 0x7A)));
    // The underline is inset 8 units on each side and sits 2 units above the bottom, one device
    // line thick.
    RECT line = rect(Rect{r.x + 8, r.y + r.height - 2, r.width - 16, 1});
    line.bottom = line.top + painter.device_line();
    EXPECT_EQ(surface->at(line.left, line.bottom), kBg) << "one line thick";
    EXPECT_EQ(surface->at(line.left, line.top), RGB(0xDF, 0xB4, 0x4B));
    EXPECT_EQ(surface->at(line.right - 1, line.bottom - 1), RGB(0xDF, 0xB4, 0x4B));
    EXPECT_EQ(surface->at(line.left - 1, line.top), kBg);

    surface->clear(kBg);
    painter.glyph_button(dc, r, "glyph_min", true, false, false);
    // Hovering the minimise glyph paints a dark plate.
    EXPECT_EQ(surface->at(d.left, d.top), RGB(0x2A, 0x20, 0x18));
    surface->clear(kBg);
    painter.glyph_button(dc, r, "glyph_cog", true, false, false);
    EXPECT_EQ(surface->at(d.left, d.top), kBg) << "only the minimise glyph gets a hover plate";
    EXPECT_TRUE(has_colour(RGB(0xF0, 0xC7, 0x7A)));
}

TEST_P(KitPainter, PanelHasFrameFillAndShadowBelow) {
    const Rect r{100, 50, 200, 100};
    painter.panel(surface->dc(), r);
    const RECT d = rect(r);
    const int mx = (d.left + d.right) / 2;
    // Inside is the dark fill; the outermost pixels on each side are the frame colour.
    EXPECT_EQ(surface->at(mx, (d.top + d.bottom) / 2), RGB(0x16, 0x12, 0x11));
    EXPECT_EQ(surface->at(d.left, (d.top + d.bottom) / 2), RGB(0x6F, 0x58, 0x38));
    EXPECT_EQ(surface->at(mx, d.top), RGB(0x6F, 0x58, 0x38));
    EXPECT_EQ(surface->at(mx, d.bottom - 1), RGB(0x6F, 0x58, 0x38));
    // The shadow darkens the background to 143/255, e.g. red 0x20 * 143 / 255 = 17.
    const COLORREF shadow = RGB(0x20 * 143 / 255, 0x40 * 143 / 255, 0x60 * 143 / 255);
    EXPECT_TRUE(close_to(surface->at(mx, d.bottom + dev(4)), shadow, 2)) << "shadow below";
    EXPECT_TRUE(close_to(surface->at(d.right + dev(1), d.bottom), shadow, 2)) << "and beside";
    // The shadow is offset downwards, so the row above the panel is untouched, and it ends before
    // 6 units below.
    EXPECT_EQ(surface->at(mx, d.top - 1), kBg) << "the shadow is moved down";
    EXPECT_EQ(surface->at(mx, d.bottom + dev(6)), kBg);
}

TEST_P(KitPainter, BackdropTilesTheBoardVignettesTheEdgesAndDrawsShadeAccentLogo) {
    // A 840 by 420 unit backdrop: the first rectangle is the shade band, the second a one-unit
    // accent column, the third the logo.
    const int w = dev(840), h = dev(420);
    Surface big(w, h, kBg);
    painter.render_backdrop(big.dc(), w, h, Rect{0, 0, 268, 420}, Rect{268, 0, 1, 420}, Rect{71, 14, 126, 126});
    ASSERT_TRUE(painter.has_backdrop());
    painter.draw_backdrop(big.dc());

    // The board tile is 128 units; x and both y values sit at the same spot of a tile, so they
    // differ only by the vignette.
    const int side = dev(128);
    const int x = 3 * side + 5, y_inner = 2 * side + 5, y_edge = 5;  // the same place in the board tile
    const double radius = 90 * painter.scale();
    // The inner point must be farther than the radius from every edge so the vignette leaves it
    // alone.
    ASSERT_GE(std::min({y_inner, h - 1 - y_inner, x, w - 1 - x}), radius);
    // Brightness is scaled by 1 - 0.62 k², k = 1 - distance / radius; at 96 DPI, radius 90 and
    // distance 5 give k ≈ 0.944 and a factor ≈ 0.447.
    const double k = 1.0 - y_edge / radius, f = 1.0 - 0.62 * k * k;
    const COLORREF inner = big.at(x, y_inner), edge = big.at(x, y_edge);
    EXPECT_EQ(GetRValue(edge), static_cast<int>(GetRValue(inner) * f));
    EXPECT_EQ(GetGValue(edge), static_cast<int>(GetGValue(inner) * f));
    EXPECT_EQ(GetBValue(edge), static_cast<int>(GetBValue(inner) * f));
    // One tile to the right the pixel is identical.
    EXPECT_EQ(big.at(x + side, y_inner), inner) << "tiled";

    // x - 2 * side is 128 units and 5 pixels in, inside the shade band from 0 to 268 units, which
    // darkens to 181/255.
    const COLORREF shaded = big.at(x - 2 * side, y_inner);  // inside the shade band
    EXPECT_NEAR(GetRValue(shaded), GetRValue(inner) * 181 / 255, 2);
    EXPECT_NEAR(GetGValue(shaded), GetGValue(inner) * 181 / 255, 2);

    const RECT accent = rect(Rect{268, 0, 1, 420});
    EXPECT_EQ(big.at(accent.left, h / 2), RGB(0x6F, 0x58, 0x38));
    // The column just past the accent is black.
    EXPECT_EQ(big.at(accent.right, h / 2), RGB(0, 0, 0));
    // At the top row, where the vignette is strongest, the accent keeps its full colour, so it is
    // drawn after the vignette.
    EXPECT_EQ(big.at(accent.left, 0), RGB(0x6F, 0x58, 0x38)) << "drawn after the vignette";

    // Centre of the 126-unit logo rectangle at (71, 14).
    const COLORREF logo = big.at(dev(71 + 63), dev(14 + 63));
    EXPECT_GT(GetRValue(logo), 0x70) << "the logo's ruby or gold at its centre";
}

// DPIs 96, 120, 144 and 192 give scales 1.0, 1.25, 1.5 and 2.0; tests are named such as dpi120.
INSTANTIATE_TEST_SUITE_P(Dpi, KitPainter, ::testing::Values(96u, 120u, 144u, 192u),
                         [](const auto& info) { return "dpi" + std::to_string(info.param); });

}  // namespace
