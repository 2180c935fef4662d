// What the launcher window shows, as plain values, and which parts of the screen each value
// reaches. The window keeps the parts that rarely change (the backdrop under the status, the
// Play button, the client line, the news, the changelog, the title bar) in one cached
// surface, region by region: a region is drawn again only when its key (the values it is
// drawn from, compared by value) differs from the key it was last drawn with. The progress
// bars and an open panel are drawn over that surface at every paint. The same keys decide
// which rectangles a change invalidates. Pure: no GDI, no window.
#pragma once

#include "launcher/ui/launcher_layout.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kpatch {

// Everything a paint depends on. `width` and `height` are the client's device pixels.
struct ViewState {
    double scale = 1.0;
    int width = 0;
    int height = 0;
    int language_row = 0;
    std::wstring status_text;
    int status_lines = 1;  // the layout's line count (build_layout)
    bool has_steps = false;
    int file_percent = 0;
    int total_percent = 0;
    bool busy = false;
    int phase = 0;  // the indeterminate bar's position, 0..999
    bool play_ready = false;
    int hover = ItemNone;
    int pressed = ItemNone;
    int open_panel = PanelNone;
    int chooser_highlight = -1;
    bool tools_enabled = false;
    bool client_v2 = false;
    int alpha_mode = 0;
    std::wstring alpha_text;
    int quality = 2;
    std::uint32_t feed_revision = 0;  // changes whenever the news panel's model is rebuilt

    bool operator==(const ViewState&) const = default;
};

enum SceneRegion : int {
    RegionStatus,
    RegionPlay,
    RegionClientLine,
    RegionNewsHeader,
    RegionNewsCard1,  // and the two after it
    RegionChangelogHeader = RegionNewsCard1 + 3,
    RegionChangelogCard1,  // and the two after it
    RegionTitleBar = RegionChangelogCard1 + 3,
    kSceneRegions
};

// The values one region is drawn from; fields a region does not use stay at their defaults.
struct RegionKey {
    double scale = 0;
    int width = 0;
    int height = 0;
    int language_row = -1;
    std::wstring status_text;
    int status_lines = 0;
    bool has_steps = false;
    int hover = ItemNone;  // the hovered item when it is one of the region's
    int pressed = ItemNone;
    bool play_ready = false;
    bool tools_enabled = false;
    bool client_v2 = false;
    int open_panel = PanelNone;  // only the panels the region marks (chevron, active glyphs)
    std::uint32_t feed_revision = 0;

    bool operator==(const RegionKey&) const = default;
};

RegionKey region_key(SceneRegion region, const ViewState& view);

// What an open panel is drawn from (its inside: the panel's rectangle is opaque, whatever
// lies under it); every field stays at its default when no panel is open.
struct PanelKey {
    int open_panel = PanelNone;
    double scale = 0;
    int width = 0;
    int height = 0;
    int language_row = -1;
    int hover = ItemNone;  // the hovered item when it is one of the panels'
    int chooser_highlight = -1;
    int quality = -1;
    bool tools_enabled = false;
    bool client_v2 = false;
    int alpha_mode = 0;
    std::wstring alpha_text;

    bool operator==(const PanelKey&) const = default;
};

PanelKey panel_key(const ViewState& view);
// The open panel's own rectangle, without its shadow (empty when none).
Rect panel_body(int open_panel);

// Where a region draws, in layout units, with room for shadows, glows and images that
// reach past its items. Cards and headers are the window's layout at any status line count.
Rect region_rect(SceneRegion region, const ViewState& view);

// The progress bars with their labels; the total bar alone (all that the busy animation
// moves); the open panel with its shadow (empty when none).
Rect bars_rect(const ViewState& view);
Rect total_bar_rect(const ViewState& view);
Rect panel_rect(int open_panel);

// The layout rectangles a change from `before` to `after` must repaint; the whole window when
// the scale or the size changed. Rectangles may overlap; none is empty.
std::vector<Rect> changed_rects(const ViewState& before, const ViewState& after);

}  // namespace kpatch
