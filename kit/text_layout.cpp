#include "kit/text_layout.h"

#include <algorithm>

namespace kpatch::kit {

namespace {
constexpr wchar_t kEllipsis[] = L"\u2026";
}

std::wstring ellipsize_text(const MeasureFn& measure, std::wstring_view text, int max_width, bool force) {
    if (!force && measure(text) <= max_width) return std::wstring(text);
    std::wstring s(text);
    while (!s.empty() && measure(s + kEllipsis) > max_width) s.pop_back();
    while (!s.empty() && s.back() == L' ') s.pop_back();
    return s + kEllipsis;
}

std::vector<std::wstring> wrap_text(const MeasureFn& measure, std::wstring_view text, int max_width) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(L'\n', start);
        std::wstring_view para =
            text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);

        std::wstring current;
        std::size_t pos = 0;
        while (pos <= para.size()) {
            std::size_t space = para.find(L' ', pos);
            if (space == std::wstring_view::npos) space = para.size();
            std::wstring word(para.substr(pos, space - pos));
            pos = space + 1;
            if (word.empty() && space < para.size()) continue;  // runs of spaces separate nothing
            if (word.empty()) break;

            std::wstring candidate = current.empty() ? word : current + L' ' + word;
            if (measure(candidate) <= max_width) {
                current = std::move(candidate);
                continue;
            }
            if (!current.empty()) {
                lines.push_back(std::move(current));
                current.clear();
            }
            while (word.size() > 1 && measure(word) > max_width) {
                std::size_t n = 1;  // longest leading part that fits, at least one character
                while (n < word.size() && measure(std::wstring_view(word).substr(0, n + 1)) <= max_width) ++n;
                lines.push_back(word.substr(0, n));
                word.erase(0, n);
            }
            current = std::move(word);
        }
        lines.push_back(std::move(current));

        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    return lines;
}

int cap_centred_y(int top, int bottom, const CapMetrics& m) {
    return top + (bottom - top - m.cap_height + 1) / 2 + m.origin_y - m.ascent;
}

Span progress_fill(int inner_left, int inner_right, int percent, bool indeterminate, int phase) {
    int inner = std::max(0, inner_right - inner_left);
    if (!indeterminate) {
        int p = std::clamp(percent, 0, 100);
        return {inner_left, inner_left + p * inner / 100};
    }
    int segment = inner / 4;
    int ph = std::clamp(phase, 0, 1000);
    int start = inner_left - segment + static_cast<int>(static_cast<long long>(inner + segment) * ph / 1000);
    return {std::max(start, inner_left), std::min(start + segment, inner_right)};
}

int progress_split(int top, int bottom) { return top + ((bottom - top) * 6 - 12) / 10 + 1; }

int pick_label_size(const std::function<int(int size)>& width_at, int available) {
    for (int size : {20, 18, 16}) {
        if (width_at(size) <= available) return size;
    }
    return 14;
}

}  // namespace kpatch::kit
