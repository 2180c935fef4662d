/*
 * Holds the launcher's fixed geometry in layout units and the pure decisions built on it.
 * build_layout places the status block and pushes the two progress rows down 15 units per status
 * line. hit_test maps a point to an item, letting an open panel take the point before the items
 * beneath it; activation and key_action turn an item or a key into an Action or KeyResult for the
 * window to carry out, and shows_hand and is_drag_area answer the cursor and dragging questions
 * from the same hit test.
 */
#include "launcher/ui/launcher_layout.h"

#include <algorithm>

namespace kpatch {

LauncherLayout build_layout(int lines) {
    // s is the status block's height, 15 units per line. Example: 3 lines give s = 45, so the file
    // label sits at y 204 and the total bar at y 260; line counts outside 1..5 are clamped first.
    const int s = 15 * std::clamp(lines, 1, 5);
    LauncherLayout l;
    l.window = {0, 0, 840, 420};
    l.shade = {0, 0, 268, 420};
    l.accent = {268, 0, 1, 420};
    l.logo = {71, 14, 126, 126};
    l.status = {14, 148, 240, s};
    l.file_label = {14, s + 159, 240, 15};
    l.file_bar = {14, s + 178, 240, 7};
    l.total_label = {14, s + 196, 240, 15};
    l.total_bar = {14, s + 215, 240, 7};
    l.play = {34, 323, 200, 54};
    l.client_line = {34, 388, 200, 18};
    l.chooser = {14, 231, 240, 68};
    l.chooser_v1 = {15, 237, 238, 28};
    l.chooser_v2 = {15, 265, 238, 28};
    l.coins = {Rect{282, 14, 22, 22}, Rect{314, 14, 22, 22}, Rect{346, 14, 22, 22}};
    l.language = {708, 11, 32, 28};
    l.settings = {740, 11, 32, 28};
    l.minimise = {772, 11, 32, 28};
    l.close = {804, 11, 32, 28};
    l.right_column = {282, 50, 544, 356};
    l.news_header = {282, 50, 544, 28};
    l.news_cards = {Rect{282, 86, 544, 48}, Rect{282, 139, 544, 48}, Rect{282, 192, 544, 48}};
    l.changelog_header = {282, 258, 544, 28};
    l.changelog_cards = {Rect{282, 294, 175, 112}, Rect{467, 294, 174, 112}, Rect{651, 294, 175, 112}};
    l.settings_panel = {606, 42, 228, 239};
    return l;
}

// Half-open: the right and bottom edges lie outside, so two rectangles that touch never both
// contain a point.
bool contains(const Rect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

// Up to 11 languages per column. Example: 16 languages give 2 columns of 8 rows; 0 languages give
// 0 columns, and language_rows then returns 0 instead of dividing by zero.
int language_columns(int n) { return (n + 10) / 11; }
int language_rows(int n) {
    int c = language_columns(n);
    return c > 0 ? (n + c - 1) / c : 0;
}
Rect language_panel(int n) {
    int c = language_columns(n), r = language_rows(n);
    // The panel grows leftward from x 802 by 208 units per column; its height is 28 units per row
    // plus 38 for the title.
    return {802 - 208 * c, 42, 208 * c, 28 * r + 38};
}
Rect language_row(int n, int i) {
    // Rows fill one column before the next: with 16 languages (8 rows), i 9 is column 1, row 1.
    // rows is held at 1 or more so i / r and i % r never divide by zero.
    int c = language_columns(n), r = std::max(1, language_rows(n));
    return {803 - 208 * c + 208 * (i / r), 74 + 28 * (i % r), 206, 28};
}
Rect quality_row(int quality) { return {607, 86 + 28 * quality, 226, 28}; }

namespace {

// The same rectangle as the layout's settings_panel; hit_test and in_open_panel use this constant
// for the settings panel.
constexpr Rect kSettingsArea{606, 42, 228, 239};  // x 606..833, y 42..280

}  // namespace

bool in_open_panel(const LauncherLayout& layout, const HitState& state, int x, int y) {
    switch (state.open_panel) {
        case PanelSettings: return contains(kSettingsArea, x, y);
        case PanelLanguage: return contains(language_panel(state.language_count), x, y);
        case PanelChooser: return contains(layout.chooser, x, y);
        default: return false;
    }
}

int hit_test(const LauncherLayout& l, const HitState& state, int x, int y) {
    // An open panel is tested first: a point on one of its rows returns that row, a point
    // elsewhere inside it returns ItemNone so nothing beneath is hit through it, and a point
    // outside falls through to the regular items.
    if (state.open_panel == PanelSettings) {
        for (int q = 0; q < 4; ++q)
            if (contains(quality_row(q), x, y)) return ItemQuality0 + q;
        if (contains(kRepairButton, x, y)) return ItemRepair;
        if (contains(kSettingsArea, x, y)) return ItemNone;
    } else if (state.open_panel == PanelLanguage) {
        for (int i = 0; i < state.language_count; ++i)
            if (contains(language_row(state.language_count, i), x, y)) return ItemLanguage0 + i;
        if (contains(language_panel(state.language_count), x, y)) return ItemNone;
    } else if (state.open_panel == PanelChooser) {
        if (contains(l.chooser_v1, x, y)) return ItemChooserV1;
        if (contains(l.chooser_v2, x, y)) return ItemChooserV2;
        if (contains(l.chooser, x, y)) return ItemNone;
    }
    // client_selector is the rectangle measured by the last paint, so the hit area follows the
    // label's drawn width.
    if (contains(state.client_selector, x, y)) return ItemClientSelector;
    if (contains(l.play, x, y)) return ItemPlay;
    for (int i = 0; i < 3; ++i)
        if (contains(l.coins[i], x, y)) return ItemCoinHome + i;
    if (contains(l.language, x, y)) return ItemLanguage;
    if (contains(l.settings, x, y)) return ItemSettings;
    if (contains(l.minimise, x, y)) return ItemMinimise;
    if (contains(l.close, x, y)) return ItemClose;
    // News and changelog cards are items only when their link flag is set; a card without a link
    // is not hit at all.
    for (int i = 0; i < 3; ++i)
        if (state.news_link[i] && contains(l.news_cards[i], x, y)) return ItemNews1 + i;
    for (int i = 0; i < 3; ++i)
        if (state.changelog_link[i] && contains(l.changelog_cards[i], x, y)) return ItemChangelog1 + i;
    return ItemNone;
}

bool is_drag_area(const LauncherLayout& layout, const HitState& state, int x, int y) {
    // Draggable only where no item is hit and no open panel covers the point, and then only in the
    // top strip or the left column.
    if (hit_test(layout, state, x, y) != ItemNone || in_open_panel(layout, state, x, y)) return false;
    return y <= 41 || x <= 267;
}

Action activation(int item, const ActivationState& s) {
    Action a;
    switch (item) {
        case ItemPlay:
            // Play gives no action while disabled; during a maintenance lock only a held Shift
            // lets it through.
            if (!s.play_enabled || (s.maintenance_lock && !s.shift)) return a;
            a.kind = Action::Button;
            a.button = s.client_v2 ? PlayV2 : Play;
            return a;
        case ItemCoinHome: a.kind = Action::Button, a.button = Website; return a;
        case ItemCoinDiscord: a.kind = Action::Button, a.button = Discord; return a;
        case ItemCoinFacebook: a.kind = Action::Button, a.button = Facebook; return a;
        case ItemLanguage: a.kind = Action::TogglePanel, a.index = PanelLanguage; return a;
        case ItemSettings: a.kind = Action::TogglePanel, a.index = PanelSettings; return a;
        case ItemMinimise: a.kind = Action::Minimise; return a;
        case ItemClose: a.kind = Action::Close; return a;
        case ItemClientSelector:
            if (s.tools_enabled) a.kind = Action::TogglePanel, a.index = PanelChooser;
            return a;
        case ItemChooserV1:
        case ItemChooserV2: {
            bool v2 = item == ItemChooserV2;
            // The V2 row does nothing while V2 cannot be chosen; V1 always can. notify is set only
            // when the tools are on and the choice differs from the current client.
            if (v2 && !v2_available(s.alpha_mode)) return a;
            a.kind = Action::ChooseClient;
            a.index = v2;
            a.notify = s.tools_enabled && v2 != s.client_v2;
            a.button = v2 ? ChooseV2 : ChooseV1;
            return a;
        }
        case ItemRepair:
            if (s.tools_enabled) a.kind = Action::Repair, a.button = Repair;
            return a;
        default: break;
    }
    // Ranged items take their index as the offset from the first item of the range: 3 news cards,
    // 3 changelog cards, 4 quality rows, at most 64 language rows.
    if (item >= ItemNews1 && item < ItemNews1 + 3)
        a.kind = Action::OpenNewsLink, a.index = item - ItemNews1;
    else if (item >= ItemChangelog1 && item < ItemChangelog1 + 3)
        a.kind = Action::OpenChangelogLink, a.index = item - ItemChangelog1;
    else if (item >= ItemQuality0 && item < ItemQuality0 + 4)
        a.kind = Action::SetQuality, a.index = item - ItemQuality0;
    else if (item >= ItemLanguage0 && item < ItemLanguage0 + 64)
        a.kind = Action::ChooseLanguage, a.index = item - ItemLanguage0;
    return a;
}

bool shows_hand(int item, const ActivationState& state) {
    switch (item) {
        case ItemNone: return false;
        // Shift is not looked at here, so Play shows no hand under a maintenance lock even though
        // a Shift-click activates it.
        case ItemPlay: return state.play_enabled && !state.maintenance_lock;
        case ItemClientSelector: return state.tools_enabled;
        case ItemChooserV2: return v2_available(state.alpha_mode);
        default: return true;
    }
}

KeyResult key_action(unsigned key, int open_panel, int highlight, bool v2_is_available) {
    KeyResult r;
    r.highlight = highlight;
    if (key == 0x1B /* VK_ESCAPE */) {
        // Escape closes whichever panel is open and clears the chooser highlight; with no panel
        // open it is left to default processing.
        if (open_panel != PanelNone) r.handled = r.close_panel = true, r.highlight = -1;
        return r;
    }
    const bool enter_or_space = key == 0x0D || key == 0x20;
    if (open_panel == PanelNone) {
        // With no panel open, Enter or Space activates Play, which still goes through activation's
        // checks.
        if (enter_or_space) r.handled = true, r.activate = ItemPlay;
        return r;
    }
    // Only the chooser answers arrows and Enter; with the settings or language panel open these
    // keys are left unhandled.
    if (open_panel != PanelChooser) return r;
    if (key == 0x26 /* VK_UP */) {
        r.handled = true, r.highlight = 0;
    } else if (key == 0x28 /* VK_DOWN */) {
        r.handled = true;
        // Down is handled even when V2 is unavailable, but the highlight then stays where it was.
        if (v2_is_available) r.highlight = 1;
    } else if (enter_or_space) {
        r.handled = true;
        // Enter on a highlighted row chooses it; with no row highlighted it closes the chooser
        // instead.
        if (highlight == 0 || highlight == 1)
            r.activate = ItemChooserV1 + highlight;
        else
            r.close_panel = true;
    }
    return r;
}

}  // namespace kpatch
