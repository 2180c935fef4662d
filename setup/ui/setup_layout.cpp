/*
 * Pure layout arithmetic for the setup window in layout units: rectangles, card states, the
 * progress percentage, hit testing, cursor and drag decisions, parsing of a forced DPI value, and
 * the antialiased tick and cross images. Hit testing checks the open language list first, then the
 * fixed controls, then the items of the current screen.
 */
#include "setup/ui/setup_layout.h"

#include <algorithm>
#include <cmath>

namespace kpatch {

// Rectangles are half-open: x 10 with width 5 covers 10 to 14.
bool contains(const kit::Rect& rect, int x, int y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// The right edge stays at 826 whatever the label width; a 74-unit label gives x 726 and width 100.
kit::Rect change_button_rect(int label_units) { return {800 - label_units, 86, label_units + 26, 30}; }

// On removal screens the field reaches 826. Elsewhere it ends at `change.x - 8`, since 282 +
// (`change.x` - 290) = `change.x` - 8.
kit::Rect folder_field_rect(SetupScreen screen, const kit::Rect& change) {
    return {282, 86, is_removal_screen(screen) ? 544 : change.x - 290, 30};
}

// 150 pixels at scale 1.5 gives 100 units. A scale of zero or below returns the pixels unchanged.
int to_layout_units(int pixels, double scale) { return scale > 0 ? kit::round_half_away(pixels / scale) : pixels; }

ScreenHeading screen_heading(SetupScreen screen) {
    const ScreenTraits& traits = screen_traits(screen);
    return {traits.title, traits.subtitle, traits.subtitle_is_folder};
}

Text main_label_entry(SetupScreen screen) { return screen_traits(screen).main_label; }

bool main_has_shield(SetupScreen screen) { return screen_traits(screen).shield; }

bool main_button_enabled(SetupScreen screen, bool location_ok) {
    if (is_busy_screen(screen)) return false;
    if (screen == SetupScreen::Install) return location_ok;
    return true;
}

Text steps_title_entry(SetupScreen screen) {
    return is_removal_screen(screen) ? Text::WhatIsRemoved : Text::WhatHappensNext;
}

std::array<Text, 3> card_text_entries(SetupScreen screen) {
    if (is_removal_screen(screen)) return {Text::RemovesGameFiles, Text::RemovesShortcuts, Text::RemovesAppsEntry};
    return {Text::NextWindowsPermission, Text::NextInstalledWithShortcuts, Text::NextLauncherDownloads};
}

std::array<CardState, 3> card_states(SetupScreen screen, int progress) {
    using S = CardState;
    switch (screen) {
        case SetupScreen::Install:
        case SetupScreen::Exists: return {S::Pending, S::Pending, S::Pending};
        case SetupScreen::Permission: return {S::Active, S::Pending, S::Pending};
        case SetupScreen::Installing: return {S::Done, S::Active, S::Pending};
        case SetupScreen::Done: return {S::Done, S::Done, S::Active};
        case SetupScreen::Uninstall: return {S::ToBeRemoved, S::ToBeRemoved, S::ToBeRemoved};
        case SetupScreen::Removed: return {S::Done, S::Done, S::Done};
        case SetupScreen::Removing: {
            std::array<CardState, 3> states{};
            for (int i = 0; i < 3; ++i) {
                // Card i is done from cell value i + 3 and active at i + 2.
                states[i] = progress >= i + 3 ? S::Done : progress == i + 2 ? S::Active : S::ToBeRemoved;
            }
            return states;
        }
    }
    // Reached only for a screen value outside the cases above.
    return {S::Pending, S::Pending, S::Pending};
}

std::wstring card_mark(SetupScreen screen, int card, CardState state) {
    if (state == CardState::Done) return L"\u2713";
    if (is_removal_screen(screen)) return L"\u2715";
    return std::to_wstring(card + 1);
}

// A cell of 3 gives 60%, 7 is clamped to 100%, and a negative value gives 0%. The Permission
// screen always shows 0%.
int progress_percent(SetupScreen screen, long cell_value) {
    if (screen == SetupScreen::Permission) return 0;
    long percent = std::clamp(cell_value, 0L, 5L) * 20;
    return static_cast<int>(std::clamp(percent, 0L, 100L));
}

// Four lines or fewer pass through unchanged. With five or more, only four are kept, and the
// fourth is ellipsized to show the cut.
std::vector<std::wstring> visible_subtitle(std::vector<std::wstring> lines,
                                           const std::function<std::wstring(const std::wstring&)>& force_ellipsize) {
    if (lines.size() >= 5) {
        lines.resize(4);
        lines[3] = force_ellipsize(lines[3]);
    }
    return lines;
}

// 50 units of the card go to other content; a card too short for one line gives 0.
int card_text_lines(int card_height) { return std::max(0, (card_height - 50) / setup_rect::kLineHeight); }

kit::Rect LanguageListGeometry::item(int k) const {
    if (rows <= 0) return {};
    // Items fill column by column, with item k at column k / rows and row k % rows. Columns are
    // 208 apart with 206-wide items; rows start 32 units below the list top.
    return {list.x + 1 + (k / rows) * 208, list.y + 32 + (k % rows) * 28, 206, 28};
}

LanguageListGeometry language_list_geometry(int languages) {
    LanguageListGeometry g;
    int n = std::max(languages, 1);
    // A column holds at most 11 languages. For 23 languages this gives 3 columns and 8 rows, and a
    // list at x 146, 624 wide and 262 high. A count of zero is treated as one.
    g.columns = (n + 10) / 11;
    g.rows = (n + g.columns - 1) / g.columns;
    g.list = {772 - g.columns * 208 - 2, 42, g.columns * 208, g.rows * 28 + 38};
    return g;
}

int setup_hit_test(const HitContext& c, int x, int y) {
    namespace item = setup_item;
    namespace r = setup_rect;
    if (c.list_open) {
        LanguageListGeometry g = language_list_geometry(c.languages);
        for (int k = 0; k < c.languages; ++k) {
            if (contains(g.item(k), x, y)) return item::kFirstLanguage + k;
        }
        // A click on the list between items hits nothing rather than the control beneath it.
        if (contains(g.list, x, y)) return item::kNone;
    }
    if (contains(r::kMainButton, x, y)) return item::kMain;
    if (contains(r::kHomeCoin, x, y)) return item::kHome;
    if (contains(r::kDiscordCoin, x, y)) return item::kDiscord;
    if (contains(r::kFacebookCoin, x, y)) return item::kFacebook;
    if (contains(r::kLanguageButton, x, y)) return item::kLanguage;
    if (contains(r::kMinimise, x, y)) return item::kMinimise;
    if (contains(r::kClose, x, y)) return item::kClose;
    // The Done screen offers only the open-launcher box beyond the fixed controls.
    if (c.screen == SetupScreen::Done) return contains(c.open_box, x, y) ? item::kOpenLauncherBox : item::kNone;
    if (c.screen == SetupScreen::Exists && x >= 14 && x <= 253 && y >= 250 && y < 280) return item::kReinstall;
    if (c.screen != SetupScreen::Install && c.screen != SetupScreen::Exists) return item::kNone;
    // This matches the field's span from `folder_field_rect`, 282 to `change.x - 9`.
    if (x > 281 && x < c.change.x - 8 && y >= 86 && y < 116) return item::kFolderField;
    if (contains(c.change, x, y)) return item::kChange;
    if (x >= 282 && x <= 825 && y >= 187 && y < 209) return item::kDesktopBox;
    if (x >= 282 && x <= 825 && y >= 214 && y < 236) return item::kStartMenuBox;
    return item::kNone;
}

bool shows_hand(int item, SetupScreen screen, bool location_ok) {
    if (item == setup_item::kNone) return false;
    if (item == setup_item::kMain) return main_button_enabled(screen, location_ok);
    if (item == setup_item::kClose) return !is_busy_screen(screen);
    return true;
}

bool drags_window(const HitContext& context, int item, int x, int y) {
    if (item != setup_item::kNone) return false;
    if (context.list_open && contains(language_list_geometry(context.languages).list, x, y)) return false;
    // Empty space drags the window when it lies in the top band or left of the accent, but not
    // inside an open language list.
    return y < setup_rect::kDragBandBottom || x < setup_rect::kAccent.x;
}

std::optional<unsigned> forced_dpi(std::wstring_view value) {
    // Only the first 16 characters are read. Spaces and tabs, then an optional sign, then digits
    // are read, and any text after the digits is ignored.
    value = value.substr(0, 16);
    size_t i = 0;
    while (i < value.size() && (value[i] == L' ' || value[i] == L'\t')) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == L'+' || value[i] == L'-')) negative = value[i++] == L'-';
    long long number = 0;
    size_t digits = 0;
    for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i, ++digits) {
        number = number * 10 + (value[i] - L'0');
        if (number > 100000) number = 100000;  // far beyond any screen; keeps the sum small
    }
    // `144dpi` gives 144 and `96` gives 96. `95`, `-120` and `abc` give no value.
    if (digits == 0 || negative || number <= 95) return std::nullopt;
    return static_cast<unsigned>(number);
}

