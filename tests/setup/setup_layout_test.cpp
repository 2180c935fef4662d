// The setup window's layout and hit test, card states, the preview states and the check
// mark, as pure functions.
#include "setup/ui/preview_state.h"
#include "setup/ui/setup_layout.h"

#include <gtest/gtest.h>

namespace {

using kpatch::CardState;
using kpatch::SetupScreen;
using kpatch::Text;
namespace item = kpatch::setup_item;

// Builds the hit-test input for one screen. The Change button is sized for a 52-unit label, and
// the launcher box has a fixed rectangle. Only the screen and whether the language list is open
// vary between rows.
kpatch::HitContext context(SetupScreen screen, bool list_open = false) {
    kpatch::HitContext c;
    c.screen = screen;
    c.list_open = list_open;
    c.change = kpatch::change_button_rect(52);  // x 748
    // This rectangle spans x 14 to 253 and y 212 to 233, which is where the Done row at 20,220
    // lands on kOpenLauncherBox.
    c.open_box = {14, 212, 240, 22};
    return c;
}

// Rows probe the edges of each item; a rectangle's last column is x + width - 1. The main button
// hits at 233 and misses at 234. The folder field ends at 739, and Change spans 748 to 825,
// leaving a gap of 8 units from 740 to 747.
TEST(SetupLayout, HitTestTable) {
    struct Case {
        SetupScreen screen;
        bool list_open;
        int x, y;
        int expected;
    };
    // In the open list, items run down a column first. Item 7 is the bottom of the left column at
    // y 297, and item 8 starts the right column at x 563, level with item 0 at y 74.
    const Case cases[] = {
        // The fixed items on every screen.
        {SetupScreen::Install, false, 34, 323, item::kMain},
        {SetupScreen::Install, false, 233, 376, item::kMain},
        {SetupScreen::Install, false, 234, 376, item::kNone},
        {SetupScreen::Installing, false, 100, 350, item::kMain},
        {SetupScreen::Removed, false, 282, 14, item::kHome},
        {SetupScreen::Removed, false, 335, 35, item::kDiscord},
        {SetupScreen::Removed, false, 367, 20, item::kFacebook},
        {SetupScreen::Install, false, 740, 11, item::kLanguage},
        {SetupScreen::Install, false, 772, 38, item::kMinimise},
        {SetupScreen::Installing, false, 835, 38, item::kClose},
        {SetupScreen::Install, false, 836, 20, item::kNone},
        // The folder field ends 8 units before "Change…", whose edges are its own.
        {SetupScreen::Install, false, 281, 100, item::kNone},
        {SetupScreen::Install, false, 282, 86, item::kFolderField},
        {SetupScreen::Install, false, 739, 115, item::kFolderField},
        {SetupScreen::Install, false, 740, 100, item::kNone},
        {SetupScreen::Install, false, 748, 100, item::kChange},
        {SetupScreen::Exists, false, 825, 115, item::kChange},
        {SetupScreen::Install, false, 282, 116, item::kNone},
        // Check boxes span the section; the gap between them hits nothing.
        {SetupScreen::Install, false, 825, 187, item::kDesktopBox},
        {SetupScreen::Install, false, 826, 200, item::kNone},
        {SetupScreen::Install, false, 400, 209, item::kNone},
        {SetupScreen::Exists, false, 400, 235, item::kStartMenuBox},
        // Only on Install and Exists.
        {SetupScreen::Permission, false, 300, 100, item::kNone},
        {SetupScreen::Uninstall, false, 300, 190, item::kNone},
        {SetupScreen::Removing, false, 760, 100, item::kNone},
        // Reinstall on Exists only; the launcher box on Done only.
        {SetupScreen::Exists, false, 14, 250, item::kReinstall},
        {SetupScreen::Exists, false, 253, 279, item::kReinstall},
        {SetupScreen::Exists, false, 254, 260, item::kNone},
        {SetupScreen::Install, false, 100, 260, item::kNone},
        {SetupScreen::Done, false, 20, 220, item::kOpenLauncherBox},
        {SetupScreen::Done, false, 300, 100, item::kNone},
        {SetupScreen::Done, false, 300, 190, item::kNone},
        // The open list: its items first, the rest of it nothing, the buttons outside still.
        {SetupScreen::Install, true, 355, 74, item::kFirstLanguage + 0},
        {SetupScreen::Install, true, 355, 297, item::kFirstLanguage + 7},
        {SetupScreen::Install, true, 563, 74, item::kFirstLanguage + 8},
        {SetupScreen::Install, true, 768, 297, item::kFirstLanguage + 15},
        {SetupScreen::Install, true, 560, 50, item::kNone},
        {SetupScreen::Install, true, 560, 302, item::kNone},
        {SetupScreen::Install, true, 300, 100, item::kFolderField},
        {SetupScreen::Install, true, 750, 20, item::kLanguage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kpatch::setup_hit_test(context(c.screen, c.list_open), c.x, c.y), c.expected)
            << "screen " << static_cast<int>(c.screen) << " list " << c.list_open << " at " << c.x << "," << c.y;
    }
}

TEST(SetupLayout, ChangeButtonGrowsWithItsLabelAndTheFieldKeepsItsGap) {
    // "Change…" 52 units wide at 100 %; at 150 % a label measured as 93 pixels is 62 units.
    const kpatch::kit::Rect narrow = kpatch::change_button_rect(kpatch::to_layout_units(52, 1.0));
    // A 62-unit label moves the button's left edge 10 units left, from 748 to 738, because its
    // right edge stays at 826.
    const kpatch::kit::Rect wide = kpatch::change_button_rect(kpatch::to_layout_units(93, 1.5));
    EXPECT_EQ(narrow.x, 748);
    EXPECT_EQ(narrow.x + narrow.width, 826);
    EXPECT_EQ(wide.x, 738);
    EXPECT_EQ(wide.x + wide.width, 826);
    // For either button, the field starts at 282 and ends exactly 8 units before the button.
    for (const auto& change : {narrow, wide}) {
        const auto field = kpatch::folder_field_rect(SetupScreen::Install, change);
        EXPECT_EQ(field.x, 282);
        EXPECT_EQ(change.x - (field.x + field.width), 8);
    }
    // With the wide button, Install's field would be 738 - 8 - 282 = 448 units wide; on Removing
    // it is 544.
    EXPECT_EQ(kpatch::folder_field_rect(SetupScreen::Removing, wide).width, 544);
    EXPECT_EQ(kpatch::to_layout_units(79, 1.5), 53);  // 52.67 rounds up
}

// Installing cards follow the progress value directly: 1 makes the first card active, and 3
// finishes it and makes the second active. Removing starts one step later. Card i is active at
// progress i + 2, nothing is active at 1, and all three are done at 5.
TEST(SetupLayout, CardStates) {
    using S = CardState;
    struct Case {
        SetupScreen screen;
        int progress;
        std::array<CardState, 3> states;
    };
    const Case cases[] = {
        {SetupScreen::Install, 0, {S::Pending, S::Pending, S::Pending}},
        {SetupScreen::Exists, 0, {S::Pending, S::Pending, S::Pending}},
        {SetupScreen::Permission, 1, {S::Active, S::Pending, S::Pending}},
        {SetupScreen::Installing, 3, {S::Done, S::Active, S::Pending}},
        {SetupScreen::Done, 0, {S::Done, S::Done, S::Active}},
        {SetupScreen::Uninstall, 0, {S::ToBeRemoved, S::ToBeRemoved, S::ToBeRemoved}},
        {SetupScreen::Removing, 1, {S::ToBeRemoved, S::ToBeRemoved, S::ToBeRemoved}},
        {SetupScreen::Removing, 2, {S::Active, S::ToBeRemoved, S::ToBeRemoved}},
        {SetupScreen::Removing, 3, {S::Done, S::Active, S::ToBeRemoved}},
        {SetupScreen::Removing, 4, {S::Done, S::Done, S::Active}},
        {SetupScreen::Removing, 5, {S::Done, S::Done, S::Done}},
        {SetupScreen::Removed, 0, {S::Done, S::Done, S::Done}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kpatch::card_states(c.screen, c.progress), c.states)
            << "screen " << static_cast<int>(c.screen) << " progress " << c.progress;
    }
    // Removing with cell value 3: "✓", then the active card's own mark, then a red "✕".
    auto states = kpatch::card_states(SetupScreen::Removing, 3);
    EXPECT_EQ(kpatch::card_mark(SetupScreen::Removing, 0, states[0]), L"\u2713");
    // On Removing, both the active card and the cards still to be removed show the cross. While
    // installing, an active card shows its own number, 2 for index 1.
    EXPECT_EQ(kpatch::card_mark(SetupScreen::Removing, 1, states[1]), L"\u2715");
    EXPECT_EQ(kpatch::card_mark(SetupScreen::Removing, 2, states[2]), L"\u2715");
    EXPECT_EQ(kpatch::card_mark(SetupScreen::Installing, 1, CardState::Active), L"2");
    // On Removed, the three card texts name the game files, the shortcuts and the Apps entry.
    EXPECT_EQ(kpatch::card_text_entries(SetupScreen::Removed),
              (std::array<Text, 3>{Text::RemovesGameFiles, Text::RemovesShortcuts, Text::RemovesAppsEntry}));
    EXPECT_EQ(kpatch::card_text_lines(112), 4);
}

// Each row fixes a screen's heading, main label, shield, busy flag, button state with true and
// with false, and percentage at progress 3. Only Install, Permission, Installing and Removing are
// ever disabled: Install only with false, the other three always. Permission reads 0 at progress
// 3, where every other screen reads 60.
TEST(SetupLayout, ScreensLabelsAndButtons) {
    struct Case {
        SetupScreen screen;
        Text title;
        std::optional<Text> subtitle;  // none with subtitle_is_folder: the folder is the subtitle
        bool subtitle_is_folder;
        Text label;
        bool shield, busy, enabled_when_ok, enabled_when_refused;
        int percent_at_3;
    };
    const std::nullopt_t none = std::nullopt;
    const Case cases[] = {
        {SetupScreen::Install, Text::InstallTitle, Text::InstallSubtitle, false, Text::Install, true, false, true,
         false, 60},
        {SetupScreen::Permission, Text::WaitingForPermission, none, false, Text::Install, true, true, false, false, 0},
        {SetupScreen::Installing, Text::Installing, none, false, Text::Install, true, true, false, false, 60},
        {SetupScreen::Done, Text::Installed, none, true, Text::Finish, false, false, true, true, 60},
        {SetupScreen::Exists, Text::AlreadyInstalled, none, true, Text::OpenLauncher, false, false, true, true, 60},
        {SetupScreen::Uninstall, Text::UninstallTitle, Text::UninstallSubtitle, false, Text::Uninstall, true, false,
         true, true, 60},
        {SetupScreen::Removing, Text::Removing, none, false, Text::Uninstall, true, true, false, false, 60},
        {SetupScreen::Removed, Text::Removed, none, false, Text::Close, false, false, true, true, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.screen));
        EXPECT_EQ(kpatch::screen_heading(c.screen).title, c.title);
        EXPECT_EQ(kpatch::screen_heading(c.screen).subtitle, c.subtitle);
        EXPECT_EQ(kpatch::screen_heading(c.screen).subtitle_is_folder, c.subtitle_is_folder);
        EXPECT_EQ(kpatch::main_label_entry(c.screen), c.label);
        EXPECT_EQ(kpatch::main_has_shield(c.screen), c.shield);
        EXPECT_EQ(kpatch::is_busy_screen(c.screen), c.busy);
        EXPECT_EQ(kpatch::main_button_enabled(c.screen, true), c.enabled_when_ok);
        EXPECT_EQ(kpatch::main_button_enabled(c.screen, false), c.enabled_when_refused);
        EXPECT_EQ(kpatch::progress_percent(c.screen, 3), c.percent_at_3);
        // The hand only where a press does something.
        EXPECT_EQ(kpatch::shows_hand(item::kMain, c.screen, true), c.enabled_when_ok);
        // Close shows the hand exactly on the screens that are not busy.
        EXPECT_EQ(kpatch::shows_hand(item::kClose, c.screen, true), !c.busy);
    }
    // The percentage is clamped, so 9 on Removing gives 100 and -2 gives 0.
    EXPECT_EQ(kpatch::progress_percent(SetupScreen::Removing, 9), 100);
    EXPECT_EQ(kpatch::progress_percent(SetupScreen::Removing, -2), 0);
    EXPECT_FALSE(kpatch::shows_hand(item::kNone, SetupScreen::Install, true));
}

