// The setup window's drawing: the whole window into the off-screen surface, in a fixed
// order, and the setup's own widgets.
#include "setup/ui/setup_window.h"

#include "common/localization.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kpatch {
namespace {

// The palette of text, fields and frames: kNotice colours the status message, a blocked location
// message and the marks of cards to be removed; kTitle the title, an editable folder path and an
// active card's text; kDisabled the labels of disabled controls.
constexpr COLORREF kNotice = RGB(0xE0, 0x73, 0x5F);
constexpr COLORREF kTitle = RGB(0xE9, 0xCF, 0x9C);
constexpr COLORREF kText = RGB(0xC5, 0xAB, 0x83);
constexpr COLORREF kMuted = RGB(0x76, 0x6A, 0x5E);
constexpr COLORREF kDisabled = RGB(0x64, 0x5E, 0x58);
constexpr COLORREF kHoverText = RGB(0xF0, 0xC7, 0x7A);
constexpr COLORREF kGold = RGB(0xDF, 0xB4, 0x4B);
constexpr COLORREF kFieldTop = RGB(0x0E, 0x0B, 0x08);
constexpr COLORREF kFieldBottom = RGB(0x21, 0x1B, 0x15);
constexpr COLORREF kFrameHover = RGB(0x8A, 0x6D, 0x45);
constexpr COLORREF kFrame = RGB(0x55, 0x40, 0x26);

// Draws one line, vertically centred in box and never wrapped. DT_NOPREFIX keeps an "&" in a
// folder or language name from becoming an underline. An empty text returns before any DC mode is
// touched.
void draw_line(HDC hdc, std::wstring_view text, RECT box, COLORREF colour, UINT align) {
    if (text.empty()) return;
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, colour);
    DrawTextW(hdc, text.data(), static_cast<int>(text.size()), &box, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// With GGI_MARK_NONEXISTING_GLYPHS a missing glyph comes back as index 0xFFFF, so the character
// counts as present only when one index was converted and it is not that marker.
bool font_has_glyph(HDC hdc, wchar_t ch) {
    WORD index = 0xFFFF;
    return GetGlyphIndicesW(hdc, &ch, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == 1 && index != 0xFFFF;
}

}  // namespace

// "✓" and "✕" in the selected font, or drawn as strokes of the capitals' height where the
// font has no such glyph (Tahoma has neither; Windows would substitute a linked font).
void SetupWindow::draw_mark(HDC hdc, const std::wstring& mark, const RECT& box, COLORREF colour, bool right) {
    // Only these two exact one-character marks can be drawn as strokes. Any other mark, such as
    // "1".."3", goes through the font, and so does a tick or cross the font can render.
    const bool tick = mark == L"\u2713", cross = mark == L"\u2715";
    if ((!tick && !cross) || font_has_glyph(hdc, mark[0])) {
        // right aligns the mark to the box's right edge, as for the tick on the language list's
        // current row; otherwise text_in_rect places it.
        if (right)
            draw_line(hdc, mark, box, colour, DT_RIGHT);
        else
            text_in_rect(hdc, mark, box, colour);
        return;
    }
    // The stroke image is sized so its ink is as tall as the font's capitals; ink is how many of
    // the image's 14 units the strokes span. Example: a tick with a cap height of 11 pixels gives
    // size = round(11 × 14 / 6.6) = round(23.3) = 23 and u ≈ 1.64. The image is never smaller than
    // 8 pixels.
    const kit::CapMetrics m = cap_metrics(hdc);
    const double ink = tick ? 6.6 : 7.0;  // the strokes' height in units of the 14-unit box
    const int size = std::max(8, kit::round_half_away(m.cap_height * 14.0 / ink));
    const double u = size / 14.0;
    // The ink's left margin and width inside the image, scaled by u. With size 23 the tick's ink
    // starts round(3.05 × 1.643) = 5 pixels in and is round(7.9 × 1.643) = 13 pixels wide.
    const int ink_left = kit::round_half_away((tick ? 3.05 : 3.5) * u);
    const int ink_width = kit::round_half_away((tick ? 7.9 : 7.0) * u);
    // Shifting by ink_left makes the visible strokes, not the image's empty margin, start at
    // box.left; on the right, x + ink_left + ink_width lands exactly on box.right. Vertically the
    // image is centred, with any odd pixel left below it.
    const int x = right ? box.right - ink_width - ink_left : box.left - ink_left;
    const int y = box.top + (box.bottom - box.top - size) / 2;
    draw_pixels(hdc, tick ? render_tick(size, size, colour) : render_cross(size, colour), x, y);
}

// Measures the label in the bold 12 font in device pixels and converts it back to layout units for
// change_button_rect, so the button follows the current language and scale. The saved state puts
// the caller's font back on return.
kit::Rect SetupWindow::change_rect(HDC hdc) {
    kit::SavedDcState saved(hdc);
    SelectObject(hdc, font(12, true));
    return change_button_rect(to_layout_units(measure(hdc, ui_text(Text::ChangeFolder)), scale()));
}

// Wraps text to the left panel's 240-unit column and draws it from y down, advancing the caller's
// y by 15 layout units per drawn line so the next block starts below. For a subtitle,
// visible_subtitle keeps at most four lines, forcing an ellipsis on the fourth.
void SetupWindow::draw_text_lines(HDC hdc, int& y, const std::wstring& text, bool bold, COLORREF colour,
                                  bool subtitle) {
    kit::SavedDcState saved(hdc);
    SelectObject(hdc, font(12, bold));
    const int width = to_device(static_cast<double>(setup_rect::kTextWidth));
    std::vector<std::wstring> lines = wrap_lines(hdc, text, width);
    if (subtitle) {
        lines = visible_subtitle(std::move(lines),
                                 [&](const std::wstring& line) { return ellipsize(hdc, line, width, true); });
    }
    for (const std::wstring& line : lines) {
        // Each line is drawn twice: first in black, one device line lower, then in colour on top.
        // Because of this order, the coloured text covers the shadow except along its lower edge.
        RECT box = to_device(kit::Rect{setup_rect::kTextLeft, y, setup_rect::kTextWidth, setup_rect::kLineHeight});
        RECT shadow = box;
        OffsetRect(&shadow, 0, device_line());
        draw_line(hdc, line, shadow, RGB(0, 0, 0), DT_LEFT);
        draw_line(hdc, line, box, colour, DT_LEFT);
        y += setup_rect::kLineHeight;
    }
}

// Draws the whole window back to front: the backdrop, the heading, the progress bar, tick box or
// reinstall button, the main button, the location and shortcut sections, the step cards, the
// coins, the flag and the title-bar glyphs. The language list comes last so it lies over
// everything. Painting also stores change_ and open_box_, which the hit test reads, so the hit
// areas follow the last paint.
void SetupWindow::paint(HDC hdc, int width, int height) {
    namespace r = setup_rect;
    namespace it = setup_item;
    // The backdrop is rendered once and reused by every later paint.
    if (!has_backdrop()) render_backdrop(hdc, width, height, r::kShade, r::kAccent, r::kLogo);
    draw_backdrop(hdc);
    SetBkMode(hdc, TRANSPARENT);

    const bool busy = is_busy_screen(screen_);
    const bool removal = is_removal_screen(screen_);
    // Only Install and Exists let the folder, "Change…" and the shortcut boxes be used; the other
    // screens show them disabled.
    const bool editable = screen_ == SetupScreen::Install || screen_ == SetupScreen::Exists;

    // Heading: the status message replaces the title.
    const ScreenHeading heading = screen_heading(screen_);
    // y is carried through every text block, so whatever goes below the heading sits under however
    // many lines the title and subtitle wrapped to.
    int y = r::kTitleTop;
    draw_text_lines(hdc, y, status_.empty() ? ui_text(heading.title) : status_, true,
                    status_.empty() ? kTitle : kNotice, false);
    // When the screen's row says the subtitle is a folder, it shows the registered folder on
    // Exists and the chosen folder otherwise. Other screens use their optional subtitle entry, or
    // show none.
    std::wstring subtitle = heading.subtitle_is_folder ? (screen_ == SetupScreen::Exists ? registered_ : folder_)
                            : heading.subtitle         ? ui_text(*heading.subtitle)
                                                       : std::wstring();
    if (!subtitle.empty()) {
        // The 3-unit gap is added only when a subtitle is actually drawn.
        y += 3;
        draw_text_lines(hdc, y, subtitle, false, kText, true);
    }

    if (busy) {
        // The progress block hangs from the current y: a 15-unit row at y + 11 and a 7-unit bar at
        // y + 30, showing progress_percent of the last polled cell value.
        progress_bar(hdc, kit::Rect{14, y + 11, 240, 15}, kit::Rect{14, y + 30, 240, 7}, ui_text(Text::ProgressTotal),
                     progress_percent(screen_, progress_));
    }
    if (screen_ == SetupScreen::Done) {
        // Recomputed on every paint of Done because its position depends on the wrapped heading;
        // clicks on the box are tested against this stored rect.
        open_box_ = kit::Rect{14, y + 14, 240, 22};
        check_box(hdc, open_box_, ui_text(Text::OpenLauncherNow), open_launcher_, true, hover_ == it::kOpenLauncherBox);
    }
    if (screen_ == SetupScreen::Exists) {
        // Reinstall is enabled only when the location passed check_location, and it lights up on
        // hover only then.
        secondary_button(hdc, r::kReinstall, ui_text(Text::Reinstall), location_ok_,
                         hover_ == it::kReinstall && location_ok_);
    }

    // main_hover needs the button enabled, so a disabled button never lights up. The pressed look
    // also needs the pointer still over it, and the shield is passed only where the screen's row
    // asks for it.
    const bool main_enabled = main_button_enabled(screen_, location_ok_);
    const bool main_hover = main_enabled && hover_ == it::kMain;
    cta_button(hdc, r::kMainButton, ui_text(main_label_entry(screen_)), main_enabled, main_hover,
               main_hover && pressed_ == it::kMain, main_has_shield(screen_) ? shield_.get() : nullptr);

    section_header(hdc, r::kLocationSection, ui_text(Text::InstallLocation));
    // change_ is refreshed on every paint, even on removal screens where the button is hidden,
    // because the folder field's rect is derived from it and the hit test reads it.
    change_ = change_rect(hdc);
    // The error frame marks only a folder refused by rule, not one short of space, and never
    // appears on removal screens.
    const bool field_error = refused_by_rule_ && !removal;
    folder_field(hdc, folder_field_rect(screen_, change_), folder_, !editable || uninstall_mode_, field_error,
                 hover_ == it::kFolderField);
    if (!removal) {
        secondary_button(hdc, change_, ui_text(Text::ChangeFolder), editable, editable && hover_ == it::kChange);
        if (!location_message_.empty()) {
            kit::SavedDcState saved(hdc);
            SelectObject(hdc, font(12, false));
            const RECT box = to_device(r::kLocationMessage);
            // The message is cut to one line with an ellipsis. A blocked location shows it in
            // kNotice, a passing space note in kMuted.
            draw_line(hdc, ellipsize(hdc, location_message_, box.right - box.left), box, blocked_ ? kNotice : kMuted,
                      DT_LEFT);
        }
        section_header(hdc, r::kShortcutsSection, ui_text(Text::Shortcuts));
        check_box(hdc, r::kDesktopBox, ui_text(Text::DesktopShortcut), desktop_shortcut_, editable,
                  hover_ == it::kDesktopBox);
        check_box(hdc, r::kStartMenuBox, ui_text(Text::StartMenuShortcut), start_menu_, editable,
                  hover_ == it::kStartMenuBox);
    }

    section_header(hdc, r::kStepsSection, ui_text(steps_title_entry(screen_)));
    const auto states = card_states(screen_, static_cast<int>(progress_));
    const auto texts = card_text_entries(screen_);
    // Marks, texts and states share the card's index, so card i always pairs its own text with its
    // own state.
    for (int i = 0; i < 3; ++i) {
        step_card(hdc, r::kCards[i], card_mark(screen_, i, states[i]), ui_text(texts[i]), states[i]);
    }

    coin(hdc, "coin_home", r::kHomeCoin, hover_ == it::kHome);
    coin(hdc, "coin_discord", r::kDiscordCoin, hover_ == it::kDiscord);
    coin(hdc, "coin_facebook", r::kFacebookCoin, hover_ == it::kFacebook);

    // The flag is drawn at full opacity and lifted one device line while hovered or while the list
    // is open; an open list also gets a gold underline one device line thick.
    const bool flag_lit = hover_ == it::kLanguage || list_open_;
    draw_image(hdc, "flag_" + to_utf8(current_language_code()), r::kFlag, flag_lit ? 255 : 215, kit::kNoTint,
               flag_lit ? -device_line() : 0);
    if (list_open_) {
        RECT line = to_device(r::kFlagUnderline);
        line.bottom = line.top + device_line();
        fill(hdc, line, kGold);
    }

    glyph_button(hdc, r::kMinimise, "glyph_min", hover_ == it::kMinimise, false, false);
    // On a busy screen the close glyph never shows hover, because handle ignores WM_CLOSE there.
    glyph_button(hdc, r::kClose, "glyph_close", hover_ == it::kClose && !busy, true, false);

    if (list_open_) language_list(hdc);
}

// Coins rest at alpha 225 and, on hover, go to full opacity and rise by one device line.
void SetupWindow::coin(HDC hdc, const char* name, const kit::Rect& rect, bool hover) {
    draw_image(hdc, name, rect, hover ? 255 : 225, kit::kNoTint, hover ? -device_line() : 0);
}

void SetupWindow::secondary_button(HDC hdc, const kit::Rect& rect, const std::wstring& label, bool enabled,
                                   bool hover) {
    // Enabled buttons get a lighter gradient with a faint white line (alpha 18) just inside the
    // top edge. Disabled ones get a darker gradient with no highlight line.
    const RECT d = to_device(rect);
    COLORREF text, border;
    if (enabled) {
        gradient(hdc, d, RGB(0x2C, 0x23, 0x1A), 255, RGB(0x1A, 0x14, 0x10), 255, false);
        fill_alpha(hdc, RECT{d.left + 1, d.top + 1, d.right - 1, d.top + 1 + device_line()}, RGB(0xFF, 0xFF, 0xFF), 18);
        text = hover ? kHoverText : kText;
        border = hover ? kFrameHover : RGB(0x5A, 0x46, 0x30);
    } else {
        gradient(hdc, d, RGB(0x24, 0x1B, 0x15), 255, RGB(0x1A, 0x14, 0x10), 255, false);
        text = kDisabled;
        border = RGB(0x4A, 0x3C, 0x2A);
    }
    frame(hdc, d, border);
    kit::SavedDcState saved(hdc);
    SelectObject(hdc, font(12, true));
    text_in_rect(hdc, label, d, text, true);
}

void SetupWindow::folder_field(HDC hdc, const kit::Rect& rect, const std::wstring& path, bool disabled, bool error,
                               bool hover) {
    const RECT d = to_device(rect);
    gradient(hdc, d, kFieldTop, 255, kFieldBottom, 255, false);
    // The error frame takes precedence over hover, and a disabled field never shows the hover
    // frame.
    frame(hdc, d, error ? RGB(0x8A, 0x3A, 0x2E) : hover && !disabled ? kFrameHover : kFrame);
    kit::SavedDcState saved(hdc);
    SelectObject(hdc, font(12, false));
    const RECT inner = to_device(kit::Rect{rect.x + 10, rect.y, rect.width - 20, rect.height});
    draw_line(hdc, ellipsize(hdc, path, inner.right - inner.left), inner, disabled ? kText : kTitle, DT_LEFT);
}

void SetupWindow::check_box(HDC hdc, const kit::Rect& rect, const std::wstring& label, bool checked, bool enabled,
                            bool hover) {
    // A 14-unit square is centred vertically in rect; a 22-unit row gives an offset of (22 − 14) /
    // 2 = 4. The tick is rendered at the box's exact device size, and the label starts 22 units
    // in: the 14-unit box plus an 8-unit gap.
    const RECT box = to_device(kit::Rect{rect.x, rect.y + (rect.height - 14) / 2, 14, 14});
    gradient(hdc, box, kFieldTop, 255, kFieldBottom, 255, false);
    frame(hdc, box, enabled && hover ? kFrameHover : kFrame);
    if (checked) {
        draw_pixels(hdc, render_tick(box.right - box.left, box.bottom - box.top, enabled ? kGold : kDisabled), box.left,
                    box.top);
    }
    kit::SavedDcState saved(hdc);
    SelectObject(hdc, font(12, false));
    draw_line(hdc, label, to_device(kit::Rect{rect.x + 22, rect.y, rect.width - 22, rect.height}),
              !enabled ? kDisabled
              : hover  ? kHoverText
                       : kText,
              DT_LEFT);
}

void SetupWindow::step_card(HDC hdc, const kit::Rect& rect, const std::wstring& mark, const std::wstring& text,
                            CardState state) {
    const RECT d = to_device(rect);
    COLORREF mark_colour;
    // The active card gets a translucent red gradient, fading from alpha 208 to 176, and a gold
    // mark. Every other card gets a flat translucent fill, with the mark coloured by its state.
    if (state == CardState::Active) {
        gradient(hdc, d, RGB(0x42, 0x08, 0x04), 208, RGB(0x2A, 0x0A, 0x06), 176, true);
        frame(hdc, d, RGB(0x4F, 0x3F, 0x2A));
        mark_colour = kGold;
    } else {
        fill_alpha(hdc, d, RGB(0x0D, 0x0A, 0x08), 153);
        frame(hdc, d, RGB(0x3A, 0x2C, 0x20));
        mark_colour = state == CardState::Done          ? RGB(0x8F, 0xAE, 0x5A)
                      : state == CardState::ToBeRemoved ? kNotice
                                                        : kMuted;
    }
    kit::SavedDcState saved(hdc);
    SelectObject(hdc, font(20, true));
    // The mark uses the bold 20 font in a 24-unit band 12 units in from the card's corner; the
    // text below starts at y + 44.
    draw_mark(hdc, mark, to_device(kit::Rect{rect.x + 12, rect.y + 12, rect.width - 24, 24}), mark_colour, false);
    SelectObject(hdc, font(12, false));
    const std::vector<std::wstring> lines = wrap_lines(hdc, text, to_device(static_cast<double>(rect.width - 24)));
    // card_text_lines keeps the text inside the card. For a 112-unit card, 44 + 4 × 15 = 104 stays
    // within 112 − 6 = 106, so four lines show and any further wrapped lines are dropped.
    const int shown = card_text_lines(rect.height);
    for (int i = 0; i < shown && i < static_cast<int>(lines.size()); ++i) {
        draw_line(hdc, lines[i],
                  to_device(kit::Rect{rect.x + 12, rect.y + 44 + i * setup_rect::kLineHeight, rect.width - 24,
                                      setup_rect::kLineHeight}),
                  state == CardState::Active ? kTitle : kText, DT_LEFT);
    }
}

// Draws the panel and its heading, then one row per language code in list order at g.item(k). The
// row's hover id is kFirstLanguage + k, the same id run_command maps back to a row.
void SetupWindow::language_list(HDC hdc) {
    const auto& codes = language_codes();
    const LanguageListGeometry g = language_list_geometry(static_cast<int>(codes.size()));
    panel(hdc, g.list);
    kit::SavedDcState saved(hdc);
    SelectObject(hdc, font(12, true));
    text_in_rect(hdc, ui_text(Text::Language), to_device(kit::Rect{g.list.x, g.list.y + 6, g.list.width, 26}),
                 RGB(0xD9, 0xB2, 0x4C), true);
    const std::wstring current = current_language_code();
    for (int k = 0; k < static_cast<int>(codes.size()); ++k) {
        const kit::Rect item = g.item(k);
        const bool is_current = codes[k] == current;
        if (hover_ == setup_item::kFirstLanguage + k) fill(hdc, to_device(item), RGB(0x4A, 0x3C, 0x1E));
        draw_image(hdc, "flag_" + to_utf8(codes[k]), kit::Rect{item.x + 14, item.y + 7, 20, 15},
                   is_current ? 255 : 215);
        // The current language is set in bold with a brighter colour, a full-opacity flag and a
        // tick 14 units from the row's right edge. The name runs from x + 43 to 36 units short of
        // the right edge so it never reaches the tick.
        SelectObject(hdc, font(12, is_current));
        RECT name = to_device(item);
        name.left = to_device(static_cast<double>(item.x + 43));
        name.right = to_device(static_cast<double>(item.x + item.width - 36));
        const COLORREF colour = is_current ? RGB(0xF0, 0xD0, 0x78) : RGB(0xC4, 0xA8, 0x60);
        draw_line(hdc, ellipsize(hdc, language_display_name(codes[k]), name.right - name.left), name, colour, DT_LEFT);
        if (is_current) {
            draw_mark(hdc, L"\u2713", to_device(kit::Rect{item.x, item.y, item.width - 14, item.height}), colour, true);
        }
    }
}

}  // namespace kpatch
