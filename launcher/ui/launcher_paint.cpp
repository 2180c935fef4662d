// What the launcher window draws, back to front, into the off-screen surface.
#include "launcher/ui/launcher_ui.h"

#include "common/localization.h"
#include "common/text_format.h"
#include "launcher/feed/news_model.h"

#include <algorithm>

namespace kpatch {
namespace {

// The window's palette; style_colour maps the five markup styles onto five of these, and the
// panels and cards use the rest.
constexpr COLORREF kTextLight = RGB(0xE9, 0xCF, 0x9C), kTextSecondary = RGB(0xC5, 0xAB, 0x83),
                   kGold = RGB(0xDF, 0xB4, 0x4B), kTitleRed = RGB(0xE0, 0x73, 0x5F), kMuted = RGB(0x76, 0x6A, 0x5E),
                   kHover = RGB(0xF0, 0xC7, 0x7A), kDisabled = RGB(0x64, 0x5E, 0x58), kOffline = RGB(0xC0, 0x46, 0x3A),
                   kRowHover = RGB(0x4A, 0x3C, 0x1E), kPanelText = RGB(0xC4, 0xA8, 0x60),
                   kPanelSelected = RGB(0xF0, 0xD0, 0x78), kLanguageTitle = RGB(0xD9, 0xB2, 0x4C),
                   kCardFill = RGB(0x22, 0x1A, 0x13), kCardFrame = RGB(0x3A, 0x2C, 0x20),
                   kCardFrameLit = RGB(0x4F, 0x3F, 0x2A), kStepDone = RGB(0xA4, 0x90, 0x7C),
                   kStepCurrent = RGB(0xFF, 0xE5, 0xA8);

// The style's offset from kit::kStyle1 picks the colour; style 1 and any mark outside 2..5 fall
// back to kTextLight.
COLORREF style_colour(wchar_t style) {
    switch (style - kit::kStyle1 + 1) {
        case 2: return kTextSecondary;
        case 3: return kGold;
        case 4: return kTitleRed;
        case 5: return kMuted;
        default: return kTextLight;
    }
}
// Only styles 1 and 4 are drawn bold.
bool style_bold(wchar_t style) { return style == kit::kStyle1 || style == kit::kStyle1 + 3; }

std::wstring upper_invariant(const std::wstring& text) {
    // The invariant locale keeps the result independent of the user's casing rules; the buffer
    // leaves room beyond the input's length, and on failure the text is returned as it was.
    std::wstring out(text.size() + 8, L'\0');
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                          out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    if (n <= 0) return text;
    // n is the count of characters written; trailing NULs left in the buffer are trimmed as well.
    out.resize(n);
    while (!out.empty() && out.back() == L'\0') out.pop_back();
    return out;
}

// The tick of a chosen row, drawn as two anti-aliased strokes (fonts without U+2713 would show
// a box): 10 units square, strokes 1.6 units wide.
kit::PixelImage render_tick(double scale, COLORREF colour) {
    // The tick is 10 design units square but never under 4 pixels, so it stays drawable at small
    // scales; u is one design unit in pixels.
    const int size = std::max(4, kit::to_device(10.0, scale));
    kit::PixelImage image(size, size);
    const double u = size / 10.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // Each pixel is sampled at its centre; taking the larger of the two strokes' coverage,
            // not their sum, keeps the point where they meet from being brighter than the strokes.
            double c = std::max(kit::stroke_coverage(px, py, 1.5 * u, 5.5 * u, 4.0 * u, 8.0 * u, 1.6 * u),
                                kit::stroke_coverage(px, py, 4.0 * u, 8.0 * u, 8.8 * u, 2.2 * u, 1.6 * u));
            kit::Bgra p = kit::premultiply(colour, std::clamp(c, 0.0, 1.0));
            std::uint8_t* d = image.bgra.data() + (static_cast<size_t>(y) * size + x) * 4;
            // Pixels are stored premultiplied in B, G, R, A byte order, the form draw_pixels is
            // handed.
            d[0] = p.b, d[1] = p.g, d[2] = p.r, d[3] = p.a;
        }
    return image;
}

}  // namespace

// The tick right-aligned at the right edge of the device rectangle, vertically centred.
void LauncherUI::tick_right(HDC dc, const RECT& r, COLORREF colour) {
    kit::PixelImage tick = render_tick(scale(), colour);
    // Vertical centring halves by integer division, so an odd leftover pixel goes below the tick.
    draw_pixels(dc, tick, r.right - tick.width, (r.top + r.bottom - tick.height) / 2);
}

void LauncherUI::set_paint_caching(bool on) { caching_ = on; }

// With surfaces_too the scene, frame and panel surfaces are released too; otherwise only the flags
// are cleared and the next render repaints into the surfaces it has. Clearing lines_text_ and
// lines_scale_ makes prepare_status measure again.
void LauncherUI::drop_paint_caches(bool surfaces_too) {
    if (surfaces_too) {
        scene_.reset();
        frame_.reset();
        panel_layer_.reset();
    }
    scene_built_ = false;
    panel_built_ = false;
    lines_text_.clear();
    lines_scale_ = 0;
}

