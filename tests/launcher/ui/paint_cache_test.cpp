// Which rectangles a change of the launcher's view invalidates, and which cached regions it
// draws again: a table of changes against one shown state.
#include "launcher/ui/paint_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

namespace {

using namespace kpatch;

using Box = std::tuple<int, int, int, int>;

// Turns rectangles into sorted tuples, so a comparison ignores the order in which changed_rects
// lists them and a failure prints each rectangle as four numbers.
std::vector<Box> boxes(const std::vector<Rect>& rects) {
    std::vector<Box> out;
    for (const Rect& r : rects) out.emplace_back(r.x, r.y, r.width, r.height);
    std::sort(out.begin(), out.end());
    return out;
}

// The one shown state every case starts from: a 1680 by 840 window at scale 2, one status line,
// both bars part way, Play ready and the feed at revision 3. Busy, hover, pressed and the open
// panel stay as a default ViewState has them.
ViewState shown() {
    ViewState v;
    v.scale = 2.0;
    v.width = 1680;
    v.height = 840;
    v.status_text = L"Downloading data\\world.pak  (3/7)";
    v.status_lines = 1;
    v.file_percent = 42;
    v.total_percent = 67;
    v.play_ready = true;
    v.feed_revision = 3;
    return v;
}

TEST(PaintCache, EachChangeInvalidatesOnlyWhatItReaches) {
    const ViewState base = shown();
    // The int parameter lets a case add an offset to a first card, such as RegionNewsCard1 + 1,
    // before the cast back to SceneRegion. Each rectangle is measured in the base state.
    auto region = [&](int r) { return region_rect(static_cast<SceneRegion>(r), base); };
    const Rect status = region(RegionStatus), play = region(RegionPlay), client = region(RegionClientLine),
               news_header = region(RegionNewsHeader), changelog_header = region(RegionChangelogHeader),
               title = region(RegionTitleBar), bars = bars_rect(base);
    // The eight rectangles the feed covers: each header followed by three cards, news first.
    const std::vector<Rect> feed = {news_header,
                                    region(RegionNewsCard1),
                                    region(RegionNewsCard1 + 1),
                                    region(RegionNewsCard1 + 2),
                                    changelog_header,
                                    region(RegionChangelogCard1),
                                    region(RegionChangelogCard1 + 1),
                                    region(RegionChangelogCard1 + 2)};
    // The full layout from the origin. A change of scale or window size must invalidate this one
    // rectangle rather than a list of regions.
    const Rect whole{0, 0, kLayoutWidth, kLayoutHeight};
    struct Case {
        const char* what;
        std::function<void(ViewState&)> change;
        std::vector<Rect> expected;
    };
    // Each case changes one copy of the base state, and the expected list is the exact set
    // changed_rects must return. An empty list means nothing may repaint, as for the animation
    // phase while not busy or a press on a news card.
    const std::vector<Case> cases = {
        {"nothing", [](ViewState&) {}, {}},
        {"file progress", [](ViewState& v) { v.file_percent = 43; }, {bars}},
        {"total progress", [](ViewState& v) { v.total_percent = 68; }, {bars}},
        {"busy starts", [](ViewState& v) { v.busy = true; }, {bars}},
        {"the phase while idle", [](ViewState& v) { v.phase = 14; }, {}},
        {"the phase while busy",
         [](ViewState& v) {
             // Busy is set too, so this case also covers busy starting.
             // TheBusyAnimationRepaintsTheTotalBarAlone moves the phase with busy already on.
             v.busy = true;
             v.phase = 14;
         },
         {bars}},
        {"hover on Play", [](ViewState& v) { v.hover = ItemPlay; }, {play}},
        {"press on Play", [](ViewState& v) { v.pressed = ItemPlay; }, {play}},
        {"press on a news card", [](ViewState& v) { v.pressed = ItemNews1; }, {}},
        {"hover on the second news card",
         [&](ViewState& v) { v.hover = ItemNews1 + 1; },
         {region(RegionNewsCard1 + 1)}},
        {"hover on a changelog card",
         [&](ViewState& v) { v.hover = ItemChangelog1 + 2; },
         {region(RegionChangelogCard1 + 2)}},
        {"hover on the close glyph", [](ViewState& v) { v.hover = ItemClose; }, {title}},
        {"hover on the client line", [](ViewState& v) { v.hover = ItemClientSelector; }, {client}},
        {"maintenance locks Play", [](ViewState& v) { v.play_ready = false; }, {play}},
        {"the feed arrives", [](ViewState& v) { v.feed_revision = 4; }, feed},
        {"a status text of as many lines", [](ViewState& v) { v.status_text = L"Checking files"; }, {status}},
        {"a status text of three lines",
         [](ViewState& v) {
             // Going from one status line to three: the status region is expected as measured in
             // the three-line state. The bars are expected as one rectangle from the top of their
             // old place to the bottom of their new one.
             v.status_text = L"long";
             v.status_lines = 3;
         },
         {region_rect(RegionStatus,
                      [] {
                          ViewState t = shown();
                          t.status_lines = 3;
                          return t;
                      }()),
          [] {
              ViewState t = shown();
              t.status_lines = 3;
              // For example, bars at y 300 with height 40 that move to y 340 give a rectangle at y
              // 300 with height 80, covering both places.
              const Rect a = bars_rect(shown()), b = bars_rect(t);
              return Rect{a.x, a.y, a.width, b.y + b.height - a.y};
          }()}},
        {"tools enabled", [](ViewState& v) { v.tools_enabled = true; }, {client}},
        {"the chooser opens", [](ViewState& v) { v.open_panel = PanelChooser; }, {client, panel_rect(PanelChooser)}},
        {"the settings open", [](ViewState& v) { v.open_panel = PanelSettings; }, {title, panel_rect(PanelSettings)}},
        {"a language switch", [](ViewState& v) { v.language_row = 2; },
         [&] {
             // A language switch redraws every region holding text: the eight feed rectangles plus
             // status, Play, client line, title bar and bars.
             std::vector<Rect> all = feed;
             all.insert(all.end(), {status, play, client, title, bars});
             return all;
         }()},
        {"the scale", [](ViewState& v) { v.scale = 1.5; }, {whole}},
        {"the size", [](ViewState& v) { v.width = 1600; }, {whole}},
    };
    // Each case starts from a fresh copy of base, so no change carries into the next; c.what names
    // the failing case.
    for (const Case& c : cases) {
        ViewState after = base;
        c.change(after);
        EXPECT_EQ(boxes(changed_rects(base, after)), boxes(c.expected)) << c.what;
    }
}

// With busy on in both states, a phase step touches only the total bar, not the whole bars
// rectangle.
TEST(PaintCache, TheBusyAnimationRepaintsTheTotalBarAlone) {
    ViewState busy = shown();
    busy.busy = true;
    ViewState moved = busy;
    moved.phase = 14;
    EXPECT_EQ(boxes(changed_rects(busy, moved)), boxes({total_bar_rect(busy)}));
    moved.has_steps = true;  // the bars give way to the steps
    // Once has_steps is set, the expected rectangles are the bars as measured in the old state and
    // the status region as measured in the new one.
    EXPECT_EQ(boxes(changed_rects(busy, moved)), boxes({bars_rect(busy), region_rect(RegionStatus, moved)}));
}

TEST(PaintCache, AnOpenPanelRepaintsForItsOwnInputsOnly) {
    ViewState open = shown();
    open.open_panel = PanelSettings;
    // The title bar is measured with the settings panel open, the state every case starts from.
    const Rect panel = panel_rect(PanelSettings), title = region_rect(RegionTitleBar, open);
    struct Case {
        const char* what;
        std::function<void(ViewState&)> change;
        std::vector<Rect> expected;
    };
    // With the settings panel open, hover and quality changes repaint only the panel. Enabling
    // tools also repaints the client line, measured with no panel open. Closing or swapping the
    // panel adds the title bar, and progress still repaints the bars beneath the panel.
    const std::vector<Case> cases = {
        {"hover on a quality row", [](ViewState& v) { v.hover = ItemQuality0 + 1; }, {panel}},
        {"the quality", [](ViewState& v) { v.quality = 0; }, {panel}},
        {"tools enabled",
         [](ViewState& v) { v.tools_enabled = true; },
         {region_rect(RegionClientLine, shown()), panel}},
        {"the settings close", [](ViewState& v) { v.open_panel = PanelNone; }, {title, panel}},
        {"settings to languages",
         [](ViewState& v) { v.open_panel = PanelLanguage; },
         {title, panel, panel_rect(PanelLanguage)}},
        {"progress under the panel", [](ViewState& v) { v.total_percent = 1; }, {bars_rect(shown())}},
    };
    for (const Case& c : cases) {
        ViewState after = open;
        c.change(after);
        EXPECT_EQ(boxes(changed_rects(open, after)), boxes(c.expected)) << c.what;
    }
}

}  // namespace