// An empty point drags the window only in the top band, up to y 41, and in the left panel, up to x
// 267. A point on an item never drags. With the list open, points inside the list do not drag,
// while points outside it still can.
TEST(SetupLayout, DragAreas) {
    auto c = context(SetupScreen::Install);
    EXPECT_TRUE(kpatch::drags_window(c, item::kNone, 500, 41));  // the top band
    EXPECT_FALSE(kpatch::drags_window(c, item::kNone, 500, 42));
    EXPECT_TRUE(kpatch::drags_window(c, item::kNone, 267, 300));  // the left panel
    EXPECT_FALSE(kpatch::drags_window(c, item::kNone, 268, 300));
    EXPECT_FALSE(kpatch::drags_window(c, item::kMain, 100, 350));
    auto open = context(SetupScreen::Install, true);
    EXPECT_FALSE(kpatch::drags_window(open, item::kNone, 560, 45));  // inside the open list
    EXPECT_TRUE(kpatch::drags_window(open, item::kNone, 200, 45));
}

TEST(SetupLayout, LanguageListGeometry) {
    // With 16 languages, the list has two columns of eight. Rows are 28 units apart and columns
    // 208 apart (355 and 563), and each item is 206 wide.
    auto g = kpatch::language_list_geometry(16);
    EXPECT_EQ(g.columns, 2);
    EXPECT_EQ(g.rows, 8);
    EXPECT_EQ(g.list.x, 354);
    EXPECT_EQ(g.list.y, 42);
    EXPECT_EQ(g.list.width, 416);
    EXPECT_EQ(g.list.height, 262);
    EXPECT_EQ(g.item(0).x, 355);
    EXPECT_EQ(g.item(0).y, 74);
    EXPECT_EQ(g.item(8).x, 563);
    EXPECT_EQ(g.item(8).y, 74);
    // Item 15 is the eighth row of the second column, seven rows of 28 below the first.
    EXPECT_EQ(g.item(15).y, 74 + 7 * 28);
    EXPECT_EQ(g.item(3).width, 206);
    // Eleven languages stay in one column of eleven, while 23 take three columns of eight.
    auto small = kpatch::language_list_geometry(11);
    EXPECT_EQ(small.columns, 1);
    EXPECT_EQ(small.rows, 11);
    auto big = kpatch::language_list_geometry(23);
    EXPECT_EQ(big.columns, 3);
    EXPECT_EQ(big.rows, 8);
}