void LauncherUI::prepare_status(const std::wstring& text) {
    // The status is laid out again only when its text or the scale changed. Measuring needs a
    // device context, so a memory DC is created on first use and kept for later calls.
    if (lines_scale_ != scale() || lines_text_ != text) {
        if (!measure_dc_) measure_dc_.reset(CreateCompatibleDC(nullptr));
        HDC dc = measure_dc_.get();
        kit::SavedDcState saved(dc);
        // Each run is measured in the font it will be drawn with, 12 units and bold by style, so
        // the line breaks match what paint_status draws.
        auto measure_run = [&](wchar_t style, std::wstring_view run) {
            SelectObject(dc, font(12, style_bold(style)));
            return measure(dc, run);
        };
        lines_ = layout_status_at_scale(text, measure_run, scale());
        lines_text_ = text;
        lines_scale_ = scale();
    }
    // These two are refreshed on every call, also when the cached lines are reused, since layout_
    // depends on the line count.
    has_steps_ = !lines_.steps.empty();
    layout_ = build_layout(lines_.count());
}

// Gathers every input that changes the drawing into one value, so two views can be compared to
// find what changed; prepare_status runs first so the line count and has_steps are current.
ViewState LauncherUI::view_state(const Shared& s) {
    prepare_status(s.status_text);
    ViewState v;
    v.scale = scale();
    RECT client{};
    if (window_) GetClientRect(window_, &client);
    // Without a window the client size stays 0 x 0.
    v.width = client.right;
    v.height = client.bottom;
    v.language_row = current_language_row();
    v.status_text = s.status_text;
    v.status_lines = lines_.count();
    v.has_steps = has_steps_;
    v.file_percent = s.file_percent;
    v.total_percent = s.total_percent;
    v.busy = s.busy;
    v.phase = phase_;
    v.play_ready = s.play_enabled && !s.maintenance_lock;
    v.hover = hover_;
    v.pressed = pressed_;
    v.open_panel = open_panel_;
    v.chooser_highlight = chooser_highlight_;
    v.tools_enabled = s.tools_enabled;
    v.client_v2 = s.client_v2;
    v.alpha_mode = s.alpha_mode;
    v.alpha_text = s.alpha_text;
    v.quality = quality_;
    v.feed_revision = feed_revision_;
    return v;
}

void LauncherUI::invalidate_changes() {
    if (!window_) return;
    ViewState now = view_state(snapshot());
    // The first time there is nothing to compare with, so the whole client is invalidated;
    // afterwards only the rectangles changed_rects reports, each widened by a device line plus a
    // pixel so the one-line text shadow is included.
    if (!have_shown_view_) {
        InvalidateRect(window_, nullptr, FALSE);
    } else {
        for (const Rect& r : changed_rects(shown_view_, now)) {
            RECT d = to_device(r);
            InflateRect(&d, device_line() + 1, device_line() + 1);
            InvalidateRect(window_, &d, FALSE);
        }
    }
    // shown_view_ is the view last invalidated for, which the next comparison starts from.
    shown_view_ = std::move(now);
    have_shown_view_ = true;
}

// The scene is everything but the progress bars and an open panel, in one client-sized
// surface. A region is drawn again, clipped to its rectangle, when its key changed: the
// backdrop under it, then every layer of the scene in order, so what another region lets
// reach into the rectangle comes back too.
void LauncherUI::update_scene(const ViewState& view, const Shared& s) {
    std::vector<RECT> parts;
    // A new scale or client size redraws the whole scene surface.
    const bool same_frame = scene_built_ && scene_view_.scale == view.scale && scene_view_.width == view.width &&
                            scene_view_.height == view.height;
    if (!same_frame) {
        parts.push_back(RECT{0, 0, view.width, view.height});
    } else {
        for (int i = 0; i < kSceneRegions; ++i) {
            const auto region = static_cast<SceneRegion>(i);
            if (region_key(region, scene_view_) == region_key(region, view)) continue;
            // A changed region is repainted at both its old and its new rectangle, so a region
            // that moved or shrank leaves nothing behind at its old place.
            for (const ViewState* v : {static_cast<const ViewState*>(&scene_view_), &view}) {
                RECT d = to_device(region_rect(region, *v));
                InflateRect(&d, device_line() + 1, device_line() + 1);
                parts.push_back(d);
            }
        }
    }
    // Parts may overlap; each is painted in full and in order.
    for (const RECT& part : parts) paint_scene_part(scene_.dc(), part, view, s);
    scene_view_ = view;
    scene_built_ = true;
}

void LauncherUI::paint_scene_part(HDC dc, const RECT& part, const ViewState& view, const Shared& s) {
    kit::SavedDcState saved(dc);
    // Clipping to the part lets each painter's visible() test skip what lies outside it.
    IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
    SelectObject(dc, font(12, false));
    draw_backdrop(dc, part);
    if (visible(dc, region_rect(RegionStatus, view))) paint_status(dc);
    if (visible(dc, region_rect(RegionPlay, view))) {
        const bool play_ready = s.play_enabled && !s.maintenance_lock;
        cta_button(dc, layout_.play, ui_text(Text::Play), play_ready, play_ready && hover_ == ItemPlay,
                   play_ready && hover_ == ItemPlay && pressed_ == ItemPlay);
    }
    if (visible(dc, region_rect(RegionClientLine, view))) paint_client_selector(dc, s);
    if (visible(dc, Rect{264, 42, 576, 378})) paint_feed_column(dc);  // the headers' glows reach left of the column
    // The title-bar strip: from the first coin to the right edge of the window, above the right
    // column.
    if (visible(dc, Rect{layout_.coins[0].x, 0, layout_.window.width - layout_.coins[0].x, layout_.right_column.y}))
        paint_title_bar(dc);
}

