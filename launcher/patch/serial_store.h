// The highest index serial this user's launcher has accepted, per target and patch server.
// It lives under HKEY_CURRENT_USER, outside the game folder, which every local user may
// write: another user cannot reset it to let an old index back in.
#pragma once

#include "launcher/patch/index_freshness.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kpatch {

inline constexpr wchar_t kIndexSerialsKey[] = L"Software\\Kest\\IndexSerials";  // under HKEY_CURRENT_USER

// The value's name: "v1 " or "v2 " followed by the patch base URL.
std::wstring serial_value_name(IndexTarget target, const std::wstring& base_url);

// None when nothing was stored yet (or the value is not a 64-bit number).
std::optional<std::uint64_t> load_accepted_serial(IndexTarget target, const std::wstring& base_url);
// False when the registry refused the write.
bool store_accepted_serial(IndexTarget target, const std::wstring& base_url, std::uint64_t serial);

}  // namespace kpatch
