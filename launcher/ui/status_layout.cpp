#include "launcher/ui/status_layout.h"

#include "kit/geometry.h"

#include <algorithm>

namespace kpatch {
namespace {

using Line = std::vector<StatusRun>;

int line_width(const Line& line, const RunMeasure& measure) {
    int w = 0;
    for (const StatusRun& r : line) w += measure(r.style, r.text);
    return w;
}

void append(Line& line, wchar_t style, std::wstring_view text) {
    if (!line.empty() && line.back().style == style)
        line.back().text += text;
    else
        line.push_back({style, std::wstring(text)});
}

// Words longer than this are first fitted, not measured whole.
constexpr size_t kLongWord = 256;

// Wraps one regular markup line, run by run, at spaces; a word wider than a whole line is
// cut at the characters that fit. Stops once `out` holds more than `limit` lines.
void wrap_runs(const kit::MarkupLine& source, const RunMeasure& measure, int max_width, size_t limit,
               std::vector<Line>& out) {
    Line line;
    int used = 0;
    for (const kit::MarkupRun& run : source.runs) {
        std::wstring_view text = run.text;
        auto measure_run = [&](std::wstring_view t) { return measure(run.style, t); };
        size_t i = 0;
        while (i < text.size()) {
            if (out.size() > limit) return;
            size_t space = text.find(L' ', i + 1);
            std::wstring_view word =
                text.substr(i, space == std::wstring_view::npos ? std::wstring_view::npos : space - i);
            if (line.empty() && !word.empty() && word.front() == L' ') word.remove_prefix(1), ++i;
            if (word.empty()) continue;
            int w = word.size() > kLongWord && kit::fit_prefix(measure_run, word, max_width) < word.size()
                        ? max_width + 1
                        : measure_run(word);
            if (used + w <= max_width || (line.empty() && used == 0 && w <= max_width)) {
                append(line, run.style, word);
                used += w;
                i += word.size();
                continue;
            }
            if (!line.empty()) {
                out.push_back(std::move(line));
                line.clear();
                used = 0;
                if (word.front() == L' ') ++i;
                continue;
            }
            // A word alone wider than the line: its longest fitting head (at least one character).
            size_t n = kit::fit_prefix(measure_run, word, max_width);
            if (n == 0) n = 1;
            append(line, run.style, word.substr(0, n));
            out.push_back(std::move(line));
            line.clear();
            used = 0;
            i += n;
        }
    }
    if (!line.empty()) out.push_back(std::move(line));
}

void ellipsize_last(Line& line, const RunMeasure& measure, int max_width) {
    if (line.empty()) return;
    int before = line_width(line, measure) - measure(line.back().style, line.back().text);
    wchar_t style = line.back().style;
    line.back().text = kit::ellipsize_text([&](std::wstring_view t) { return measure(style, t); }, line.back().text,
                                           std::max(0, max_width - before), true);
}

}  // namespace

bool is_status_markup(std::wstring_view text) {
    if (text.empty()) return false;
    wchar_t c = text.front();
    return (c >= kit::kStyle1 && c <= kit::kStyle5) || (c >= kit::kStepDone && c <= kit::kStepComing);
}

StatusLines layout_status(std::wstring_view text, const RunMeasure& measure, int max_width) {
    StatusLines out;
    if (!is_status_markup(text)) {
        auto plain = [&](std::wstring_view t) { return measure(kit::kStyle1, t); };
        bool cut = false;
        std::vector<std::wstring> wrapped = kit::wrap_text(plain, text, max_width, kMaxStatusLines, &cut);
        for (auto& l : wrapped) out.regular.push_back({StatusRun{kit::kStyle1, std::move(l)}});
        if (cut) ellipsize_last(out.regular.back(), measure, max_width);
        if (out.regular.empty()) out.regular.push_back({});
        return out;
    }
    out.markup = true;
    const std::vector<kit::MarkupLine> parsed = kit::parse_markup(text);
    for (const kit::MarkupLine& line : parsed)
        if (line.kind != 0) out.steps.push_back(line);
    const size_t limit = out.steps.empty() ? kMaxStatusLines : kMaxStatusLinesWithSteps;
    std::vector<std::vector<Line>> wrapped;  // per markup line, at most limit + 1 each
    size_t total = 0;
    for (const kit::MarkupLine& line : parsed) {
        if (line.kind != 0 || wrapped.size() == limit) continue;
        std::vector<Line> lines;
        wrap_runs(line, measure, max_width, limit, lines);
        if (lines.empty()) continue;
        total += lines.size();
        wrapped.push_back(std::move(lines));
    }
    // Too many lines: every markup line keeps its first one (the first `limit` of them do),
    // then the room left goes to the earlier lines; a line cut short ends in an ellipsis.
    // So a long line (a warning, a reason) never pushes the lines after it off the screen.
    std::vector<size_t> share(wrapped.size(), 1);
    if (total > limit) {
        size_t left = limit - wrapped.size();
        for (size_t i = 0; i < wrapped.size(); ++i) {
            const size_t extra = std::min(left, wrapped[i].size() - 1);
            share[i] += extra;
            left -= extra;
        }
    }
    for (size_t i = 0; i < wrapped.size(); ++i) {
        const bool cut = total > limit && share[i] < wrapped[i].size();
        wrapped[i].resize(total > limit ? share[i] : wrapped[i].size());
        for (Line& line : wrapped[i]) out.regular.push_back(std::move(line));
        if (cut) ellipsize_last(out.regular.back(), measure, max_width);
    }
    return out;
}

StatusLines layout_status_at_scale(std::wstring_view text, const RunMeasure& device_measure, double scale) {
    return layout_status(text, device_measure, kit::to_device(static_cast<double>(kStatusWidth), scale));
}

}  // namespace kpatch