// The screen of the area (device pixels; the whole client when null) into the client-sized
// frame surface, then one blit to the same place of `target`.
void LauncherUI::render_to(HDC target, const RECT* area) {
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right, height = client.bottom;
    // A minimised or empty client draws nothing.
    if (width <= 0 || height <= 0) return;
    RECT part = client;
    // An area wholly outside the client draws nothing.
    if (area && !IntersectRect(&part, area, &client)) return;
    const int part_width = part.right - part.left, part_height = part.bottom - part.top;
    // When the frame surface cannot be had, nothing is drawn.
    if (!frame_.ensure(width, height)) return;
    HDC memory = frame_.dc();
    kit::SavedDcState saved(memory);
    IntersectClipRect(memory, part.left, part.top, part.right, part.bottom);
    SelectObject(memory, font(12, false));
    // The backdrop is rendered once at the one-line layout; shade, accent and logo are the same
    // for every line count.
    if (!has_backdrop()) {
        LauncherLayout one = build_layout(1);
        render_backdrop(memory, width, height, one.shade, one.accent, one.logo);
    }
    const Shared s = snapshot();
    // Without caching, or when the scene surface cannot be made, everything is painted directly.
    // Otherwise the cached scene is refreshed and copied in, and the progress bars and any open
    // panel, which the scene leaves out, are drawn over it each time.
    if (!caching_ || !scene_.ensure(width, height)) {
        paint(memory, s);
    } else {
        const ViewState view = view_state(s);
        update_scene(view, s);
        BitBlt(memory, part.left, part.top, part_width, part_height, scene_.dc(), part.left, part.top, SRCCOPY);
        paint_bars(memory, s);
        paint_panel_cached(memory, s, view);
    }
    BitBlt(target, part.left, part.top, part_width, part_height, memory, part.left, part.top, SRCCOPY);
}

bool LauncherUI::visible(HDC dc, const Rect& r) const {
    const RECT device = to_device(r);
    // RectVisible is true when any part of the rectangle lies in the DC's clip region.
    return RectVisible(dc, &device) != FALSE;
}

void LauncherUI::shadowed(HDC dc, int x, int y, std::wstring_view text, COLORREF colour, const RECT* clip) {
    if (text.empty()) return;
    const int line = device_line();
    const int h = to_device(15);
    // Without a clip, the box runs practically without limit to the right and one 15-unit line
    // down.
    RECT r = clip ? *clip : RECT{x, y, x + 100000, y + h};
    RECT below{r.left, r.top + line, r.right, r.bottom + line};
    // The shadow is the same text one device line lower in black, its clip moved down with it,
    // drawn before the face so the face covers it.
    RECT shadow{x, y + line, below.right, below.bottom};
    RECT face{x, y, r.right, r.bottom};
    text_in_rect(dc, text, shadow, RGB(0, 0, 0));
    text_in_rect(dc, text, face, colour);
}

void LauncherUI::text_right(HDC dc, std::wstring_view text, const RECT& r, COLORREF colour) {
    // The text ends at r.right by starting at r.right minus its width in the DC's selected font.
    const int w = measure(dc, text);
    text_in_rect(dc, text, RECT{r.right - w, r.top, r.right, r.bottom}, colour);
}

// Everything, back to front, timing the pieces when asked to.
void LauncherUI::paint(HDC dc, const Shared& s) {
    const bool play_ready = s.play_enabled && !s.maintenance_lock;
    LARGE_INTEGER frequency{}, mark{};
    if (paint_times_) {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&mark);
    }
    // Each lap flushes GDI's batched calls so the piece's drawing is counted in it, adds the
    // milliseconds since the last mark to that piece's running total, and moves the mark.
    auto lap = [&](double PaintTimes::*piece) {
        if (!paint_times_) return;
        GdiFlush();
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        paint_times_->*piece += (now.QuadPart - mark.QuadPart) * 1000.0 / frequency.QuadPart;
        mark = now;
    };
    draw_backdrop(dc);
    lap(&PaintTimes::backdrop);
    // prepare_status has to run before paint_status and paint_bars, since it sets lines_,
    // has_steps_ and layout_.
    prepare_status(s.status_text);
    paint_status(dc);
    lap(&PaintTimes::status);
    paint_bars(dc, s);
    lap(&PaintTimes::bars);
    if (visible(dc, layout_.play))
        cta_button(dc, layout_.play, ui_text(Text::Play), play_ready, play_ready && hover_ == ItemPlay,
                   play_ready && hover_ == ItemPlay && pressed_ == ItemPlay);
    lap(&PaintTimes::play);
    paint_client_selector(dc, s);
    lap(&PaintTimes::client_line);
    if (visible(dc, layout_.right_column)) paint_feed_column(dc);
    lap(&PaintTimes::feed);
    // Coins, the language flag and the title-bar glyphs.
    if (visible(dc, Rect{layout_.coins[0].x, 0, layout_.window.width - layout_.coins[0].x, layout_.right_column.y})) {
        paint_title_bar(dc);
    }
    lap(&PaintTimes::title_bar);
    // The panel is painted last so it covers everything under it.
    paint_panel(dc, s);
    lap(&PaintTimes::panel);
}

