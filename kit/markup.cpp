/*
 * Splits status text at line feeds and turns each line's private-use markers into styled runs and
 * a step kind. Empty runs and empty regular lines are dropped, so "a\n\nb" gives two lines.
 */
#include "kit/markup.h"

#include <algorithm>

namespace kpatch::kit {

std::vector<MarkupLine> parse_markup(std::wstring_view text) {
    std::vector<MarkupLine> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(L'\n', start);
        std::wstring_view part =
            text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);

        MarkupLine line;
        wchar_t style = kStyle1;
        for (wchar_t ch : part) {
            // A later step marker overrides an earlier one. The style starts over at style 1 on
            // every line.
            if (ch >= kStepDone && ch <= kStepComing) {
                line.kind = ch - kStepDone + 1;
            } else if (ch >= kStyle1 && ch <= kStyle5) {
                style = ch;
                line.runs.push_back({style, {}});
            } else {
                if (line.runs.empty()) line.runs.push_back({style, {}});
                line.runs.back().text += ch;
            }
        }
        std::erase_if(line.runs, [](const MarkupRun& r) { return r.text.empty(); });
        if (!line.runs.empty() || line.kind != 0) lines.push_back(std::move(line));

        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace kpatch::kit