// At most four lines are kept. When there are more, the fourth goes through the cut function, here
// adding an ellipsis, and the rest are dropped; four or fewer lines come back unchanged.
TEST(SetupLayout, SubtitleShowsAtMostFourLines) {
    auto cut = [](const std::wstring& line) { return line + L"\u2026"; };
    std::vector<std::wstring> six = {L"a", L"b", L"c", L"d", L"e", L"f"};
    EXPECT_EQ(kpatch::visible_subtitle(six, cut), (std::vector<std::wstring>{L"a", L"b", L"c", L"d\u2026"}));
    std::vector<std::wstring> five = {L"a", L"b", L"c", L"d", L"e"};
    EXPECT_EQ(kpatch::visible_subtitle(five, cut).back(), L"d\u2026");
    std::vector<std::wstring> four = {L"a", L"b", L"c", L"d"};
    EXPECT_EQ(kpatch::visible_subtitle(four, cut), four);
}

// forced_dpi reads a number after optional spaces and a plus sign and ignores trailing text. A
// minus sign, no digits or a value below 96, such as 95, give nothing. Only 16 characters are
// read, so 144 after 15 zeros is cut to 1 and refused, while 144 after 13 zeros fits.
TEST(SetupLayout, ForcedDpi) {
    struct Case {
        const wchar_t* value;
        std::optional<unsigned> dpi;
    };
    const Case cases[] = {
        {L"144", 144u},
        {L"96", 96u},
        {L"95", std::nullopt},
        {L"", std::nullopt},
        {L"abc", std::nullopt},
        {L" 120x", 120u},
        {L"-144", std::nullopt},
        {L"+192", 192u},
        // Only the first 16 characters count.
        {L"000000000000000144", std::nullopt},
        {L"0000000000000144", 144u},
    };
    for (const Case& c : cases) EXPECT_EQ(kpatch::forced_dpi(c.value), c.dpi) << "'" << c.value << "'";
}