void LauncherUI::paint_bars(HDC dc, const Shared& s) {
    // While the status shows maintenance steps the bars are not drawn: the steps start at the
    // status height plus 154 units, where the file label would be.
    if (has_steps_) return;
    auto shown = [&](const Rect& label, const Rect& bar) {
        // Each bar is tested together with its label, widened by 2 units on every side.
        return visible(dc, Rect{label.x - 2, label.y - 2, label.width + 4, bar.y + bar.height + 4 - label.y});
    };
    if (shown(layout_.file_label, layout_.file_bar))
        progress_bar(dc, layout_.file_label, layout_.file_bar, ui_text(Text::ProgressThisFile), s.file_percent, false, 0);
    if (shown(layout_.total_label, layout_.total_bar))
        progress_bar(dc, layout_.total_label, layout_.total_bar, ui_text(Text::ProgressTotal), s.total_percent, s.busy, phase_);
}

void LauncherUI::paint_panel_cached(HDC dc, const Shared& s, const ViewState& view) {
    if (open_panel_ == PanelNone) return;
    // The panel's inside is cached in its own client-sized layer and painted again only when its
    // key changes; if the layer cannot be made, the panel is painted straight onto dc.
    const RECT body = to_device(panel_body(open_panel_));
    const PanelKey key = panel_key(view);
    if (!panel_built_ || !(panel_drawn_ == key)) {
        if (!panel_layer_.ensure(view.width, view.height)) {
            paint_panel(dc, s);
            return;
        }
        HDC layer = panel_layer_.dc();
        kit::SavedDcState saved(layer);
        // Clipping the layer to the body keeps only the panel's inside in it.
        IntersectClipRect(layer, body.left, body.top, body.right, body.bottom);
        SelectObject(layer, font(12, false));
        paint_panel(layer, s);
        panel_drawn_ = key;
        panel_built_ = true;
    }
    {
        kit::SavedDcState saved(dc);
        // Parts of the panel outside the body, such as header glows, are drawn directly each time;
        // the body is then copied from the layer over them.
        ExcludeClipRect(dc, body.left, body.top, body.right, body.bottom);
        paint_panel(dc, s);  // the panel painters skip their inside when it is clipped away
    }
    BitBlt(dc, body.left, body.top, body.right - body.left, body.bottom - body.top, panel_layer_.dc(), body.left,
           body.top, SRCCOPY);
}

void LauncherUI::paint_panel(HDC dc, const Shared& s) {
    switch (open_panel_) {
        case PanelSettings: paint_settings(dc, s.tools_enabled); break;
        case PanelLanguage: paint_languages(dc); break;
        case PanelChooser: paint_chooser(dc, s); break;
        default: break;
    }
}

void LauncherUI::paint_feed_column(HDC dc) {
    std::wstring note;
    COLORREF note_colour = kMuted;
    // Offline takes precedence over a count of new items; with neither the note stays empty.
    if (model_.offline) {
        note = ui_text(Text::Offline), note_colour = kOffline;
    } else if (int fresh = feed::count_new(model_)) {
        note = format_text(ui_text(Text::NewsNewCount), {std::int64_t{fresh}}), note_colour = kGold;
    }
    if (visible(dc, region_rect(RegionNewsHeader, {})))
        section_header(dc, layout_.news_header, ui_text(Text::LatestNews), note, note_colour);
    paint_news(dc);
    std::wstring latest;
    // The changelog header shows the entry count whenever there are entries.
    if (!model_.changelog.empty())
        latest = format_text(ui_text(Text::ChangelogLatestCount), {static_cast<std::int64_t>(model_.changelog.size())});
    if (visible(dc, region_rect(RegionChangelogHeader, {})))
        section_header(dc, layout_.changelog_header, ui_text(Text::Changelog), latest, kMuted);
    paint_changelog(dc);
}

void LauncherUI::paint_title_bar(HDC dc) {
    static constexpr const char* kCoins[] = {"coin_home", "coin_discord", "coin_facebook"};
    for (int i = 0; i < 3; ++i) {
        bool hot = hover_ == ItemCoinHome + i;
        // A hovered coin is drawn at opacity 255 instead of 225 and with an offset of minus one
        // device line.
        draw_image(dc, kCoins[i], layout_.coins[i], hot ? 255 : 225, kit::kNoTint, hot ? -device_line() : 0);
    }
    {
        const Rect& b = layout_.language;
        bool hot = hover_ == ItemLanguage || open_panel_ == PanelLanguage;
        // The flag image is named after the current language code.
        std::string flag = "flag_" + to_utf8(current_language_code());
        draw_image(dc, flag, Rect{b.x + 5, b.y + 6, 22, 17}, hot ? 255 : 215, kit::kNoTint, hot ? -device_line() : 0);
        // A one-unit gold underline under the flag marks the language panel as open.
        if (open_panel_ == PanelLanguage) fill(dc, to_device(Rect{b.x + 5, b.y + b.height - 2, 22, 1}), kGold);
    }
    glyph_button(dc, layout_.settings, "glyph_cog", hover_ == ItemSettings, false, open_panel_ == PanelSettings);
    glyph_button(dc, layout_.minimise, "glyph_min", hover_ == ItemMinimise, false, false);
    glyph_button(dc, layout_.close, "glyph_close", hover_ == ItemClose, true, false);
}

