// The Painter's text side with the real Tahoma under GDI, at 100, 125, 150 and 200 %.
// Wine draws ClearType as grey anti-aliasing, so the checks look at where the ink lies.
#include "kit/painter.h"
#include "tests/kit/surface.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace kpatch::kit;
using kest_test::ComScope;
using kest_test::Surface;

// On a black background every non-black pixel counts as ink.
constexpr COLORREF kBlack = RGB(0, 0, 0);

class KitPainterText : public ::testing::TestWithParam<UINT> {
protected:
    // The surface is sized after reset_scale, so its 460 by 200 units are at this test's scale.
    void SetUp() override {
        painter.create_factory();
        painter.reset_scale(GetParam());
        surface = std::make_unique<Surface>(dev(460), dev(200), kBlack);
    }
    int dev(double units) const { return painter.to_device(units); }

    ComScope com;
    Painter painter;
    std::unique_ptr<Surface> surface;
};

TEST_P(KitPainterText, FontsAreTahomaAtTheirCharacterHeightAndCached) {
    HFONT regular = painter.font(12, false);
    ASSERT_NE(regular, nullptr);
    // Fonts are cached by size and weight: the same handle comes back, bold is separate, two
    // entries in all.
    EXPECT_EQ(painter.font(12, false), regular);
    HFONT bold = painter.font(12, true);
    EXPECT_NE(bold, regular);
    EXPECT_EQ(painter.font_count(), 2u);

    HDC dc = surface->dc();
    ::SelectObject(dc, bold);
    wchar_t face[LF_FACESIZE] = {};
    ::GetTextFaceW(dc, LF_FACESIZE, face);
    EXPECT_STREQ(face, L"Tahoma");
    TEXTMETRICW tm{};
    ASSERT_TRUE(::GetTextMetricsW(dc, &tm));
    // At 120 DPI dev(12) is 15, so the cell height minus internal leading must be 15 pixels.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, dev(12)) << "a character height, not a cell height";
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    ::SelectObject(dc, ::GetStockObject(SYSTEM_FONT));
}

TEST_P(KitPainterText, MeasureEllipsizeAndWrapFitTheWidth) {
    HDC dc = surface->dc();
    ::SelectObject(dc, painter.font(12, false));
    const std::wstring text = L"Downloading the latest patch";
    const int full = painter.measure(dc, text);
    EXPECT_GT(full, dev(100));
    EXPECT_EQ(painter.measure(dc, L""), 0);
    // Text that fits exactly comes back unchanged; the fourth argument true adds an ellipsis even
    // then.
    EXPECT_EQ(painter.ellipsize(dc, text, full), text);
    EXPECT_EQ(painter.ellipsize(dc, text, full, true).back(), L'\u2026');
    std::wstring cut = painter.ellipsize(dc, text, full / 2);
    EXPECT_LE(painter.measure(dc, cut), full / 2);
    EXPECT_EQ(cut.back(), L'\u2026');
    // A space left at the cut is trimmed before the ellipsis is appended.
    EXPECT_NE(cut[cut.size() - 2], L' ') << "no space before the ellipsis";
    // When no character fits, only the ellipsis remains.
    EXPECT_EQ(painter.ellipsize(dc, text, 1), L"\u2026");

    const int limit = dev(90);
    // The long word is wider than 90 units and must be split at characters; the blank line between
    // the newlines becomes an empty line.
    auto lines = painter.wrap_lines(dc, L"Checking files Supercalifragilisticexpialidocious done\n\nend", limit);
    ASSERT_GE(lines.size(), 5u);
    for (const auto& line : lines) EXPECT_LE(painter.measure(dc, line), limit);
    EXPECT_EQ(lines[lines.size() - 2], L"");
    EXPECT_EQ(lines.back(), L"end");
    std::wstring joined;
    // Joining the lines before the empty one with no separator finds the long word intact, so the
    // split added or dropped nothing.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) joined += lines[i];
    EXPECT_NE(joined.find(L"Supercalifragilisticexpialidocious"), std::wstring::npos)
        << "the long word is split at characters, nothing lost";
    ::SelectObject(dc, ::GetStockObject(SYSTEM_FONT));
}

