// Paths as they stand in a URL: every byte that may not stand there as %XX of its UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kpatch {

enum class PercentSigns {
    Keep,    // the text is (part of) a URL that may already carry escapes
    Escape,  // the text is a file's name: a '%' in it is a character like any other
};

// Escapes everything but letters, digits, "-._~", '/' and the marks a path may carry
// ("!$&'()*+,;=:@"); a '?' or '#' of a file's name is escaped too, so that it never starts
// a query or a fragment. With PercentSigns::Keep, '%', '?' and '#' stay as they are.
std::wstring escape_url_path(std::wstring_view text, PercentSigns percent_signs);

}  // namespace kpatch