TEST(SetupLayout, TickAndCrossCoverage) {
    // 14 pixels (100 %): the stroke's joint is fully covered, a far corner not at all, and
    // every pixel stays premultiplied.
    const COLORREF gold = RGB(0xDF, 0xB4, 0x4B);
    auto tick = kpatch::render_tick(14, 14, gold);
    ASSERT_EQ(tick.width, 14);
    // pixel returns a pointer into bgra, four bytes per pixel in blue, green, red, alpha order, so
    // the covered joint holds the gold bytes reversed with alpha 255.
    const std::uint8_t* joint = tick.pixel(5, 9);
    EXPECT_EQ(joint[3], 255);
    EXPECT_EQ(joint[2], 0xDF);
    EXPECT_EQ(joint[1], 0xB4);
    EXPECT_EQ(joint[0], 0x4B);
    EXPECT_EQ(tick.pixel(0, 0)[3], 0);
    EXPECT_EQ(tick.pixel(13, 13)[3], 0);
    // A premultiplied channel never exceeds alpha. Red, 0xDF, is the largest channel of this gold,
    // so checking it covers the other two.
    for (int i = 0; i < 14 * 14; ++i) {
        const std::uint8_t* p = tick.bgra.data() + i * 4;
        EXPECT_LE(p[2], p[3]);
    }
    // At 200 % the same shape, twice the size: the joint sits at twice the position.
    auto big = kpatch::render_tick(28, 28, gold);
    EXPECT_EQ(big.pixel(11, 20)[3], 255);
    EXPECT_EQ(big.pixel(27, 0)[3], 0);
    // render_cross takes one size for a square. At 14, the centre 7,7 is fully covered, and 7,1
    // near the top edge is empty.
    auto cross = kpatch::render_cross(14, RGB(0xE0, 0x73, 0x5F));
    EXPECT_EQ(cross.pixel(7, 7)[3], 255);  // where the strokes meet
    EXPECT_EQ(cross.pixel(7, 1)[3], 0);
}