void LauncherUI::paint_status(HDC dc) {
    const StatusLines& lines = lines_;
    kit::SavedDcState saved(dc);
    const int left = to_device(layout_.status.x);
    const int right = to_device(layout_.status.x + layout_.status.width);
    for (size_t k = 0; k < lines.regular.size(); ++k) {
        // Each regular line is 15 units high from y 148 and clipped to its own band, so a long run
        // cannot spill onto the next line or past the status width.
        const int top = to_device(148 + 15 * static_cast<int>(k));
        const RECT clip{left, top, right, to_device(148 + 15 * static_cast<int>(k) + 15)};
        int x = left;
        for (const StatusRun& run : lines.regular[k]) {
            // Without markup each run is drawn bold in light text; with markup the run's style
            // picks the weight and colour. Runs follow one another by their measured widths.
            SelectObject(dc, font(12, lines.markup ? style_bold(run.style) : true));
            shadowed(dc, x, top, run.text, lines.markup ? style_colour(run.style) : kTextLight, &clip);
            x += measure(dc, run.text);
        }
    }
    // Steps start 6 units under the regular lines, counting at least one line when there are none,
    // and each takes 22 units. Example: two regular lines put the first step at 148 + 30 + 6 =
    // 184.
    int y = 148 + 15 * static_cast<int>(std::max<size_t>(1, lines.regular.size())) + 6;
    for (const kit::MarkupLine& step : lines.steps) {
        const RECT band = to_device(Rect{14, y, 240, 15});
        // step.kind serves as the marker kind and below as the colour: 1 done, 2 current, any
        // other value to come.
        kit::StepMarker marker = kit::render_step_marker(static_cast<kit::StepKind>(step.kind), scale());
        const int cy = (band.top + band.bottom) / 2;
        // The marker is centred on the band's middle, its margin reaching left of the band.
        draw_pixels(dc, marker.image, band.left - marker.margin, cy - marker.diameter / 2 - marker.margin);
        std::wstring time, label;
        // Runs in style 5 make up the time, drawn right-aligned; all other runs join into the
        // label.
        for (const kit::MarkupRun& run : step.runs) (run.style == kit::kStyle5 ? time : label) += run.text;
        SelectObject(dc, font(11, false));
        const int time_width = measure(dc, time);
        const RECT text_band{band.left + to_device(18), band.top, band.right, band.bottom};
        if (!time.empty()) text_right(dc, time, text_band, kMuted);
        SelectObject(dc, font(11, step.kind == 2));
        // The label's room is the 222 units after the marker column, less the time's width and an
        // 8-unit gap when there is a time.
        const int room = to_device(240 - 18) - (time.empty() ? 0 : time_width + to_device(8));
        std::wstring shown = ellipsize(dc, label, std::max(0, room));
        SelectObject(dc, font(11, false));
        const COLORREF colour = step.kind == 1 ? kStepDone : step.kind == 2 ? kStepCurrent : kMuted;
        const RECT clip{text_band.left, text_band.top, text_band.left + std::max(0, room), text_band.bottom};
        // The label is drawn twice: in black one device line lower, then in the step's colour over
        // it.
        text_in_rect(dc, shown, RECT{clip.left, clip.top + device_line(), clip.right, clip.bottom + device_line()},
                     RGB(0, 0, 0));
        text_in_rect(dc, shown, clip, colour);
        y += 22;
    }
}

void LauncherUI::paint_client_selector(HDC dc, const Shared& s) {
    kit::SavedDcState saved(dc);
    SelectObject(dc, font(10, false));
    const Rect& line = layout_.client_line;
    const std::wstring label =
        ellipsize(dc, ui_text(s.client_v2 ? Text::ClientAlpha : Text::ClientStable), to_device(line.width - 23));
    const int label_w = measure(dc, label);
    const int gap = to_device(4), chevron_w = std::max(1, to_device(7));
    const RECT box = to_device(line);
    const int total = label_w + gap + chevron_w;
    // Label, 4-unit gap and chevron are centred as one group in the line.
    const int x = box.left + (box.right - box.left - total) / 2;
    COLORREF colour = s.tools_enabled ? (hover_ == ItemClientSelector ? kHover : kTextSecondary) : kDisabled;
    text_in_rect(dc, label, RECT{x, box.top, x + label_w + 1, box.bottom}, colour);
    kit::PixelImage chevron = kit::render_chevron(scale(), open_panel_ == PanelChooser, colour);
    draw_pixels(dc, chevron, x + label_w + gap, (box.top + box.bottom - chevron.height) / 2);
    // The drawn extent is turned back into layout units for client_selector_, with 6 units of
    // slack on the left and 12 on the right; a zero scale is treated as 1 to avoid dividing by it.
    const double sc = scale() > 0 ? scale() : 1.0;
    const int lx = static_cast<int>((x - box.left) / sc) + line.x;
    const int lw = static_cast<int>(total / sc);
    client_selector_ = Rect{lx - 6, line.y, lw + 18, line.height};
}

