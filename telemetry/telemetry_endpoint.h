// Where telemetry goes: the built-in server, or a KEST_TELEMETRY_URL override.
#pragma once

#include <string>
#include <string_view>

namespace kpatch {

// The base URL without a trailing "/": the override when it is accepted, else the built-in
// URL. Events go to base + "/v1/funnel".
std::wstring telemetry_base_url();

// The decision, for tests. override_value is null when the variable is absent or 256
// characters or longer. Trailing "/" are removed; then an https:// URL is accepted, and
// plain http:// only when its host is exactly 127.0.0.1 (an optional numeric port, then
// the end or a "/"), so "http://127.0.0.1.example.com" or "http://127.0.0.1@host" never
// carry events off the machine unencrypted.
std::wstring choose_telemetry_base_url(const wchar_t* override_value, std::wstring_view built_in);

}  // namespace kpatch
