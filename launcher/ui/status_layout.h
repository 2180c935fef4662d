// How the status text becomes lines: plain text wrapped to the status width (five lines at
// most, the last one ellipsized), or the maintenance markup with its styled runs wrapped run
// by run and its step lines kept whole. When the markup's lines do not all fit, each of its
// lines keeps at least its first visual line (ellipsized when cut), so a long one never hides
// those after it. Pure: widths come from measuring callables.
#pragma once

#include "kit/markup.h"
#include "kit/text_layout.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch {

inline constexpr int kStatusWidth = 240;
inline constexpr int kMaxStatusLines = 5;
inline constexpr int kMaxStatusLinesWithSteps = 3;

struct StatusRun {
    wchar_t style = kit::kStyle1;
    std::wstring text;
};

struct StatusLines {
    bool markup = false;
    std::vector<std::vector<StatusRun>> regular;  // visual lines (plain text: one style-1 run each)
    std::vector<kit::MarkupLine> steps;           // step lines, as parsed
    int count() const { return regular.empty() ? 1 : static_cast<int>(regular.size()); }
};

// Whether a text is markup: it begins with a style or step mark.
bool is_status_markup(std::wstring_view text);

// `measure(style, text)` gives a run's width in the units of max_width (bold 12 for plain
// text and styles 1 and 4, regular 12 otherwise).
using RunMeasure = std::function<int(wchar_t style, std::wstring_view text)>;
StatusLines layout_status(std::wstring_view text, const RunMeasure& measure, int max_width = kStatusWidth);
// The window's form: runs measured in device pixels at `scale` and fitted to the status width
// in device pixels, so the widths of a line's runs add up to what is drawn.
StatusLines layout_status_at_scale(std::wstring_view text, const RunMeasure& device_measure, double scale);

}  // namespace kpatch
