// The window's pure decisions: the layout for 1..5 status lines, hit testing with and without
// panels, the drag area, activation and the keyboard, and how status texts become lines.
#include "common/localization.h"
#include "common/text_format.h"
#include "kit/geometry.h"
#include "launcher/status/maintenance_lines.h"
#include "launcher/ui/launcher_layout.h"
#include "launcher/ui/status_layout.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>

namespace {

using namespace kpatch;

// Compares each field with its own expectation, so a failure reports the exact coordinate or size
// that differs rather than a whole rectangle mismatch.
void expect_rect(const Rect& r, int x, int y, int w, int h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
}

// The status area grows by 15 per line and is clamped to 1..5 lines: 0 lines still gives 15 and 9
// lines gives 75. The file and total rows move down by that height, while Play and the client line
// stay fixed.
TEST(LauncherLayout, StatusLinesMoveTheBarsButNotPlay) {
    struct Case {
        // lines is the count passed to build_layout, and s is the status height expected for it.
        int lines, s;
    } cases[] = {{0, 15}, {1, 15}, {2, 30}, {5, 75}, {9, 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        LauncherLayout l = build_layout(c.lines);
        expect_rect(l.status, 14, 148, 240, c.s);
        // Each row below the status is offset by s. For two lines, s is 30, so the file label
        // lands at 30 + 159 = 189, as checked again below.
        expect_rect(l.file_label, 14, c.s + 159, 240, 15);
        expect_rect(l.file_bar, 14, c.s + 178, 240, 7);
        expect_rect(l.total_label, 14, c.s + 196, 240, 15);
        expect_rect(l.total_bar, 14, c.s + 215, 240, 7);
        // Play and the client line keep the same rectangle for every line count, so the bars can
        // never push them.
        expect_rect(l.play, 34, 323, 200, 54);
        expect_rect(l.client_line, 34, 388, 200, 18);
    }
    LauncherLayout two = build_layout(2);
    EXPECT_EQ(two.file_label.y, 189);
    // 30 + 215 = 245, the total bar's top for two status lines.
    EXPECT_EQ(two.total_bar.y, 245);
    // The right-hand card and the close button do not depend on the status line count.
    expect_rect(two.changelog_cards[1], 467, 294, 174, 112);
    expect_rect(two.close, 804, 11, 32, 28);
}

// Sixteen languages split into 2 columns of 8, since 16 / 2 = 8. Rows are 28 high, so row 7 starts
// at 74 + 7 * 28 = 270. The second column starts at 595 = 387 + 206 + 2.
TEST(LauncherLayout, LanguageListOfSixteenIsTwoColumnsOfEight) {
    EXPECT_EQ(language_columns(16), 2);
    EXPECT_EQ(language_rows(16), 8);
    expect_rect(language_panel(16), 386, 42, 416, 262);
    expect_rect(language_row(16, 0), 387, 74, 206, 28);
    expect_rect(language_row(16, 7), 387, 270, 206, 28);
    expect_rect(language_row(16, 8), 595, 74, 206, 28);  // the ninth starts the second column
    // Eleven entries still fit in one column and twelve switch to two, which pins the threshold
    // between them.
    EXPECT_EQ(language_columns(11), 1);
    EXPECT_EQ(language_columns(12), 2);
}

// Each case is a point, a panel state and the item expected under it. Play spans x 34..233 and y
// 323..376 inclusive, so (233,376) is inside and (234,350) is outside.
TEST(LauncherLayout, HitTestTable) {
    LauncherLayout l = build_layout(1);
    HitState closed;
    closed.client_selector = Rect{90, 388, 90, 18};
    // Only news cards 1 and 3 and changelog card 2 carry a link, so the other cards answer
    // ItemNone. The client selector's rectangle comes from the state, not from the layout.
    closed.news_link = {true, false, true};
    closed.changelog_link = {false, true, false};
    // The three panel states copy the closed one, so any change in their results comes only from
    // open_panel.
    HitState settings = closed;
    settings.open_panel = PanelSettings;
    HitState languages = closed;
    languages.open_panel = PanelLanguage;
    HitState chooser = closed;
    chooser.open_panel = PanelChooser;
    struct Case {
        const HitState* state;
        int x, y, item;
    } cases[] = {
        {&closed, 134, 350, ItemPlay},
        {&closed, 34, 323, ItemPlay},
        {&closed, 233, 376, ItemPlay},
        {&closed, 234, 350, ItemNone},
        {&closed, 290, 20, ItemCoinHome},
        {&closed, 320, 20, ItemCoinDiscord},
        {&closed, 350, 20, ItemCoinFacebook},
        {&closed, 720, 20, ItemLanguage},
        {&closed, 750, 20, ItemSettings},
        {&closed, 780, 20, ItemMinimise},
        {&closed, 810, 20, ItemClose},
        {&closed, 400, 100, ItemNews1},
        {&closed, 400, 150, ItemNone},  // card 2 has no url
        {&closed, 400, 200, ItemNews1 + 2},
        {&closed, 300, 300, ItemNone},
        {&closed, 500, 300, ItemChangelog1 + 1},
        {&closed, 100, 395, ItemClientSelector},
        {&closed, 60, 395, ItemNone},
        {&closed, 700, 150, ItemNone},
        // Settings open: its rows and button; elsewhere inside it nothing; outside as usual.
        {&settings, 620, 90, ItemQuality0},
        {&settings, 620, 197, ItemQuality0 + 3},
        {&settings, 700, 250, ItemRepair},
        {&settings, 700, 275, ItemNone},
        {&settings, 700, 210, ItemNone},
        {&settings, 750, 20, ItemSettings},
        {&settings, 400, 100, ItemNews1},
        {&settings, 610, 60, ItemNone},
        // Language list open.
        {&languages, 400, 80, ItemLanguage0},
        {&languages, 600, 80, ItemLanguage0 + 8},
        {&languages, 600, 290, ItemLanguage0 + 15},
        {&languages, 400, 60, ItemNone},
        {&languages, 400, 200, ItemLanguage0 + 4},
        {&languages, 270, 200, ItemNone},
        // Client chooser open.
        {&chooser, 100, 240, ItemChooserV1},
        {&chooser, 100, 270, ItemChooserV2},
        {&chooser, 100, 295, ItemNone},
        {&chooser, 134, 350, ItemPlay},
    };
    // On failure the message names the point and the open panel, since many cases share the same
    // expected item.
    for (const Case& c : cases)
        EXPECT_EQ(hit_test(l, *c.state, c.x, c.y), c.item) << c.x << "," << c.y << " panel " << c.state->open_panel;
}

// A point can drag the window only if it is in the top strip (y < 42) or the left column (x <
// 268), is on no item, and is outside any open panel. Each pair below pins one boundary by a
// single pixel.
TEST(LauncherLayout, DragAreaIsTheTopStripAndTheFreeLeftColumn) {
    LauncherLayout l = build_layout(1);
    HitState closed;
    closed.client_selector = Rect{90, 388, 90, 18};
    EXPECT_TRUE(is_drag_area(l, closed, 100, 300));   // left column
    EXPECT_FALSE(is_drag_area(l, closed, 500, 300));  // right column, on no item
    EXPECT_TRUE(is_drag_area(l, closed, 500, 41));    // top strip
    EXPECT_FALSE(is_drag_area(l, closed, 500, 42));
    EXPECT_TRUE(is_drag_area(l, closed, 267, 100));
    EXPECT_FALSE(is_drag_area(l, closed, 268, 100));
    EXPECT_FALSE(is_drag_area(l, closed, 134, 350));  // Play
    EXPECT_FALSE(is_drag_area(l, closed, 810, 20));   // close
    HitState chooser = closed;
    chooser.open_panel = PanelChooser;
    // (100,295) hits nothing inside the open chooser, yet it still must not drag.
    EXPECT_FALSE(is_drag_area(l, chooser, 100, 295)) << "inside the open panel";
}

// Each variant differs from ready by one field, so each row isolates one gate: the maintenance
// lock, Shift, the client choice, tools, the published state and Play being enabled.
TEST(LauncherLayout, ActivationTable) {
    ActivationState ready{.play_enabled = true, .tools_enabled = true, .alpha_mode = AlphaPublished};
    ActivationState locked = ready;
    locked.maintenance_lock = true;
    ActivationState shift_locked = locked;
    shift_locked.shift = true;
    ActivationState v2 = ready;
    v2.client_v2 = true;
    ActivationState no_tools = ready;
    no_tools.tools_enabled = false;
    ActivationState off = ready;
    off.alpha_mode = AlphaSwitchedOff;
    ActivationState disabled = ready;
    disabled.play_enabled = false;

    struct Case {
        int item;
        const ActivationState* state;
        Action::Kind kind;
        UiButton button;
    } cases[] = {
        {ItemPlay, &ready, Action::Button, Play},
        {ItemPlay, &v2, Action::Button, PlayV2},
        {ItemPlay, &locked, Action::None, Play},
        {ItemPlay, &shift_locked, Action::Button, Play},
        {ItemPlay, &disabled, Action::None, Play},
        {ItemCoinHome, &ready, Action::Button, Website},
        {ItemCoinDiscord, &ready, Action::Button, Discord},
        {ItemCoinFacebook, &ready, Action::Button, Facebook},
        {ItemRepair, &ready, Action::Repair, Repair},
        {ItemRepair, &no_tools, Action::None, Play},
        {ItemClientSelector, &ready, Action::TogglePanel, Play},
        {ItemClientSelector, &no_tools, Action::None, Play},
        {ItemChooserV2, &off, Action::None, Play},
        {ItemMinimise, &ready, Action::Minimise, Play},
        {ItemClose, &ready, Action::Close, Play},
        {-1, &ready, Action::None, Play},
    };
    // The button is compared only when the expected kind is Button; for other kinds the table's
    // button value is not checked.
    for (const Case& c : cases) {
        Action a = activation(c.item, *c.state);
        EXPECT_EQ(a.kind, c.kind) << "item " << c.item;
        if (c.kind == Action::Button) {
            EXPECT_EQ(a.button, c.button) << "item " << c.item;
        }
    }

    // Picking the other client both switches and notifies. Picking the current client again, or
    // picking while tools are disabled, only closes the chooser with notify false.
    Action pick = activation(ItemChooserV2, ready);
    EXPECT_EQ(pick.kind, Action::ChooseClient);
    EXPECT_TRUE(pick.notify);
    EXPECT_EQ(pick.button, ChooseV2);
    EXPECT_FALSE(activation(ItemChooserV2, v2).notify) << "the current choice again";
    EXPECT_FALSE(activation(ItemChooserV1, no_tools).notify) << "tools disabled: the chooser only closes";
    EXPECT_EQ(activation(ItemChooserV1, v2).button, ChooseV1);
    // Quality rows act even with tools disabled. The index is the offset from ItemQuality0 or
    // ItemLanguage0, so ItemQuality0 + 3 gives 3 and ItemLanguage0 + 15 gives 15.
    EXPECT_EQ(activation(ItemQuality0 + 3, no_tools).kind, Action::SetQuality) << "never gated";
    EXPECT_EQ(activation(ItemQuality0 + 3, ready).index, 3);
    EXPECT_EQ(activation(ItemLanguage0 + 15, ready).index, 15);
    EXPECT_EQ(activation(ItemNews1 + 2, ready).kind, Action::OpenNewsLink);
    EXPECT_EQ(activation(ItemChangelog1, ready).kind, Action::OpenChangelogLink);
}

// The hand only where a click does something the state allows.
TEST(LauncherLayout, HandCursorTable) {
    // These are the same state variants as the activation table, plus AlphaNotPublished, which
    // hides the hand on the second client choice.
    ActivationState ready{.play_enabled = true, .tools_enabled = true, .alpha_mode = AlphaPublished};
    ActivationState locked = ready;
    locked.maintenance_lock = true;
    ActivationState shift_locked = locked;
    shift_locked.shift = true;
    ActivationState disabled = ready;
    disabled.play_enabled = false;
    ActivationState no_tools = ready;
    no_tools.tools_enabled = false;
    ActivationState not_published = ready;
    not_published.alpha_mode = AlphaNotPublished;
    ActivationState off = ready;
    off.alpha_mode = AlphaSwitchedOff;

    struct Case {
        int item;
        const ActivationState* state;
        bool hand;
    } cases[] = {
        {ItemNone, &ready, false},
        {ItemPlay, &ready, true},
        {ItemPlay, &disabled, false},
        {ItemPlay, &locked, false},
        {ItemPlay, &shift_locked, false},  // Shift still starts it, but the hand promises no click
        {ItemClientSelector, &ready, true},
        {ItemClientSelector, &no_tools, false},
        {ItemChooserV1, &off, true},
        {ItemChooserV2, &ready, true},
        {ItemChooserV2, &not_published, false},
        {ItemChooserV2, &off, false},
        {ItemRepair, &no_tools, true},
        {ItemClose, &disabled, true},
        {ItemLanguage0 + 3, &locked, true},
        {ItemNews1, &ready, true},
    };
    // A failure reports the item number, since several cases share a state.
    for (const Case& c : cases) EXPECT_EQ(shows_hand(c.item, *c.state), c.hand) << "item " << c.item;
}

// The arguments are the key, the open panel, the chooser's current highlight (-1 for none) and a
// flag. With no panel, Return and Space activate Play; every other key, Escape included, is left
// unhandled.
TEST(LauncherLayout, KeyboardRules) {
    KeyResult r = key_action(VK_RETURN, PanelNone, -1, true);
    EXPECT_EQ(r.activate, ItemPlay);
    EXPECT_EQ(key_action(VK_SPACE, PanelNone, -1, true).activate, ItemPlay);
    EXPECT_FALSE(key_action('A', PanelNone, -1, true).handled);
    EXPECT_FALSE(key_action(VK_ESCAPE, PanelNone, -1, true).handled);
    // With a panel open, Escape closes it and Return no longer reaches Play. Arrows are ignored in
    // the language list.
    EXPECT_TRUE(key_action(VK_ESCAPE, PanelSettings, -1, true).close_panel);
    EXPECT_FALSE(key_action(VK_RETURN, PanelSettings, -1, true).handled) << "no Play under a panel";
    EXPECT_FALSE(key_action(VK_DOWN, PanelLanguage, -1, true).handled);
    // In the chooser, Up from no highlight lands on row 0, and Down from 0 moves to 1.
    EXPECT_EQ(key_action(VK_UP, PanelChooser, -1, true).highlight, 0);
    EXPECT_EQ(key_action(VK_DOWN, PanelChooser, 0, true).highlight, 1);
    // With the last argument false the key is consumed but the highlight does not move.
    r = key_action(VK_DOWN, PanelChooser, 0, false);
    EXPECT_TRUE(r.handled) << "swallowed";
    EXPECT_EQ(r.highlight, 0);
    EXPECT_EQ(key_action(VK_RETURN, PanelChooser, 1, true).activate, ItemChooserV2);
    EXPECT_EQ(key_action(VK_SPACE, PanelChooser, 0, true).activate, ItemChooserV1);
    // Return with nothing highlighted closes the chooser without activating either row.
    r = key_action(VK_RETURN, PanelChooser, -1, true);
    EXPECT_TRUE(r.close_panel);
    EXPECT_EQ(r.activate, ItemNone);
}

// Every character 6 units wide, 7 in the bold styles (1 and 4).
int fixed(wchar_t style, std::wstring_view text) {
    // Widths are fixed, so every wrap point is predictable: a 30-letter word is 210 in bold and
    // 180 in a regular style.
    return static_cast<int>(text.size()) * ((style == kit::kStyle1 || style == kit::kStyle1 + 3) ? 7 : 6);
}

TEST(StatusLayout, PlainTextWrapsToFiveLinesAndEllipsizesTheFifth) {
    // Text without style markers is laid out as one plain line, and even the empty string yields
    // one line.
    StatusLines one = layout_status(L"Update complete. Ready to play!", fixed);
    EXPECT_FALSE(one.markup);
    EXPECT_EQ(one.count(), 1);
    EXPECT_EQ(layout_status(L"", fixed).count(), 1);

    std::wstring seven;  // 34 characters of 7 units fit in 240: one word per line
    // This builds seven 30-letter words, 'a' through 'g', separated by spaces. Two words plus a
    // space are 61 characters, more than the 34 that fit, so each word takes its own line.
    for (int i = 0; i < 7; ++i) seven += std::wstring(i ? L" " : L"") + std::wstring(30, L'a' + i);
    StatusLines cut = layout_status(seven, fixed);
    ASSERT_EQ(cut.count(), 5);
    // The fourth line holds exactly the fourth word. The fifth line takes what is left, ends in an
    // ellipsis, and is measured in style 1 because that is the style plain text is measured in.
    EXPECT_EQ(cut.regular[3][0].text, std::wstring(30, L'd'));
    EXPECT_EQ(cut.regular[4][0].text.back(), L'\u2026');
    EXPECT_LE(fixed(kit::kStyle1, cut.regular[4][0].text), 240);
}

TEST(StatusLayout, MarkupKeepsStepsWholeAndAtMostThreeRegularLines) {
    const std::wstring s1(1, kit::kStyle1), s2(1, kit::kStyle1 + 1), s4(1, kit::kStyle1 + 3), s5(1, kit::kStyle5);
    const std::wstring done(1, kit::kStepDone), current(1, kit::kStepCurrent), coming(1, kit::kStepComing);
    // A style-4 title with a style-5 suffix forms the header line. Four step lines follow, each
    // starting with a done, current or coming marker, in the order done, done, current, coming.
    std::wstring text = s4 + L"Server maintenance" + s5 + L" \u00B7 Step 3 of 4\n" + done + s1 + L"Players saved" + s5 +
                        L"10:02\n" + done + s1 + L"Updating the server\n" + current + s1 + L"Final checks\n" + coming +
                        s1 + L"Opening the gates";
    StatusLines lines = layout_status(text, fixed);
    EXPECT_TRUE(lines.markup);
    // Only the header counts as a regular line; steps are held apart in steps. The third step is
    // the current one, of kind 2.
    EXPECT_EQ(lines.count(), 1);
    ASSERT_EQ(lines.steps.size(), 4u);
    EXPECT_EQ(lines.steps[2].kind, 2);
    // The header keeps its two styled runs instead of merging them into one.
    ASSERT_EQ(lines.regular[0].size(), 2u);
    EXPECT_EQ(lines.regular[0][0].style, kit::kStyle1 + 3);
    EXPECT_EQ(lines.regular[0][1].text, L" \u00B7 Step 3 of 4");

    // Long regular text before steps: wrapped run by run, cut to three lines.
    std::wstring words;
    for (int i = 0; i < 40; ++i) words += L" word";
    // Forty " word" pieces in style 2 are 200 characters, or 1200 units, which is about five lines
    // of 240. When steps follow, the header text is cut to three lines with an ellipsis.
    StatusLines cut = layout_status(s2 + words + L"\n" + coming + s1 + L"x", fixed);
    ASSERT_EQ(cut.count(), 3);
    EXPECT_EQ(cut.regular[2].back().text.back(), L'\u2026');
    // Width is summed over every run of a line, so no line of several runs passes 240.
    for (const auto& line : cut.regular) {
        int w = 0;
        for (const auto& run : line) w += fixed(run.style, run.text);
        EXPECT_LE(w, 240);
    }
    // Without steps five lines stay.
    EXPECT_EQ(layout_status(s2 + words, fixed).count(), 5);
    // A line mixing styles wraps across the run boundary.
    StatusLines mixed = layout_status(s1 + std::wstring(30, L'a') + s2 + L" bbbbbbbbbb", fixed);
    ASSERT_EQ(mixed.count(), 2);
    EXPECT_EQ(mixed.regular[1][0].text, L"bbbbbbbbbb");
    EXPECT_EQ(mixed.regular[1][0].style, kit::kStyle1 + 1);
}

// The status font as the window makes it, measuring in device pixels at a scale: bold 12 for
// styles 1 and 4, regular 12 for the others.
class StatusFont {
public:
    // A memory DC plus two Tahoma fonts: index 0 normal and index 1 bold. The negative height asks
    // GDI for a 12-unit character height converted to device pixels at the scale.
    explicit StatusFont(double scale) : scale_(scale), dc_(CreateCompatibleDC(nullptr)) {
        for (int bold = 0; bold < 2; ++bold)
            fonts_[bold] = CreateFontW(-kit::to_device(12.0, scale), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                       CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
    }
    // Frees the DC and both fonts when the measurer goes out of scope.
    ~StatusFont() {
        DeleteDC(dc_);
        for (HFONT f : fonts_) DeleteObject(f);
    }
    // The bool for styles 1 and 4 picks index 1, the bold font. The width returned is the GDI
    // extent in device pixels.
    int operator()(wchar_t style, std::wstring_view text) {
        SelectObject(dc_, fonts_[style == kit::kStyle1 || style == kit::kStyle1 + 3]);
        SIZE size{};
        GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size);
        return size.cx;
    }
    // Lays out with this same measurer and scale, so the layout and the width checks below agree
    // on every run width.
    StatusLines layout(const std::wstring& text) {
        return layout_status_at_scale(
            text, [this](wchar_t st, std::wstring_view t) { return (*this)(st, t); }, scale_);
    }
    // Sums the run widths the way the layout does, giving the width one rendered line really
    // takes.
    int line_width(const std::vector<StatusRun>& line) {
        int w = 0;
        for (const StatusRun& run : line) w += (*this)(run.style, run.text);
        return w;
    }
    // The status width converted to device pixels at this scale, the limit every line must keep.
    int max_width() const { return kit::to_device(static_cast<double>(kStatusWidth), scale_); }

private:
    double scale_;
    HDC dc_;
    HFONT fonts_[2] = {};
};

// Wrapping can drop the space at a break and concatenated runs do not restore it, so spaces are
// removed from both sides before comparing a title that may span lines.
std::wstring without_spaces(std::wstring text) {
    std::erase(text, L' ');
    return text;
}

// Converts seconds to calendar fields in UTC, so the expected clocks do not depend on the
// machine's time zone. tm_year counts from 1900 and tm_mon from 0, hence the offsets, and a failed
// conversion returns false.
bool utc(std::int64_t t, LocalTime& out) {
    __time64_t value = t;
    std::tm tm{};
    if (_gmtime64_s(&tm, &value) != 0) return false;
    out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
    return true;
}

// While Play is held, what the player must read (the maintenance title and the time of its
// end, or the time of the opening) stays on screen with every pre-launch warning, in every
// language, in the window's own fonts; the warning follows, shortened to one line when needed.
TEST(StatusLayout, DuringMaintenanceTheTitleAndTheTimeStayVisibleWithAnyWarning) {
    const std::int64_t now = 1773997200;  // 2026-03-20 09:00 UTC
    ServerStatus deploying;
    // The comma operator chains the three assignments. Maintenance began 600 s ago and ends 2700 s
    // after now, 45 minutes on, which is why the expected clock is "09:45".
    deploying.maintenance = true, deploying.starts_at = now - 600, deploying.ends_at = now + 2700;
    deploying.phase = L"deploying";
    ServerStatus reasoned = deploying;
    // The reason replaces the phase, and the title and end time must still show.
    reasoned.phase.clear();
    reasoned.reason = L"Database upgrade and a new shard for the eastern realms";
    ServerStatus opening;
    // This is not maintenance but a scheduled opening 7200 s away, two hours later, so the clock
    // is "11:00" and no title is expected.
    opening.opens_at = now + 7200;
    struct State {
        const char* name;
        const ServerStatus* status;
        bool title;
        const wchar_t* clock;
    } states[] = {{"active with steps", &deploying, true, L"09:45"},
                  {"active", &reasoned, true, L"09:45"},
                  {"before opening", &opening, false, L"11:00"}};

    // Every language is checked in turn. Row 0 is restored after the loop so the later tests start
    // from the first language.
    for (const std::wstring& language : language_codes()) {
        set_current_language_row(*find_language_row(language));
        // The empty entry covers the case with no warning, and the component warning is formatted
        // with a file name to fill its placeholder.
        std::vector<std::wstring> warnings{L""};
        for (Text warning : {Text::WarningRuntimeMissing, Text::WarningDirect3dLevel, Text::WarningVulkanDriver,
                             Text::WarningMacDirect3d, Text::WarningWindowsVersion})
            warnings.push_back(ui_text(warning));
        warnings.push_back(
            format_text(ui_text(Text::WarningComponentMissing), {std::wstring_view(L"d3dcompiler_47.dll")}));
        for (const State& state : states)
            for (const std::wstring& warning : warnings)
                for (double scale : {1.0, 1.5}) {
                    SCOPED_TRACE(testing::Message() << state.name << ", scale " << scale << ", "
                                                    << std::string(language.begin(), language.end()) << ", warning "
                                                    << (warning.empty() ? "none" : "yes"));
                    // A fresh GateMemory for each combination keeps one run's memory from changing
                    // the next one's view.
                    GateMemory memory;
                    GateView view = rebuild_view(memory, L"Ready", warning, *state.status, true, now, &utc);
                    ASSERT_TRUE(view.lock);
                    StatusFont font(scale);
                    // This is measured with the real fonts at the real scale, so each regular line
                    // must fit the status width in device pixels.
                    StatusLines lines = font.layout(view.text);
                    std::wstring shown;
                    for (const auto& line : lines.regular) {
                        for (const StatusRun& run : line) shown += run.text;
                        EXPECT_LE(font.line_width(line), font.max_width());
                    }
                    if (state.title) {
                        EXPECT_NE(without_spaces(shown).find(without_spaces(ui_text(Text::ServerMaintenance))),
                                  std::wstring::npos)
                            << "the title";
                    }
                    EXPECT_NE(shown.find(state.clock), std::wstring::npos) << "the time";
                    if (!warning.empty()) {
                        // Only the warning's first four characters are sought, because a long
                        // warning may be shortened to one line with an ellipsis.
                        EXPECT_NE(shown.find(warning.substr(0, 4)), std::wstring::npos) << "the warning follows";
                    }
                }
    }
    set_current_language_row(0);
}

// The runs of a wrapped line are measured and summed in device pixels, so a line never reaches
// past the status width at fractional scales.
TEST(StatusLayout, WrappedMaintenanceLinesFitTheirClipAtFractionalScales) {
    const std::wstring s1(1, kit::kStyle1), s2(1, kit::kStyle1 + 1), s5(1, kit::kStyle5);
    std::wstring words;
    // Short pieces of uneven width make the break points sensitive to rounding. Stepping by 7
    // modulo 12 visits all twelve pieces, since 7 and 12 share no factor.
    const wchar_t* pieces[] = {L"a", L"il", L"to", L"fix", L"i", L"new", L"ll", L"on", L"at", L"by", L"it", L"jj"};
    for (int i = 0; i < 60; ++i) words += std::wstring(i ? L" " : L"") + pieces[(i * 7) % 12];
    int lines_checked = 0;
    for (double scale : {1.25, 1.5})
        for (const std::wstring& text : {s2 + words, s1 + words, s5 + words, s1 + L"Back " + s2 + words}) {
            StatusFont font(scale);
            for (size_t from = 0; from < 24; ++from) {  // each start shifts every break
                // Keeps the leading style character and drops the next from characters, so each
                // start begins the text at a different point.
                const std::wstring shifted = text.substr(0, 1) + text.substr(1 + from);
                for (const auto& line : font.layout(shifted).regular) {
                    EXPECT_LE(font.line_width(line), font.max_width()) << "scale " << scale << ", start " << from;
                    ++lines_checked;
                }
            }
        }
    // The loops run 2 scales x 4 texts x 24 starts = 192 layouts, so more than 300 lines proves
    // many layouts really wrapped.
    EXPECT_GT(lines_checked, 300);
}

}  // namespace
