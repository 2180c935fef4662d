// File names as Windows compares them: without regard to letter case, for every script
// (É and é name the same file, not only E and e).
#pragma once

#include <string>
#include <string_view>

namespace kpatch {

// The name upper-cased with the invariant locale: two names Windows treats as one give the
// same key.
std::wstring name_case_key(std::wstring_view name);

}  // namespace kpatch
