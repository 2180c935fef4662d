// Text fitting and placement maths: shortening with an ellipsis, word wrapping, and where a
// line, a button label or a progress bar's fill goes. Pure: text widths come from a
// measuring callable (the Painter passes GDI's; tests pass a fixed-width one).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch::kit {

using MeasureFn = std::function<int(std::wstring_view)>;

// The work below is bounded by what can be shown, not by the length of the text: a width is
// taken for a few prefixes growing by doubling from a short one and then halving between the
// last that fits and the first that does not, so a 256 KiB text costs a few dozen
// measurements of strings a little longer than the part that fits.

// The longest leading part of `text`, in UTF-16 units and never splitting a surrogate pair,
// whose width followed by `suffix` is within `max_width`; 0 when none (not even the empty one
// with the suffix) fits. Widths are taken to grow with the length of the prefix.
std::size_t fit_prefix(const MeasureFn& measure, std::wstring_view text, int max_width, std::wstring_view suffix = {});

// Fits `text` into `max_width` with a trailing U+2026; unchanged when it fits, unless `force`.
// The longest leading part for which text + ellipsis fits is kept, less its trailing spaces.
std::wstring ellipsize_text(const MeasureFn& measure, std::wstring_view text, int max_width, bool force);

inline constexpr std::size_t kAllLines = static_cast<std::size_t>(-1);

// Breaks at line feeds (each paragraph gives at least one line) and single spaces; a word
// wider than `max_width` is cut into its longest fitting leading parts (at least one character).
// Stops once `max_lines` lines are made and more text follows; `more` then tells so.
std::vector<std::wstring> wrap_text(const MeasureFn& measure, std::wstring_view text, int max_width,
                                    std::size_t max_lines = kAllLines, bool* more = nullptr);

// Font metrics that place text by its capitals: the black-box height of "H", its glyph
// origin y (distance from the baseline up to the top of the ink) and the font's ascent.
struct CapMetrics {
    int cap_height = 0;
    int origin_y = 0;
    int ascent = 0;
};

// TextOut y that centres the capitals vertically between top and bottom.
int cap_centred_y(int top, int bottom, const CapMetrics& m);

// The fill of a progress bar over its inner span [inner_left, inner_right): determinate
// percent (clamped to 0..100), or an indeterminate segment a quarter of the span long that
// moves from just before the left end (phase 0) to the right end (phase 1000), clipped.
struct Span {
    int begin = 0;
    int end = 0;
    bool empty() const { return end <= begin; }
};
Span progress_fill(int inner_left, int inner_right, int percent, bool indeterminate, int phase);

// Where the fill's bright upper gradient ends and the darker lower one starts.
int progress_split(int top, int bottom);

// The call-to-action label: the first of the bold sizes 20, 18, 16, 14 whose label width
// fits `available` pixels (14 even when nothing fits), given the width at each size.
int pick_label_size(const std::function<int(int size)>& width_at, int available);

}  // namespace kpatch::kit
