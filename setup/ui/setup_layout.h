// Where the setup window draws what, on which screen, and which command a mouse position
// hits. Positions are layout units of the 840 x 420 window. Pure: no GDI, no window; text
// widths and fitting come in as numbers or callables.
#pragma once

#include "common/localization.h"
#include "kit/geometry.h"
#include "kit/pixels.h"
#include "setup/ui/setup_screens.h"

#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch {

// The command items of the hit test.
namespace setup_item {
inline constexpr int kNone = -1;
inline constexpr int kMain = 0;
inline constexpr int kHome = 1;
inline constexpr int kDiscord = 2;
inline constexpr int kFacebook = 3;
inline constexpr int kLanguage = 4;
inline constexpr int kMinimise = 5;
inline constexpr int kClose = 6;
inline constexpr int kFolderField = 7;
inline constexpr int kChange = 8;
inline constexpr int kDesktopBox = 9;
inline constexpr int kStartMenuBox = 10;
inline constexpr int kOpenLauncherBox = 11;
inline constexpr int kReinstall = 12;
inline constexpr int kFirstLanguage = 60;
}  // namespace setup_item

namespace setup_rect {
inline constexpr int kWidth = 840;
inline constexpr int kHeight = 420;
inline constexpr kit::Rect kShade{0, 0, 268, 420};
inline constexpr kit::Rect kAccent{268, 0, 1, 420};
inline constexpr kit::Rect kLogo{71, 14, 126, 126};
inline constexpr kit::Rect kMainButton{34, 323, 200, 54};
inline constexpr kit::Rect kHomeCoin{282, 14, 22, 22};
inline constexpr kit::Rect kDiscordCoin{314, 14, 22, 22};
inline constexpr kit::Rect kFacebookCoin{346, 14, 22, 22};
inline constexpr kit::Rect kLanguageButton{740, 11, 32, 28};
inline constexpr kit::Rect kFlag{745, 17, 22, 17};
inline constexpr kit::Rect kFlagUnderline{745, 37, 22, 1};
inline constexpr kit::Rect kMinimise{772, 11, 32, 28};
inline constexpr kit::Rect kClose{804, 11, 32, 28};
inline constexpr kit::Rect kLocationSection{282, 50, 544, 28};
inline constexpr kit::Rect kLocationMessage{282, 122, 544, 15};
inline constexpr kit::Rect kShortcutsSection{282, 151, 544, 28};
inline constexpr kit::Rect kDesktopBox{282, 187, 544, 22};
inline constexpr kit::Rect kStartMenuBox{282, 214, 544, 22};
inline constexpr kit::Rect kStepsSection{282, 258, 544, 28};
inline constexpr std::array<kit::Rect, 3> kCards{kit::Rect{282, 294, 175, 112}, kit::Rect{467, 294, 174, 112},
                                                 kit::Rect{651, 294, 175, 112}};
inline constexpr kit::Rect kReinstall{14, 250, 240, 30};
inline constexpr int kTitleTop = 148;
inline constexpr int kTextLeft = 14;
inline constexpr int kTextWidth = 240;
inline constexpr int kLineHeight = 15;
inline constexpr int kDragBandBottom = 42;  // y above this, or x left of the accent, drags
}  // namespace setup_rect

bool contains(const kit::Rect& rect, int x, int y);

// "Change…" from the width of its label in layout units; the folder field beside it keeps
// an 8-unit gap, or spans the section on the removal screens.
kit::Rect change_button_rect(int label_units);
kit::Rect folder_field_rect(SetupScreen screen, const kit::Rect& change);
// A width in device pixels as layout units (pixels / scale, rounded).
int to_layout_units(int pixels, double scale);

// Title and subtitle entries of a screen (from its row in the screens table).
struct ScreenHeading {
    Text title = Text::InstallTitle;
    std::optional<Text> subtitle;
    bool subtitle_is_folder = false;
};
ScreenHeading screen_heading(SetupScreen screen);

// The main button's label, whether it carries the shield, and whether it is enabled.
Text main_label_entry(SetupScreen screen);
bool main_has_shield(SetupScreen screen);
bool main_button_enabled(SetupScreen screen, bool location_ok);

// The step section's title, the three cards' texts, and their states.
enum class CardState { Pending, Active, Done, ToBeRemoved };
Text steps_title_entry(SetupScreen screen);
std::array<Text, 3> card_text_entries(SetupScreen screen);
std::array<CardState, 3> card_states(SetupScreen screen, int progress);
// The card's mark: "✓" when done, else "1".."3", or "✕" on the removal screens.
std::wstring card_mark(SetupScreen screen, int card, CardState state);

// The percentage the progress bar shows: 0 on Permission, else cell value × 20 in 0..100.
int progress_percent(SetupScreen screen, long cell_value);

// At most four subtitle lines: with five or more, the fourth is cut with a forced ellipsis
// (force_ellipsize) and the rest dropped.
std::vector<std::wstring> visible_subtitle(std::vector<std::wstring> lines,
                                           const std::function<std::wstring(const std::wstring&)>& force_ellipsize);

// How many 15-unit text lines fit in a step card of this height (from y + 44, ending at or
// above bottom − 6).
int card_text_lines(int card_height);

// The language list for n languages: columns fill top to bottom, then the next column.
struct LanguageListGeometry {
    int columns = 0;
    int rows = 0;
    kit::Rect list;
    kit::Rect item(int k) const;
};
LanguageListGeometry language_list_geometry(int languages);

// What the hit test needs to know about the window.
struct HitContext {
    SetupScreen screen = SetupScreen::Install;
    bool list_open = false;
    int languages = 16;
    kit::Rect change;    // the "Change…" button as laid out now
    kit::Rect open_box;  // "Open the launcher now", as drawn on Done
};
int setup_hit_test(const HitContext& context, int x, int y);

// The hand cursor over an item, except over a disabled main button and a close button that
// does nothing on a busy screen.
bool shows_hand(int item, SetupScreen screen, bool location_ok);
// A position with no item drags the window in the top band and the left panel, but not
// inside an open language list.
bool drags_window(const HitContext& context, int item, int x, int y);

// "KEST_LAUNCHER_DPI": an integer read from at most 16 characters, used when above 95.
std::optional<unsigned> forced_dpi(std::wstring_view value);

// The check mark of a check box: two anti-aliased strokes in a box of width x height device
// pixels, in colour, premultiplied.
kit::PixelImage render_tick(int width, int height, COLORREF colour);
// A cross in a square box of `size` device pixels, strokes like the tick's: the stand-in for
// "✕" where the font has no such glyph (as "✓" falls back to render_tick).
kit::PixelImage render_cross(int size, COLORREF colour);

}  // namespace kpatch