void LauncherUI::paint_chooser(HDC dc, const Shared& s) {
    // The frame is drawn before the visibility check, so when the inside is clipped away, as in
    // paint_panel_cached's outside pass, only the outside parts are drawn.
    panel(dc, layout_.chooser);
    if (!visible(dc, layout_.chooser)) return;
    kit::SavedDcState saved(dc);
    const bool v2_ok = v2_available(s.alpha_mode);
    for (int row = 0; row < 2; ++row) {
        const Rect& r = row == 0 ? layout_.chooser_v1 : layout_.chooser_v2;
        const RECT dr = to_device(r);
        // An unavailable V2 row shows only a disabled reason: not published, or coming soon; it
        // gets no highlight or tick.
        if (row == 1 && !v2_ok) {
            SelectObject(dc, font(12, false));
            std::wstring text =
                ui_text(s.alpha_mode == AlphaNotPublished ? Text::AlphaNotAvailable : Text::AlphaComingSoon);
            text = ellipsize(dc, text, to_device(r.width - 28));
            text_in_rect(dc, text, to_device(Rect{r.x + 14, r.y, r.width - 28, r.height}), kDisabled);
            continue;
        }
        if (chooser_highlight_ == row) fill(dc, dr, kRowHover);
        // The row of the current client is bold, in the selected colour, with a tick at its right.
        const bool chosen = s.client_v2 == (row == 1);
        SelectObject(dc, font(12, chosen));
        const std::wstring label = ui_text(row == 0 ? Text::ClientStable : Text::ClientAlpha);
        const RECT label_box = to_device(Rect{r.x + 14, r.y, r.width - 14 - 50, r.height});
        text_in_rect(dc, label, label_box, chosen ? kPanelSelected : kPanelText);
        const int label_end = label_box.left + measure(dc, label);
        if (chosen) tick_right(dc, to_device(Rect{r.x, r.y, r.width - 14, r.height}), kPanelSelected);
        if (row == 1 && !s.alpha_text.empty()) {
            SelectObject(dc, font(12, false));
            const RECT box = to_device(Rect{r.x, r.y, r.width - 36, r.height});
            const int w = measure(dc, s.alpha_text);
            // alpha_text is right-aligned 36 units from the row's right edge; if that comes within
            // 12 units of the label it starts 12 units after the label instead and is cut at the
            // right, and it is dropped when less than 12 units would remain.
            const int left = std::max<int>(box.right - w, label_end + to_device(12));
            if (box.right - left >= to_device(12) || left == box.right - w)
                text_in_rect(dc, s.alpha_text, RECT{std::max<int>(box.right - w, left), box.top, box.right, box.bottom},
                             kMuted);
        }
    }
}

void LauncherUI::paint_news(HDC dc) {
    kit::SavedDcState saved(dc);
    for (int i = 0; i < 3; ++i) {
        const Rect& card = layout_.news_cards[i];
        if (!visible(dc, region_rect(static_cast<SceneRegion>(RegionNewsCard1 + i), {}))) continue;
        const RECT dr = to_device(card);
        // Slots without an item show a dim empty card; only the first, and only when there is no
        // news at all, says why.
        if (static_cast<size_t>(i) >= model_.news.size()) {
            fill_alpha(dc, dr, kCardFill, 96);
            frame(dc, dr, kCardFrame);
            if (i == 0 && model_.news.empty()) {
                // The reason picks loading, unavailable, or no news yet for any other value.
                Text text = model_.news_empty_reason == feed::NewsLoading       ? Text::NewsLoading
                            : model_.news_empty_reason == feed::NewsUnavailable ? Text::NewsUnavailable
                                                                                : Text::NoNewsYet;
                SelectObject(dc, font(12, false));
                const RECT box = to_device(Rect{card.x + 10, card.y, card.width - 20, card.height});
                text_in_rect(dc, ellipsize(dc, ui_text(text), box.right - box.left), box, kMuted, true);
            }
            continue;
        }
        const feed::NewsItem& item = model_.news[i];
        const bool hot = hover_ == ItemNews1 + i;
        // A featured item gets a red gradient and the lit frame; others a translucent fill and the
        // plain frame.
        if (item.featured) {
            gradient(dc, dr, RGB(0x42, 0x08, 0x04), 208, RGB(0x2A, 0x0A, 0x06), 176, true);
            frame(dc, dr, kCardFrameLit);
        } else {
            fill_alpha(dc, dr, kCardFill, 192);
            frame(dc, dr, kCardFrame);
        }
        const RECT band = to_device(Rect{card.x + 10, card.y + 8, card.width - 20, 16});
        SelectObject(dc, font(12, false));
        const std::wstring date = feed::format_item_date(ui_text(Text::DateFormat), item.date);
        int date_w = 0;
        // The date is drawn right-aligned first, and its width plus 8 units is kept out of the
        // title's room.
        if (!date.empty()) {
            date_w = measure(dc, date) + to_device(8);
            text_right(dc, date, band, kMuted);
        }
        SelectObject(dc, font(12, true));
        // Categories other than event, update and maintenance show as news.
        Text label_id = item.category == "event"         ? Text::CategoryEvent
                        : item.category == "update"      ? Text::CategoryUpdate
                        : item.category == "maintenance" ? Text::CategoryMaintenance
                                                         : Text::CategoryNews;
        const std::wstring category = upper_invariant(ui_text(label_id));
        // Notice items get a red category label, the others gold.
        text_in_rect(dc, category, band, item.notice ? kTitleRed : kGold);
        // The title starts after the category and one space, both measured in the bold font.
        const int title_x = band.left + measure(dc, category) + measure(dc, L" ");
        const int room = std::max(0, static_cast<int>(band.right - date_w - title_x));
        const std::wstring title = ellipsize(dc, feed::decode_lenient(item.title), room);
        const RECT title_clip{title_x, band.top, title_x + room, band.bottom};
        shadowed(dc, title_x, band.top, title, hot ? kHover : kTextLight, &title_clip);
        SelectObject(dc, font(12, false));
        const RECT second = to_device(Rect{card.x + 10, card.y + 26, card.width - 20, 15});
        bool more = false;
        // The summary is wrapped to a single line; when more text was cut off, that line ends with
        // an ellipsis.
        std::vector<std::wstring> summary =
            wrap_lines(dc, feed::decode_lenient(item.summary), second.right - second.left, 1, &more);
        if (!summary.empty()) {
            std::wstring first = more ? ellipsize(dc, summary[0], second.right - second.left, true) : summary[0];
            text_in_rect(dc, first, second, kTextSecondary);
        }
    }
}