namespace {

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    // The point is projected onto the segment, and `t` is clamped so points beyond an end measure
    // to that endpoint. A zero-length segment measures to point a.
    double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double cx = ax + t * dx - px, cy = ay + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}

struct Segment {
    // The strokes lie on a 14-unit grid, scaled by the image width.
    double ax, ay, bx, by;  // in units of width / 14
};

kit::PixelImage render_strokes(int width, int height, COLORREF colour, const Segment& s1, const Segment& s2) {
    kit::PixelImage image(std::max(width, 0), std::max(height, 0));
    const double u = width / 14.0;
    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            const double px = column + 0.5, py = row + 0.5;
            const double d = std::min(segment_distance(px, py, s1.ax * u, s1.ay * u, s1.bx * u, s1.by * u),
                                      segment_distance(px, py, s2.ax * u, s2.ay * u, s2.bx * u, s2.by * u));
            // Each pixel is measured at its centre to the nearer stroke. Coverage is full within
            // 1.05u − 0.5 and fades to zero over one pixel; at width 14, u = 1 and a distance of
            // 1.55 gives 0.
            const double coverage = std::clamp(1.05 * u - d + 0.5, 0.0, 1.0);
            std::uint8_t* p = image.bgra.data() + (static_cast<size_t>(row) * image.width + column) * 4;
            // The colour channels are multiplied by coverage, so the BGRA output is premultiplied.
            p[0] = static_cast<std::uint8_t>(std::lround(GetBValue(colour) * coverage));
            p[1] = static_cast<std::uint8_t>(std::lround(GetGValue(colour) * coverage));
            p[2] = static_cast<std::uint8_t>(std::lround(GetRValue(colour) * coverage));
            p[3] = static_cast<std::uint8_t>(std::lround(255 * coverage));
        }
    }
    return image;
}

}  // namespace

kit::PixelImage render_tick(int width, int height, COLORREF colour) {
    // The two strokes meet at (5.65, 10.3). Height only limits the rows drawn, since the scale
    // comes from the width.
    return render_strokes(width, height, colour, {3.05, 7.7, 5.65, 10.3}, {5.65, 10.3, 10.95, 3.7});
}

kit::PixelImage render_cross(int size, COLORREF colour) {
    return render_strokes(size, size, colour, {3.5, 3.5, 10.5, 10.5}, {10.5, 3.5, 3.5, 10.5});
}

}  // namespace kpatch