// preview_setup maps a preview name to the window state it shows: the uninstall flow or not, the
// screen, an optional status text and the progress value. Names match case-sensitively, so Done
// and an empty name both give the plain Install screen. refused, lowspace and langs also show
// Install and differ only in the flags checked below.
TEST(SetupLayout, PreviewStates) {
    struct Case {
        const wchar_t* name;
        bool uninstall;
        SetupScreen screen;
        std::optional<Text> status;
        long progress;
    };
    const std::nullopt_t none = std::nullopt;
    const Case cases[] = {
        {L"refused", false, SetupScreen::Install, none, 0},
        {L"lowspace", false, SetupScreen::Install, none, 0},
        {L"uac", false, SetupScreen::Permission, none, 0},
        {L"declined", false, SetupScreen::Install, Text::PermissionDeclined, 0},
        {L"installing", false, SetupScreen::Installing, none, 3},
        {L"done", false, SetupScreen::Done, none, 0},
        {L"exists", false, SetupScreen::Exists, none, 0},
        {L"uninstall", true, SetupScreen::Uninstall, none, 0},
        {L"unblocked", true, SetupScreen::Uninstall, Text::CloseLauncherFirst, 0},
        {L"removed", true, SetupScreen::Removed, none, 0},
        {L"langs", false, SetupScreen::Install, none, 0},
        {L"Done", false, SetupScreen::Install, none, 0},
        {L"", false, SetupScreen::Install, none, 0},
    };
    for (const Case& c : cases) {
        auto p = kpatch::preview_setup(c.name);
        EXPECT_EQ(p.uninstall, c.uninstall) << c.name;
        EXPECT_EQ(p.screen, c.screen) << c.name;
        EXPECT_EQ(p.status_entry, c.status) << c.name;
        EXPECT_EQ(p.progress, c.progress) << c.name;
    }
    // refused sets downloads_folder, lowspace sets low_space, exists sets registered_is_folder,
    // and langs opens the language list.
    EXPECT_TRUE(kpatch::preview_setup(L"refused").downloads_folder);
    EXPECT_TRUE(kpatch::preview_setup(L"lowspace").low_space);
    EXPECT_TRUE(kpatch::preview_setup(L"exists").registered_is_folder);
    EXPECT_TRUE(kpatch::preview_setup(L"langs").list_open);
}

}  // namespace
