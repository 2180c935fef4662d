/*
 * Fits text to a width using nothing but a measuring callback. fit_prefix finds the longest
 * fitting leading part by doubling a probe length and then bisecting, and never returns a length
 * ending inside a surrogate pair. ellipsize_text and wrap_text build on it through fits, which
 * asks whether the whole text fits. The rest is integer placement maths for capital-centred lines,
 * progress fills and the button label's size.
 */
#include "kit/text_layout.h"

#include <algorithm>

namespace kpatch::kit {

namespace {

constexpr wchar_t kEllipsis[] = L"\u2026";
// Texts up to this length are measured whole first; longer ones from a prefix of kFirstProbe.
constexpr std::size_t kWholeProbe = 256;
constexpr std::size_t kFirstProbe = 64;

// A UTF-16 lead unit; a prefix that ends just after one splits a pair.
bool high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// n moved back by one when it would end between the halves of a surrogate pair.
std::size_t whole_units(std::wstring_view text, std::size_t n) {
    // Example: for "a" followed by a pair, n = 2 ends between the halves and becomes 1; 0 and the
    // full length are kept as they are.
    return n > 0 && n < text.size() && high_surrogate(text[n - 1]) ? n - 1 : n;
}

bool fits(const MeasureFn& measure, std::wstring_view text, int max_width) {
    return fit_prefix(measure, text, max_width) == text.size();
}

}  // namespace

std::size_t fit_prefix(const MeasureFn& measure, std::wstring_view text, int max_width, std::wstring_view suffix) {
    // One buffer is reused for every probe.
    std::wstring probe;
    auto ok = [&](std::size_t n) {
        probe.assign(text.substr(0, n));
        probe += suffix;
        return measure(probe) <= max_width;
    };
    // Grow: lo fits (or is 0), hi is the first tried length that does not.
    std::size_t lo = 0, hi = 0;
    // Starts with the whole text when it has at most 256 units, else with 64, doubling up to the
    // full length. Example: of 1000 units, 150 fit; 64 and 128 fit, 256 does not, so bisection
    // runs between 128 and 256.
    for (std::size_t n = text.size() <= kWholeProbe ? text.size() : kFirstProbe;; n = std::min(text.size(), n * 2)) {
        // For empty text n is 0, which probes the suffix alone; 0 is returned either way.
        n = std::max<std::size_t>(whole_units(text, n), std::min<std::size_t>(text.size(), 1));
        if (!ok(n)) {
            hi = n;
            break;
        }
        lo = n;
        if (n == text.size()) return n;
    }
    // Halve between them.
    while (hi - lo > 1) {
        std::size_t mid = whole_units(text, lo + (hi - lo) / 2);
        // When mid is pulled back onto lo, lo + 1 was the low half of a pair, so the probe jumps
        // past it; if that reaches hi the search stops.
        if (mid <= lo) mid = lo + (hi - lo) / 2 + 1;  // the pair's low half: try past it
        if (mid >= hi) break;
        if (ok(mid))
            lo = mid;
        else
            hi = mid;
    }
    return whole_units(text, lo);
}

std::wstring ellipsize_text(const MeasureFn& measure, std::wstring_view text, int max_width, bool force) {
    // The whole text is checked first, so text that fits is never shortened unless forced.
    if (!force && fits(measure, text, max_width)) return std::wstring(text);
    // With one unit per character and max 8, "Hello world" keeps "Hello w" and returns "Hello w…".
    // With max 7 it keeps "Hello ", which trims to "Hello…". When nothing fits, the result is the
    // ellipsis alone.
    std::wstring s(text.substr(0, fit_prefix(measure, text, max_width, kEllipsis)));
    while (!s.empty() && s.back() == L' ') s.pop_back();
    return s + kEllipsis;
}

std::vector<std::wstring> wrap_text(const MeasureFn& measure, std::wstring_view text, int max_width,
                                    std::size_t max_lines, bool* more) {
    std::vector<std::wstring> lines;
    // With max_lines 0 the first emit fails, so no lines are returned and more is set.
    if (more) *more = false;
    // Emits a line; false once the shown lines are filled and more text follows.
    auto emit = [&](std::wstring line) {
        if (lines.size() == max_lines) {
            if (more) *more = true;
            return false;
        }
        lines.push_back(std::move(line));
        return true;
    };
    std::size_t start = 0;
    while (true) {
        // Each line feed starts a paragraph; an empty paragraph still gives one empty line.
        std::size_t end = text.find(L'\n', start);
        std::wstring_view para =
            text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);

        std::wstring current;
        std::size_t pos = 0;
        while (pos <= para.size()) {
            std::size_t space = para.find(L' ', pos);
            if (space == std::wstring_view::npos) space = para.size();
            std::wstring_view word = para.substr(pos, space - pos);
            pos = space + 1;
            if (word.empty() && space < para.size()) continue;  // runs of spaces separate nothing
            // A trailing space ends the paragraph.
            if (word.empty()) break;

            std::wstring candidate = current.empty() ? std::wstring(word) : current + L' ' + std::wstring(word);
            if (fits(measure, candidate, max_width)) {
                current = std::move(candidate);
                continue;
            }
            if (!current.empty()) {
                if (!emit(std::move(current))) return lines;
                current.clear();
            }
            while (word.size() > 1) {
                // The longest leading part that fits, at least one character (a whole pair).
                std::size_t n = fit_prefix(measure, word, max_width);
                if (n == word.size()) break;
                // When not even one unit fits, one unit or a whole pair is taken anyway, so the
                // loop always advances.
                if (n == 0) n = high_surrogate(word[0]) ? 2 : 1;
                // A word that is one surrogate pair is kept whole.
                if (n >= word.size()) break;
                // Example at width 5 with one unit per character: "abcdefghijkl" emits "abcde" and
                // "fghij", and "kl" carries on as the current line.
                if (!emit(std::wstring(word.substr(0, n)))) return lines;
                word.remove_prefix(n);
            }
            current = std::wstring(word);
        }
        if (!emit(std::move(current))) return lines;

        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    return lines;
}

int cap_centred_y(int top, int bottom, const CapMetrics& m) {
    // The + 1 rounds an odd leftover up. Example: top 0, bottom 30, cap 11, origin 11, ascent 14
    // puts the caps at 10..21 with the baseline at 21, giving 7.
    return top + (bottom - top - m.cap_height + 1) / 2 + m.origin_y - m.ascent;
}

Span progress_fill(int inner_left, int inner_right, int percent, bool indeterminate, int phase) {
    int inner = std::max(0, inner_right - inner_left);
    if (!indeterminate) {
        int p = std::clamp(percent, 0, 100);
        // Example: inner 0..200 at 37% ends at 74.
        return {inner_left, inner_left + p * inner / 100};
    }
    int segment = inner / 4;
    int ph = std::clamp(phase, 0, 1000);
    // The product is taken in long long so wide spans cannot overflow. Example: inner 100 gives
    // segment 25; at phase 500, start = -25 + 62 = 37, so the span is 37..62. Phases 0 and 1000
    // give empty spans.
    int start = inner_left - segment + static_cast<int>(static_cast<long long>(inner + segment) * ph / 1000);
    return {std::max(start, inner_left), std::min(start + segment, inner_right)};
}

// Example: top 0, bottom 20 gives 0 + 108 / 10 + 1 = 11.
int progress_split(int top, int bottom) { return top + ((bottom - top) * 6 - 12) / 10 + 1; }

int pick_label_size(const std::function<int(int size)>& width_at, int available) {
    // Tries the largest size first. width_at may change state, since cta_label selects fonts
    // inside it. 14 is returned without being measured.
    for (int size : {20, 18, 16}) {
        if (width_at(size) <= available) return size;
    }
    return 14;
}

}  // namespace kpatch::kit