TEST_P(KitPainterText, TextInRectCentresCapitalsAndClips) {
    HDC dc = surface->dc();
    ::SelectObject(dc, painter.font(12, true));
    const RECT box{dev(20), dev(20), dev(300), dev(50)};
    painter.text_in_rect(dc, L"HEH", box, RGB(255, 255, 255));
    RECT ink = surface->ink_bounds(box, kBlack);
    ASSERT_GT(ink.bottom, ink.top);
    // The ink of capitals lies within one pixel of vertically centred.
    EXPECT_LE(std::abs((ink.top - box.top) - (box.bottom - ink.bottom)), 1) << "capitals vertically centred";
    EXPECT_LE(ink.left - box.left, dev(2)) << "left-aligned";

    surface->clear(kBlack);
    // The last argument true centres the text across the box.
    painter.text_in_rect(dc, L"HEH", box, RGB(255, 255, 255), true);
    ink = surface->ink_bounds(box, kBlack);
    // Under Wine the rasterised ink can be two pixels narrower than the glyph metrics say.
    EXPECT_LE(std::abs((ink.left - box.left) - (box.right - ink.right)), 3) << "ink centred";

    surface->clear(kBlack);
    const RECT narrow{dev(20), dev(100), dev(60), dev(110)};
    // Twenty H's are far wider than the 40 by 10 unit box, yet all ink on the surface must stay
    // inside it.
    painter.text_in_rect(dc, L"HHHHHHHHHHHHHHHHHHHH", narrow, RGB(255, 255, 255));
    EXPECT_TRUE(surface->any_not(narrow, kBlack));
    RECT all{0, 0, surface->width(), surface->height()};
    ink = surface->ink_bounds(all, kBlack);
    EXPECT_GE(ink.left, narrow.left);
    EXPECT_LE(ink.right, narrow.right) << "clipped";
    EXPECT_GE(ink.top, narrow.top);
    EXPECT_LE(ink.bottom, narrow.bottom);

    surface->clear(kBlack);
    // An empty string draws nothing.
    painter.text_in_rect(dc, L"", box, RGB(255, 255, 255));
    EXPECT_FALSE(surface->any_not(box, kBlack));
    ::SelectObject(dc, ::GetStockObject(SYSTEM_FONT));
}

TEST_P(KitPainterText, CtaLabelCentresCapitalsInTheBandAndOverflowsAtSizeFourteen) {
    const Rect button{40, 40, 200, 54};
    const RECT d = painter.to_device(button);
    painter.cta_label(surface->dc(), button, L"HEH", RGB(255, 255, 255));
    RECT ink = surface->ink_bounds(RECT{0, 0, surface->width(), surface->height()}, kBlack);
    ASSERT_GT(ink.bottom, ink.top);
    // The label band runs from 2 to 50 units below the top of the 54-unit button.
    const int band_top = d.top + dev(2), band_bottom = d.top + dev(50);
    EXPECT_LE(std::abs((ink.top - band_top) - (band_bottom - ink.bottom)), 2) << "capitals centred in the band";
    EXPECT_LE(std::abs((ink.left - d.left) - (d.right - ink.right)), 2) << "ink centred across";
    bool outline = false;
    for (int y = ink.top; y < ink.bottom && !outline; ++y)
        for (int x = ink.left; x < ink.right && !outline; ++x) outline = surface->at(x, y) == RGB(0x28, 0x08, 0x04);
    EXPECT_TRUE(outline);

    // Too long for size 14: drawn at 14 anyway, overflowing the button.
    surface->clear(kBlack);
    const std::wstring long_label = L"OPEN THE LAUNCHER NOW PLEASE";
    // The label is not shrunk below size 14, so its ink is wider than the button, and matches the
    // size-14 measure within two lines plus 2 units.
    painter.cta_label(surface->dc(), button, long_label, RGB(255, 255, 255));
    ink = surface->ink_bounds(RECT{0, 0, surface->width(), surface->height()}, kBlack);
    HDC dc = surface->dc();
    ::SelectObject(dc, painter.font(14, true));
    const int at14 = painter.measure(dc, long_label);
    ::SelectObject(dc, ::GetStockObject(SYSTEM_FONT));
    EXPECT_GT(ink.right - ink.left, d.right - d.left);
    EXPECT_LE(std::abs((ink.right - ink.left) - at14), 2 * painter.device_line() + dev(2));

    // With an icon, icon, gap and ink are centred together.
    surface->clear(kBlack);
    // A stock system icon stands in as the label's icon.
    HICON shield = ::LoadIconW(nullptr, IDI_SHIELD);
    ASSERT_NE(shield, nullptr);
    painter.cta_label(surface->dc(), button, L"HEH", RGB(255, 255, 255), shield);
    ink = surface->ink_bounds(RECT{0, 0, surface->width(), surface->height()}, kBlack);
    EXPECT_LE(std::abs((ink.left - d.left) - (d.right - ink.right)), 3);
}

