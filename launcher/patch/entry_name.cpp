/*
 * Checks whether one entry path from an update index names something Windows cannot hold
 * faithfully or something the launcher keeps for itself, and gives a short wide-string reason for
 * each verdict. entry_name_problem walks the path one component at a time and tests each for
 * control characters, a trailing dot or space, and a device stem through is_device_name. Only the
 * last component is tested against the names reserved at the root and the temporary suffixes.
 * Letter case is folded for ASCII letters only, so other letters must match exactly.
 */
#include "launcher/patch/entry_name.h"

#include <array>

namespace kpatch {
namespace {

wchar_t upper_ascii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool equals_ascii_nocase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    return true;
}

bool ends_with_nocase(std::wstring_view text, std::wstring_view suffix) {
    return text.size() >= suffix.size() && equals_ascii_nocase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool is_device_name(std::wstring_view component) {
    // Windows ignores what follows the first dot, and spaces before it.
    std::wstring_view stem = component.substr(0, component.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 4> kPlain{L"CON", L"PRN", L"AUX", L"NUL"};
    for (std::wstring_view name : kPlain)
        if (equals_ascii_nocase(stem, name)) return true;
    // Only a digit from 1 to 9 counts, so "COM1" is a device while "COM0" and "COM10" are not.
    if (stem.size() == 4 &&
        (equals_ascii_nocase(stem.substr(0, 3), L"COM") || equals_ascii_nocase(stem.substr(0, 3), L"LPT")))
        return stem[3] >= L'1' && stem[3] <= L'9';
    return false;
}

EntryNameProblem entry_name_problem(std::wstring_view path) {
    size_t start = 0;
    bool at_root = true;
    for (;;) {
        size_t end = path.find_first_of(L"\\/", start);
        std::wstring_view component = path.substr(start, end == std::wstring_view::npos ? path.npos : end - start);
        const bool last = end == std::wstring_view::npos;
        for (wchar_t c : component)
            if (c < 0x20) return EntryNameProblem::ControlCharacter;
        // A bare "." or ".." ends in a dot but is left to is_safe_relative_path, so the next two
        // tests skip it.
        if (component != L"." && component != L"..") {
            if (!component.empty() && (component.back() == L'.' || component.back() == L' '))
                return EntryNameProblem::TrailingDotOrSpace;
            if (is_device_name(component)) return EntryNameProblem::DeviceName;
        }
        if (last) {
            // at_root is still true only when every earlier component was empty or ".", so
            // "./settings.cfg" is reserved and "data/settings.cfg" is not.
            if (at_root && (equals_ascii_nocase(component, L"settings.cfg") ||
                            equals_ascii_nocase(component, L"launcher.hashcache") ||
                            equals_ascii_nocase(component, L"launcher.resume") ||
                            equals_ascii_nocase(component, L".index.txt")))
                return EntryNameProblem::Reserved;
            if (ends_with_nocase(component, L".part") || ends_with_nocase(component, L".tmp"))
                return EntryNameProblem::WorkFile;
            return EntryNameProblem::None;
        }
        // Empty components, as in "a//b", and "." keep the path at the root; ".." clears at_root
        // because it is neither.
        if (!component.empty() && component != L".") at_root = false;
        start = end + 1;
    }
}

const wchar_t* describe(EntryNameProblem problem) {
    switch (problem) {
        case EntryNameProblem::None: return L"fine";
        case EntryNameProblem::DeviceName: return L"a device name";
        case EntryNameProblem::TrailingDotOrSpace: return L"a name ending in a dot or a space";
        case EntryNameProblem::ControlCharacter: return L"a control character";
        case EntryNameProblem::Reserved: return L"a file the launcher owns";
        case EntryNameProblem::WorkFile: return L"a temporary file name";
    }
    return L"?";
}

}  // namespace kpatch
