// The Painter's text side: fonts, measuring and fitting, and the text widgets. Glyphs come
// from GDI; the placement maths is in text_layout.h.
#include "kit/painter.h"

#include "common/utf8.h"

#include <algorithm>
#include <string>

namespace kpatch::kit {

namespace {

// Colour of the eight offset copies that draw_outlined paints behind the label.
constexpr COLORREF kLabelOutline = RGB(0x28, 0x08, 0x04);
// Colour of the progress bar's left-hand label.
constexpr COLORREF kMuted = RGB(0x76, 0x6A, 0x5E);

// The A (left) and C (right) spacing of one glyph, used to trim side bearings off a label's
// measured width; both stay 0 when the query fails.
struct CharAbc {
    int a = 0;
    int c = 0;
};

// On failure it returns zero bearings, so cta_label then centres the plain advance width.
CharAbc char_abc(HDC hdc, wchar_t ch) {
    ABC abc{};
    if (!::GetCharABCWidthsW(hdc, ch, ch, &abc)) return {};
    return {abc.abcA, abc.abcC};
}

bool glyph_metrics(HDC hdc, wchar_t ch, GLYPHMETRICS* gm) {
    // GetGlyphOutlineW needs a transform. Each {0, 1} is a FIXED whose value is 1, so this is the
    // identity; with GGO_METRICS and no buffer, only gm is filled.
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    return ::GetGlyphOutlineW(hdc, ch, GGO_METRICS, gm, 0, nullptr, &identity) != GDI_ERROR;
}

// Draws one line, centred vertically in box, with DT_NOPREFIX keeping '&' literal. It sets the
// background mode and text colour on hdc without resetting them, so its callers save the DC state
// first.
void draw_text(HDC hdc, std::wstring_view text, RECT box, COLORREF colour, UINT format) {
    if (text.empty()) return;
    ::SetBkMode(hdc, TRANSPARENT);
    ::SetTextColor(hdc, colour);
    ::DrawTextW(hdc, text.data(), static_cast<int>(text.size()), &box,
                format | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

}  // namespace

HFONT Painter::font(int size, bool bold) {
    // One cache slot per size and weight: size 12 normal is key 24, size 12 bold is key 25.
    const int key = size * 2 + (bold ? 1 : 0);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second.get();
    // The negative height asks GDI to match the character height rather than the cell height.
    HFONT created = ::CreateFontW(-to_device(static_cast<double>(size)), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                                  FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
    // A failed creation is not cached, so the next call tries again.
    if (!created) return nullptr;
    // The cache owns the font; callers get a borrowed handle.
    return fonts_.emplace(key, unique_font(created)).first->second.get();
}

// Width in pixels with the font currently selected into hdc; 0 for empty text or a failed call.
int Painter::measure(HDC hdc, std::wstring_view text) const {
    if (text.empty()) return 0;
    SIZE size{};
    if (!::GetTextExtentPoint32W(hdc, text.data(), static_cast<int>(text.size()), &size)) return 0;
    return size.cx;
}

// hdc must already have the intended font selected, because every probe made by ellipsize_text
// goes through measure.
std::wstring Painter::ellipsize(HDC hdc, std::wstring_view text, int max_width, bool force) const {
    return ellipsize_text([&](std::wstring_view t) { return measure(hdc, t); }, text, max_width, force);
}

std::vector<std::wstring> Painter::wrap_lines(HDC hdc, std::wstring_view text, int max_width, std::size_t max_lines,
                                              bool* more) const {
    return wrap_text([&](std::wstring_view t) { return measure(hdc, t); }, text, max_width, max_lines, more);
}

// If the "H" glyph is unavailable, both cap values fall back to 70% of the ascent (ascent 20 gives
// 14). A failed GetTextMetricsW leaves everything at 0.
CapMetrics Painter::cap_metrics(HDC hdc) const {
    CapMetrics m;
    TEXTMETRICW tm{};
    if (::GetTextMetricsW(hdc, &tm)) m.ascent = tm.tmAscent;
    GLYPHMETRICS gm{};
    if (glyph_metrics(hdc, L'H', &gm)) {
        m.cap_height = static_cast<int>(gm.gmBlackBoxY);
        m.origin_y = gm.gmptGlyphOrigin.y;
    } else {
        m.cap_height = m.origin_y = m.ascent * 7 / 10;
    }
    return m;
}

// Uses the font already selected into hdc.
void Painter::text_in_rect(HDC hdc, std::wstring_view text, const RECT& r, COLORREF colour, bool centred) const {
    if (text.empty()) return;
    const CapMetrics m = cap_metrics(hdc);
    const int width = measure(hdc, text);
    const int y = cap_centred_y(r.top, r.bottom, m);
    int x = r.left;
    if (centred) {
        GLYPHMETRICS first{}, last{};
        // ink runs from the text origin to the right edge of the last glyph's ink: the advance up
        // to the last cell, plus that glyph's origin x and black-box width. first_x is the first
        // glyph's left bearing.
        int ink = width, first_x = 0;
        if (glyph_metrics(hdc, text.front(), &first) && glyph_metrics(hdc, text.back(), &last)) {
            ink = static_cast<int>(last.gmBlackBoxX) + last.gmptGlyphOrigin.x + width - last.gmCellIncX;
            first_x = first.gmptGlyphOrigin.x;
        }
        // Centres the inked span [first_x, ink) rather than the advance box. Example: r 0..100,
        // first_x 2, ink 39 gives x = 63 / 2 - 2 = 29, so the ink covers 31..68 with margins of 31
        // and 32. If either glyph lookup fails, the advance width is centred instead.
        x = r.left + (r.right + first_x - r.left - ink) / 2 - first_x;
    }
    // Clipping keeps long text inside r; TA_TOP matches cap_centred_y, which returns the top of
    // the cell.
    SavedDcState saved(hdc);
    ::IntersectClipRect(hdc, r.left, r.top, r.right, r.bottom);
    ::SetBkMode(hdc, TRANSPARENT);
    ::SetTextAlign(hdc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    ::SetTextColor(hdc, colour);
    ::TextOutW(hdc, x, y, text.data(), static_cast<int>(text.size()));
}

// Paints eight copies offset by one device line in every direction in the outline colour, then the
// text itself on top: nine TextOutW calls in all. It uses the selected font, takes (x, y) as the
// cell's top left, and changes DC state without saving it.
void Painter::draw_outlined(HDC hdc, int x, int y, std::wstring_view text, COLORREF colour) const {
    const int t = device_line();
    const int n = static_cast<int>(text.size());
    ::SetBkMode(hdc, TRANSPARENT);
    ::SetTextAlign(hdc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    ::SetTextColor(hdc, kLabelOutline);
    for (int dy = -t; dy <= t; dy += t) {
        for (int dx = -t; dx <= t; dx += t) {
            if (dx != 0 || dy != 0) ::TextOutW(hdc, x + dx, y + dy, text.data(), n);
        }
    }
    ::SetTextColor(hdc, colour);
    ::TextOutW(hdc, x, y, text.data(), n);
}

void Painter::cta_label(HDC hdc, const Rect& rect, std::wstring_view label, COLORREF colour, HICON icon) {
    if (label.empty()) return;
    const RECT d = to_device(rect);
    SavedDcState saved(hdc);

    // 36 logical units of the rect's width are kept free of the label.
    const int available = to_device(static_cast<double>(rect.width - 36));
    // The callback selects each candidate bold font into hdc, so the chosen font is selected again
    // afterwards. When nothing fits, size 16 is left selected while 14 is returned.
    const int size = pick_label_size(
        [&](int s) {
            ::SelectObject(hdc, font(s, true));
            return measure(hdc, label);
        },
        available);
    ::SelectObject(hdc, font(size, true));

    const int width = measure(hdc, label);
    const int first_a = char_abc(hdc, label.front()).a;
    // Ink width without side bearings; for example, width 100, A 2 and C 3 give 95.
    const int ink = width - char_abc(hdc, label.back()).c - first_a;
    const CapMetrics m = cap_metrics(hdc);

    const int band_top = to_device(2.0), band = to_device(50.0);
    // Centres the capitals in the band from 2 to 50 logical units below the rect's top. At scale
    // 1, with cap height and origin both 14, baseline = top + 2 + 17 + 14 = top + 33, so the caps
    // fill 19..33 around the band's middle at 26.
    const int baseline = d.top + band_top + (band - band_top - m.cap_height) / 2 + m.origin_y;
    // With TA_TOP, TextOutW takes the cell's top, which is one ascent above the baseline.
    const int y = baseline - m.ascent;
    int x;
    if (!icon) {
        // The ink is centred, then shifted left by the first glyph's A so that its ink, not its
        // cell, starts at the computed place.
        x = d.left + (d.right - d.left - ink) / 2 - first_a;
    } else {
        const int s = to_device(16.0), gap = to_device(8.0);
        // The 16-unit icon, an 8-unit gap and the ink are centred as one group. The icon's
        // vertical middle is aligned with the middle of the capitals, whose top lies cap_height
        // above the baseline.
        const int offset = (d.right - d.left - gap - s - ink) / 2;
        ::DrawIconEx(hdc, d.left + offset, baseline + (m.cap_height - s) / 2 - m.cap_height, icon, s, s, 0, nullptr,
                     DI_NORMAL);
        // The text starts after the icon and the gap, again less the first glyph's A.
        x = d.left + offset + gap + s - first_a;
    }
    draw_outlined(hdc, x, y, label, colour);
}

void Painter::section_header(HDC hdc, const Rect& rect, std::wstring_view title, std::wstring_view note,
                             COLORREF note_colour) {
    const int x = rect.x, y = rect.y;
    // Both images sit at fixed logical offsets from the rect's top left, whatever the title.
    draw_image(hdc, "sec_glow", Rect{x - 14, y - 6, 278, 40}, 230);
    draw_image(hdc, "sec_ruby", Rect{x + 2, y + 9, 10, 10});

    SavedDcState saved(hdc);
    const RECT whole = to_device(rect);
    // The title box starts 19 units in, past the small image at x + 2.
    const RECT box = to_device(Rect{x + 19, y, rect.width - 19, rect.height});
    const int line = device_line();

    ::SelectObject(hdc, font(12, true));
    RECT shadow = box;
    ::OffsetRect(&shadow, 0, line);
    // The shadow is drawn first, one device line lower, so the title covers it everywhere except
    // along its lower edge.
    draw_text(hdc, title, shadow, RGB(0, 0, 0), DT_LEFT);
    draw_text(hdc, title, box, RGB(0xE9, 0xCF, 0x9C), DT_LEFT);
    // The rule starts 7 units after the title's measured end.
    const int title_end = box.left + measure(hdc, title) + to_device(7.0);

    int line_end = whole.right;
    if (!note.empty()) {
        ::SelectObject(hdc, font(12, false));
        // The note is right-aligned in the whole rect in the regular weight, and is measured with
        // that same font so the rule stops 7 units before it.
        draw_text(hdc, note, whole, note_colour, DT_RIGHT);
        line_end = whole.right - measure(hdc, note) - to_device(7.0);
    }
    // The rule is drawn only when there is room between the title and the note; a long title or
    // note removes it.
    if (title_end < line_end) {
        // The rule is one device line thick, at the vertical middle of the rect.
        const int mid = whole.top + (whole.bottom - whole.top) / 2;
        gradient(hdc, RECT{title_end, mid, line_end, mid + line}, RGB(0x6B, 0x2A, 0x1E), 255, RGB(0x6B, 0x2A, 0x1E), 0,
                 true);
    }
}

void Painter::progress_bar(HDC hdc, const Rect& label_rect, const Rect& bar_rect, std::wstring_view label, int percent,
                           bool indeterminate, int phase) {
    // Used for both the printed number and the fill, so a percent of 130 reads 100% and fills the
    // bar.
    const int shown = std::clamp(percent, 0, 100);
    {
        SavedDcState saved(hdc);
        ::SelectObject(hdc, font(12, false));
        const RECT box = to_device(label_rect);
        draw_text(hdc, label, box, kMuted, DT_LEFT);
        // An indeterminate bar shows only its label, with no percentage.
        if (!indeterminate) draw_text(hdc, std::to_wstring(shown) + L"%", box, RGB(0xC5, 0xAB, 0x83), DT_RIGHT);
    }

    const RECT bar = to_device(bar_rect);
    gradient(hdc, bar, RGB(0x0E, 0x0B, 0x08), 255, RGB(0x21, 0x1B, 0x15), 255, false);
    frame(hdc, bar, RGB(0x55, 0x40, 0x26));

    // The fill stays inside the one-pixel frame: a bar spanning 0..102 at 50% is filled over
    // 1..51.
    const Span span = progress_fill(bar.left + 1, bar.right - 1, shown, indeterminate, phase);
    // 0%, and the indeterminate segment at either end, give an empty span, so no fill is drawn.
    if (span.empty()) return;
    // The fill is two vertical gradients meeting at split; the upper one stops at the row where
    // the lower one begins.
    const int split = progress_split(bar.top, bar.bottom);
    gradient(hdc, RECT{span.begin, bar.top + 1, span.end, split}, RGB(0xF1, 0xCF, 0x72), 255, RGB(0xC1, 0x8F, 0x30),
             255, false);
    gradient(hdc, RECT{span.begin, split, span.end, bar.bottom - 1}, RGB(0xC1, 0x8F, 0x30), 255, RGB(0x8F, 0x64, 0x20),
             255, false);
}

std::string Painter::to_utf8(std::wstring_view text) { return kpatch::to_utf8(text); }

}  // namespace kpatch::kit
