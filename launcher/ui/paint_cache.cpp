/*
 * Works out which layout rectangles of the launcher window must be repainted, and which values
 * each cached scene region or open panel is drawn from. region_key and panel_key copy only the
 * fields that a region or panel uses, and keep hover or pressed only when it names one of its own
 * items, so an unchanged key means an unchanged drawing. changed_rects compares those keys for the
 * old and new ViewState and unites each changed region's old and new rectangles. The bars and the
 * open panel have their own rules, because they are drawn over the cached scene.
 */
#include "launcher/ui/paint_cache.h"

#include "common/localization.h"

#include <algorithm>

namespace kpatch {
namespace {

// Half-open range: first 5 and count 3 accept items 5, 6 and 7.
bool in_range(int item, int first, int count) { return item >= first && item < first + count; }

// Hovering another region's item therefore leaves this region's key equal, so this region is not
// redrawn.
int own_item(int item, bool mine) { return mine ? item : ItemNone; }

// An operand with zero or negative size yields the other one unchanged; {0,0,10,10} and
// {5,5,10,10} give {0,0,15,15}.
Rect unite(const Rect& a, const Rect& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

// Grows by 2 units on each side: {10,20,30,40} becomes {8,18,34,44}.
Rect around(const Rect& r) { return {r.x - 2, r.y - 2, r.width + 4, r.height + 4}; }

// The bars' inputs but the animation's phase.
bool same_bar_inputs(const ViewState& a, const ViewState& b) {
    // Leaving phase out lets changed_rects treat a phase-only change as touching the total bar
    // alone.
    return a.file_percent == b.file_percent && a.total_percent == b.total_percent && a.busy == b.busy &&
           a.language_row == b.language_row && a.status_lines == b.status_lines && a.has_steps == b.has_steps;
}

}  // namespace

RegionKey region_key(SceneRegion region, const ViewState& v) {
    RegionKey k;
    // Scale, size and language row go into every key, so a change to any of them redraws every
    // region.
    k.scale = v.scale;
    k.width = v.width;
    k.height = v.height;
    k.language_row = v.language_row;
    switch (static_cast<int>(region)) {
        case RegionStatus:
            k.status_text = v.status_text;
            k.status_lines = v.status_lines;
            k.has_steps = v.has_steps;
            break;
        case RegionPlay:
            k.play_ready = v.play_ready;
            k.hover = own_item(v.hover, v.hover == ItemPlay);
            k.pressed = own_item(v.pressed, v.pressed == ItemPlay);
            break;
        case RegionClientLine:
            k.tools_enabled = v.tools_enabled;
            k.client_v2 = v.client_v2;
            k.hover = own_item(v.hover, v.hover == ItemClientSelector);
            // The client line marks only whether the chooser is open; opening the language or
            // settings panel leaves its key equal.
            k.open_panel = v.open_panel == PanelChooser ? PanelChooser : PanelNone;
            break;
        case RegionNewsHeader:
        case RegionChangelogHeader: k.feed_revision = v.feed_revision; break;
        case RegionNewsCard1:
        case RegionNewsCard1 + 1:
        case RegionNewsCard1 + 2:
            k.feed_revision = v.feed_revision;
            // The region's offset picks the card's item: RegionNewsCard1 + 2 owns ItemNews1 + 2.
            k.hover = own_item(v.hover, v.hover == ItemNews1 + (region - RegionNewsCard1));
            break;
        case RegionChangelogCard1:
        case RegionChangelogCard1 + 1:
        case RegionChangelogCard1 + 2:
            k.feed_revision = v.feed_revision;
            k.hover = own_item(v.hover, v.hover == ItemChangelog1 + (region - RegionChangelogCard1));
            break;
        case RegionTitleBar:
            // The count is ItemClose - ItemCoinHome + 1, so both ItemCoinHome and ItemClose belong
            // to the title bar.
            k.hover = own_item(v.hover, in_range(v.hover, ItemCoinHome, ItemClose - ItemCoinHome + 1));
            k.open_panel = v.open_panel == PanelLanguage || v.open_panel == PanelSettings ? v.open_panel : PanelNone;
            break;
        case kSceneRegions: break;
    }
    return k;
}

Rect region_rect(SceneRegion region, const ViewState& v) {
    switch (static_cast<int>(region)) {
        // Without steps, 3 status lines give a height of 15 * 3 + 12 = 57 units; counts outside
        // 1..5 are clamped, so 0 lines gives 27.
        case RegionStatus:
            // The status lines from y 148; step lines run on below them, so with steps the
            // region reaches the bottom.
            return v.has_steps ? Rect{0, 141, 268, kLayoutHeight - 141}
                               : Rect{0, 141, 268, 15 * std::clamp(v.status_lines, 1, 5) + 12};
        case RegionPlay: return {12, 298, 240, 92};        // the dragon, flame and gem reach past the plate
        case RegionClientLine: return {28, 385, 212, 24};  // the label and chevron, centred on the line
        case RegionNewsHeader: return {264, 42, 576, 44};  // the glow starts 14 units left of the header
        case RegionChangelogHeader: return {264, 250, 576, 44};
        case RegionNewsCard1:
        case RegionNewsCard1 + 1:
        case RegionNewsCard1 + 2: return around(build_layout(1).news_cards[region - RegionNewsCard1]);
        case RegionChangelogCard1:
        case RegionChangelogCard1 + 1:
        case RegionChangelogCard1 + 2: return around(build_layout(1).changelog_cards[region - RegionChangelogCard1]);
        case RegionTitleBar: return {270, 0, 570, 42};
        case kSceneRegions: break;
    }
    // Reached only for kSceneRegions, which gets an empty rectangle.
    return {};
}

Rect bars_rect(const ViewState& v) {
    // The bars move with the status line count, so the layout is rebuilt from v.status_lines. A
    // file label of {20,300,200,12} and a total bar at y 330, height 8, give {18,298,204,42},
    // which ends 2 units below the bar.
    const LauncherLayout l = build_layout(v.status_lines);
    const Rect& first = l.file_label;
    return {first.x - 2, first.y - 2, first.width + 4, l.total_bar.y + l.total_bar.height + 4 - first.y};
}

PanelKey panel_key(const ViewState& v) {
    PanelKey k;
    // With no panel open the default key is returned, so all closed states compare equal.
    if (v.open_panel == PanelNone) return k;
    k.open_panel = v.open_panel;
    k.scale = v.scale;
    k.width = v.width;
    k.height = v.height;
    k.language_row = v.language_row;
    k.hover = own_item(v.hover, in_range(v.hover, ItemQuality0, ItemRepair - ItemQuality0 + 1) ||
                                    in_range(v.hover, ItemLanguage0, kLanguageCount));
    k.chooser_highlight = v.chooser_highlight;
    k.quality = v.quality;
    k.tools_enabled = v.tools_enabled;
    k.client_v2 = v.client_v2;
    k.alpha_mode = v.alpha_mode;
    k.alpha_text = v.alpha_text;
    return k;
}

Rect total_bar_rect(const ViewState& v) { return around(build_layout(v.status_lines).total_bar); }

Rect panel_body(int open_panel) {
    switch (open_panel) {
        case PanelSettings: return build_layout(1).settings_panel;
        // The language panel is sized for every language row.
        case PanelLanguage: return language_panel(kLanguageCount);
        case PanelChooser: return build_layout(1).chooser;
        default: return {};
    }
}

Rect panel_rect(int open_panel) {
    if (open_panel == PanelNone) return {};
    // The shadow: 2 units wider on every side, 4 units lower.
    const Rect r = panel_body(open_panel);
    // A body of {100,50,200,100} gives {97,47,206,110}, which ends at 157, 7 units below the
    // body's bottom.
    return {r.x - 3, r.y - 3, r.width + 6, r.height + 10};
}

std::vector<Rect> changed_rects(const ViewState& before, const ViewState& after) {
    // A scale or size change returns the full window and skips the per-region comparison.
    if (before.scale != after.scale || before.width != after.width || before.height != after.height)
        return {Rect{0, 0, kLayoutWidth, kLayoutHeight}};
    std::vector<Rect> out;
    for (int i = 0; i < kSceneRegions; ++i) {
        const auto region = static_cast<SceneRegion>(i);
        // Uniting the old and new rectangles also covers a region that moves or shrinks, such as
        // the status region going from 5 lines to 3.
        if (!(region_key(region, before) == region_key(region, after)))
            out.push_back(unite(region_rect(region, before), region_rect(region, after)));
    }
    if (!same_bar_inputs(before, after))
        out.push_back(unite(bars_rect(before), bars_rect(after)));
    else if (after.busy && !after.has_steps && before.phase != after.phase)
        out.push_back(total_bar_rect(after));
    // Opening, closing or switching panels invalidates both panels' rectangles, so the scene under
    // a closed panel is shown again.
    if (before.open_panel != after.open_panel) {
        for (int panel : {before.open_panel, after.open_panel})
            if (panel != PanelNone) out.push_back(panel_rect(panel));
    } else if (after.open_panel != PanelNone && !(panel_key(before) == panel_key(after))) {
        out.push_back(panel_rect(after.open_panel));
    }
    return out;
}

}  // namespace kpatch