TEST_P(KitPainterText, SectionHeaderTitleNoteAndFadingLine) {
    const COLORREF bg = RGB(0x30, 0x30, 0x30);
    surface->clear(bg);
    const Rect r{20, 40, 400, 28};
    painter.section_header(surface->dc(), r, L"News", L"3 new", RGB(0xDF, 0xB4, 0x4B));
    const RECT d = painter.to_device(r);
    HDC dc = surface->dc();
    ::SelectObject(dc, painter.font(12, true));
    // The line starts 7 units after the title, which begins 19 units into the header.
    const int title_end = painter.to_device(Rect{r.x + 19, 0, 1, 1}).left + painter.measure(dc, L"News") + dev(7);
    ::SelectObject(dc, painter.font(12, false));
    // The line stops 7 units before the right-aligned note.
    const int line_end = d.right - painter.measure(dc, L"3 new") - dev(7);
    ::SelectObject(dc, ::GetStockObject(SYSTEM_FONT));

    const int mid = d.top + (d.bottom - d.top) / 2;
    const COLORREF start = surface->at(title_end, mid);
    // The line's first pixel is fully opaque, red about 0x6B and green about 0x2A.
    EXPECT_LE(std::abs(GetRValue(start) - 0x6B), 3) << "the line starts opaque after the title";
    EXPECT_LE(std::abs(GetGValue(start) - 0x2A), 3);
    const int past_glow = dev(320);  // right of the header's glow image
    EXPECT_NE(surface->at(past_glow, mid), bg);
    EXPECT_EQ(surface->at(past_glow, mid + painter.device_line()), bg) << "one device line thick";
    EXPECT_EQ(surface->at(past_glow, mid - 1), bg);
    EXPECT_EQ(surface->at(line_end, mid), bg) << "and stops before the note";
    // The line dims towards its end.
    EXPECT_LT(GetRValue(surface->at(line_end - 3, mid)), GetRValue(surface->at(title_end + 3, mid))) << "fading";

    bool title = false, note = false;
    for (int y = d.top; y < d.bottom; ++y) {
        for (int x = d.left; x < d.right; ++x) {
            COLORREF c = surface->at(x, y);
            // The title colour appears left of the line's start; a bright warm pixel right of the
            // line's end is the note.
            if (c == RGB(0xE9, 0xCF, 0x9C) && x < title_end) title = true;
            if (x >= line_end && GetRValue(c) > 0xB0 && GetBValue(c) < 0x70) note = true;
        }
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(note);
}

INSTANTIATE_TEST_SUITE_P(Dpi, KitPainterText, ::testing::Values(96u, 120u, 144u, 192u),
                         [](const auto& info) { return "dpi" + std::to_string(info.param); });

// é becomes two UTF-8 bytes and … three; parse_markup is also reached through Painter, and E012
// gives kind 2.
TEST(KitText, ToUtf8) {
    EXPECT_EQ(Painter::to_utf8(L""), "");
    EXPECT_EQ(Painter::to_utf8(L"Sz\u00e9p \u2026"), "Sz\xc3\xa9p \xe2\x80\xa6");
    auto lines = Painter::parse_markup(L"\uE012x");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, 2);
}

}  // namespace
