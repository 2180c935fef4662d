/*
 * Picks the telemetry base URL from an environment override or the built-in deployment URL,
 * accepting an override only when it is https or plain http to 127.0.0.1.
 */
#include "telemetry/telemetry_endpoint.h"

#include "deploy_config.h"

#include <windows.h>

namespace kpatch {
namespace {

std::wstring without_trailing_slashes(std::wstring_view url) {
    while (!url.empty() && url.back() == L'/') url.remove_suffix(1);
    return std::wstring(url);
}

bool is_loopback_http(std::wstring_view url) {
    constexpr std::wstring_view prefix = L"http://127.0.0.1";
    if (url.substr(0, prefix.size()) != prefix) return false;
    std::wstring_view rest = url.substr(prefix.size());
    if (!rest.empty() && rest[0] == L':') {
        // digits counts the colon too, so 1 means a bare ":" and more than 6 means a port longer
        // than five digits; ":8080" gives 5.
        std::size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= L'0' && rest[digits] <= L'9') ++digits;
        if (digits == 1 || digits > 6) return false;
        rest = rest.substr(digits);
    }
    return rest.empty() || rest[0] == L'/';
}

}  // namespace

std::wstring choose_telemetry_base_url(const wchar_t* override_value, std::wstring_view built_in) {
    if (override_value) {
        std::wstring url = without_trailing_slashes(override_value);
        if (url.rfind(L"https://", 0) == 0 && url.size() > 8) return url;
        if (is_loopback_http(url)) return url;
    }
    return without_trailing_slashes(built_in);
}

std::wstring telemetry_base_url() {
    wchar_t buffer[256];
    DWORD n = GetEnvironmentVariableW(L"KEST_TELEMETRY_URL", buffer, 256);
    // n >= 256 means the value (with its terminator) did not fit: too long, ignored.
    const wchar_t* value = (n > 0 && n < 256) ? buffer : nullptr;
    return choose_telemetry_base_url(value, deploy::kTelemetryUrl);
}

}  // namespace kpatch