void LauncherUI::paint_changelog(HDC dc) {
    kit::SavedDcState saved(dc);
    for (int i = 0; i < 3; ++i) {
        const Rect& card = layout_.changelog_cards[i];
        if (!visible(dc, region_rect(static_cast<SceneRegion>(RegionChangelogCard1 + i), {}))) continue;
        const RECT dr = to_device(card);
        if (static_cast<size_t>(i) >= model_.changelog.size()) {
            fill_alpha(dc, dr, kCardFill, 96);
            frame(dc, dr, kCardFrame);
            if (i == 0) {
                SelectObject(dc, font(12, false));
                const RECT box = to_device(Rect{card.x + 10, card.y, card.width - 20, card.height});
                text_in_rect(dc, ellipsize(dc, ui_text(Text::NoChangesYet), box.right - box.left), box, kMuted, true);
            }
            continue;
        }
        const feed::ChangelogEntry& entry = model_.changelog[i];
        const bool hot = hover_ == ItemChangelog1 + i;
        // The highlighted entry shows no date, its version in the next-version phrase, a gradient
        // fill and a gold frame.
        const bool lit = model_.highlighted == i;
        if (lit) {
            gradient(dc, dr, RGB(0x2E, 0x1D, 0x0E), 255, kCardFill, 255, false);
            frame(dc, dr, hot ? kHover : kGold);
        } else {
            fill_alpha(dc, dr, RGB(0x0D, 0x0A, 0x08), 153);
            frame(dc, dr, hot ? kCardFrameLit : kCardFrame);
        }
        const RECT band = to_device(Rect{card.x + 9, card.y + 7, card.width - 18, 16});
        int date_w = 0;
        if (!lit) {
            SelectObject(dc, font(12, false));
            const std::wstring date = feed::format_item_date(ui_text(Text::DateFormat), entry.date);
            if (!date.empty()) {
                date_w = measure(dc, date) + to_device(8);
                text_right(dc, date, band, kMuted);
            }
        }
        SelectObject(dc, font(12, true));
        std::wstring version = feed::decode_lenient(entry.version);
        if (lit) version = format_text(ui_text(Text::NextVersion), {std::wstring_view(version)});
        const int room = std::max(0, static_cast<int>(band.right - band.left - date_w));
        text_in_rect(dc, ellipsize(dc, version, room), RECT{band.left, band.top, band.left + room, band.bottom},
                     hot ? kHover : kTextSecondary);

        SelectObject(dc, font(12, false));
        // Lines are 14 units from y card + 25 down to 7 units above the card's bottom. Example: a
        // card at y 294, 112 high, ends at 399, so the first entry may wrap into (399 - 319) / 14
        // = 5 lines.
        const int bottom = card.y + card.height - 7;
        const int text_width = to_device(card.width - 32);
        int y = card.y + 25;
        bool stop = false;
        for (size_t e = 0; e < entry.lines.size() && !stop; ++e) {
            if (y + 14 > bottom) break;
            // Only as many lines as the card still has room for are wrapped.
            bool cut = false;
            std::vector<std::wstring> wrapped = wrap_lines(dc, feed::decode_lenient(entry.lines[e]), text_width,
                                                           static_cast<size_t>((bottom - y) / 14), &cut);
            // An empty entry line still gets its diamond and one row.
            if (wrapped.empty()) wrapped.push_back(L"");
            draw_image(dc, "sec_diamond", Rect{card.x + 11, y + 4, 7, 7});
            for (size_t k = 0; k < wrapped.size(); ++k) {
                // last_fits tells whether another row fits after this one; when it does not and
                // more text follows, this row ends with an ellipsis and drawing stops.
                const bool last_fits = y + 14 + 14 <= bottom;
                const bool more = k + 1 < wrapped.size() || cut || e + 1 < entry.lines.size();
                std::wstring text = wrapped[k];
                if (more && !last_fits) {
                    text = ellipsize(dc, text, text_width, true);
                    stop = true;
                }
                text_in_rect(dc, text, to_device(Rect{card.x + 23, y, card.width - 32, 14}), kTextSecondary);
                y += 14;
                if (stop) break;
            }
            // 2 units separate one entry from the next.
            y += 2;
        }
    }
}

