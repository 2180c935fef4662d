// The styling markup of status texts: private-use characters inside ordinary text.
// U+E001..U+E005 start a run in style 1..5, U+E011..U+E013 make the line a done, current or
// coming step, a line feed ends a line. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kpatch::kit {

inline constexpr wchar_t kStyle1 = 0xE001;
inline constexpr wchar_t kStyle5 = 0xE005;
inline constexpr wchar_t kStepDone = 0xE011;
inline constexpr wchar_t kStepCurrent = 0xE012;
inline constexpr wchar_t kStepComing = 0xE013;

struct MarkupRun {
    wchar_t style = kStyle1;  // U+E001..U+E005
    std::wstring text;
};

struct MarkupLine {
    int kind = 0;  // 0 regular, 1 done step, 2 current step, 3 coming step
    std::vector<MarkupRun> runs;
};

// Lines of non-empty runs. A line with no runs is kept only when it is a step line.
std::vector<MarkupLine> parse_markup(std::wstring_view text);

}  // namespace kpatch::kit
