// The launcher screen in layout units (840 x 420 at 96 DPI): every rectangle, the item
// numbers that hit testing returns, what activating an item does and the keyboard rules.
// Pure: no GDI, no window; the window feeds it numbers and carries out the answer.
#pragma once

#include "kit/geometry.h"
#include "launcher/contract/patcher_ui.h"

#include <array>

namespace kpatch {

using kit::Rect;

inline constexpr int kLayoutWidth = 840;
inline constexpr int kLayoutHeight = 420;

struct LauncherLayout {
    Rect window, shade, accent, logo;
    Rect status, file_label, file_bar, total_label, total_bar;
    Rect play, client_line, chooser, chooser_v1, chooser_v2;
    std::array<Rect, 3> coins;
    Rect language, settings, minimise, close;
    Rect right_column, news_header;
    std::array<Rect, 3> news_cards;
    Rect changelog_header;
    std::array<Rect, 3> changelog_cards;
    Rect settings_panel;
};

// lines: the number of status lines, clamped to 1..5.
LauncherLayout build_layout(int lines);

bool contains(const Rect& r, int x, int y);

// Items (hit_test's answers); -1 is none.
enum LauncherItem : int {
    ItemNone = -1,
    ItemPlay = 0,
    ItemCoinHome = 1,
    ItemCoinDiscord = 2,
    ItemCoinFacebook = 3,
    ItemLanguage = 4,
    ItemSettings = 5,
    ItemMinimise = 6,
    ItemClose = 7,
    ItemNews1 = 8,
    ItemChangelog1 = 11,
    ItemClientSelector = 14,
    ItemChooserV1 = 15,
    ItemChooserV2 = 16,
    ItemQuality0 = 40,
    ItemRepair = 44,
    ItemLanguage0 = 60,
};

enum OpenPanel : int { PanelNone = 0, PanelSettings = 1, PanelLanguage = 2, PanelChooser = 3 };

// The language list for n languages: (n + 10) / 11 columns of (n + c - 1) / c rows.
int language_columns(int n);
int language_rows(int n);
Rect language_panel(int n);
Rect language_row(int n, int i);
Rect quality_row(int quality);  // 0..3
inline constexpr Rect kRepairButton{618, 235, 204, 34};

struct HitState {
    int open_panel = PanelNone;
    Rect client_selector;             // as drawn by the last paint
    std::array<bool, 3> news_link{};  // the news card's item has a url
    std::array<bool, 3> changelog_link{};
    int language_count = 16;
};

int hit_test(const LauncherLayout& layout, const HitState& state, int x, int y);
bool in_open_panel(const LauncherLayout& layout, const HitState& state, int x, int y);

// WM_NCHITTEST: the top strip (y <= 41) and the free left column (x <= 267) drag the window.
bool is_drag_area(const LauncherLayout& layout, const HitState& state, int x, int y);

// Whether row V2 of the chooser can be chosen (alpha mode neither 2 nor 3).
inline bool v2_available(int alpha_mode) { return alpha_mode != AlphaNotPublished && alpha_mode != AlphaSwitchedOff; }

struct ActivationState {
    bool play_enabled = false;
    bool maintenance_lock = false;
    bool shift = false;
    bool client_v2 = false;
    bool tools_enabled = false;
    int alpha_mode = AlphaUnknown;
    int open_panel = PanelNone;
};

struct Action {
    enum Kind {
        None,
        Button,       // call the handler with `button`
        TogglePanel,  // index: the panel
        Minimise,
        Close,
        OpenNewsLink,  // index 0..2
        OpenChangelogLink,
        ChooseClient,    // close the chooser; when `notify`, set the V2 flag to index and call the handler
        SetQuality,      // index 0..3, then close the panel
        Repair,          // close the panel, then the handler with Repair
        ChooseLanguage,  // index: the row
    };
    Kind kind = None;
    int index = 0;
    UiButton button = Play;
    bool notify = false;
};

Action activation(int item, const ActivationState& state);

// The hand cursor over an item that does something when clicked: not over Play while it is
// off or locked by maintenance, the client selector while the tools are off, nor the
// chooser's V2 row while V2 cannot be chosen.
bool shows_hand(int item, const ActivationState& state);

// Keyboard: what a WM_KEYDOWN does. `highlight` is the chooser row (-1, 0, 1).
struct KeyResult {
    bool handled = false;  // false: default processing
    bool close_panel = false;
    int highlight = -1;       // the chooser highlight afterwards
    int activate = ItemNone;  // an item to activate
};
KeyResult key_action(unsigned key, int open_panel, int highlight, bool v2_is_available);

}  // namespace kpatch