void LauncherUI::paint_settings(HDC dc, bool tools_enabled) {
    static constexpr Text kQualityNames[] = {Text::QualityLow, Text::QualityMedium, Text::QualityHigh,
                                             Text::QualityUltra};
    panel(dc, layout_.settings_panel);
    section_header(dc, Rect{618, 52, 204, 28}, ui_text(Text::GraphicsQuality));  // its glow reaches out of the panel
    if (!visible(dc, layout_.settings_panel)) return;
    kit::SavedDcState saved(dc);
    for (int q = 0; q < 4; ++q) {
        const Rect row = quality_row(q);
        // The hover fill spans the panel's inner width, wider than the row's text area.
        if (hover_ == ItemQuality0 + q) fill(dc, to_device(Rect{607, row.y, 226, 28}), kRowHover);
        const bool current = quality_ == q;
        SelectObject(dc, font(12, current));
        text_in_rect(dc, ui_text(kQualityNames[q]), to_device(Rect{630, row.y, 180, 28}),
                     current ? kPanelSelected : kPanelText);
        if (current) tick_right(dc, to_device(Rect{607, row.y, 818 - 607, 28}), kPanelSelected);
    }
    const RECT left = to_device(Rect{618, 217, 102, 1}), right = to_device(Rect{720, 217, 102, 1});
    // The divider is two gradients meeting at x 720, fading from transparent ends into a bright
    // middle, with the gem drawn over the join.
    gradient(dc, left, RGB(0xA8, 0x85, 0x4A), 0, RGB(0xD9, 0xB4, 0x6A), 255, true);
    gradient(dc, right, RGB(0xD9, 0xB4, 0x6A), 255, RGB(0xA8, 0x85, 0x4A), 0, true);
    draw_image(dc, "gem", Rect{658, 206, 124, 23});

    const RECT button = to_device(kRepairButton);
    const bool hot = tools_enabled && hover_ == ItemRepair;
    // Disabled tools draw the button in dull colours and never as hovered.
    if (tools_enabled)
        gradient(dc, button, hot ? RGB(0x4B, 0x21, 0x16) : RGB(0x3A, 0x1A, 0x12), 255,
                 hot ? RGB(0x2E, 0x13, 0x0D) : RGB(0x24, 0x10, 0x0B), 255, false);
    else
        gradient(dc, button, RGB(0x24, 0x1B, 0x15), 255, RGB(0x1A, 0x14, 0x10), 255, false);
    frame(dc, button, tools_enabled ? RGB(0x8A, 0x6D, 0x45) : RGB(0x4A, 0x3C, 0x2A));
    const COLORREF colour = !tools_enabled ? kDisabled : hot ? kHover : kTextLight;
    SelectObject(dc, font(12, true));
    const std::wstring label = ui_text(Text::RepairGameFiles);
    const int icon = to_device(16), gap = to_device(7);
    // Icon, 7-unit gap and label are centred as one group on the button.
    const int total = icon + gap + measure(dc, label);
    const int x = (button.left + button.right - total) / 2;
    const int icon_y = (button.top + button.bottom - icon) / 2;
    // The wrench is drawn only when its image is available; the label is placed as if it were.
    if (const kit::SizedImage* wrench = image("glyph_wrench", icon, icon, colour)) blit(dc, *wrench, x, icon_y, 255);
    text_in_rect(dc, label, RECT{x + icon + gap, button.top, button.right, button.bottom}, colour);
}

void LauncherUI::paint_languages(HDC dc) {
    const int n = kLanguageCount;
    const Rect box = language_panel(n);
    panel(dc, box);
    if (!visible(dc, box)) return;
    kit::SavedDcState saved(dc);
    SelectObject(dc, font(12, true));
    text_in_rect(dc, ui_text(Text::Language), to_device(Rect{box.x, 48, box.width, 26}), kLanguageTitle, true);
    const auto& codes = language_codes();
    const int current = current_language_row();
    // The loop is bounded by both kLanguageCount and the number of codes, so a shorter code list
    // draws fewer rows.
    for (int i = 0; i < n && static_cast<size_t>(i) < codes.size(); ++i) {
        const Rect row = language_row(n, i);
        if (hover_ == ItemLanguage0 + i) fill(dc, to_device(row), kRowHover);
        const bool chosen = i == current;
        draw_image(dc, "flag_" + to_utf8(codes[i]), Rect{row.x + 14, row.y + 7, 20, 15}, chosen ? 255 : 215);
        SelectObject(dc, font(12, chosen));
        // The name box leaves 43 units on the left for the flag and 36 on the right for the tick.
        const RECT name_box = to_device(Rect{row.x + 43, row.y, row.width - 43 - 36, row.height});
        text_in_rect(dc, ellipsize(dc, language_display_name(codes[i]), name_box.right - name_box.left), name_box,
                     chosen ? kPanelSelected : kPanelText);
        if (chosen) tick_right(dc, to_device(Rect{row.x, row.y, row.width - 14, row.height}), kPanelSelected);
    }
}

}  // namespace kpatch
