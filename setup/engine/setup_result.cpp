/*
 * Turns a packed setup result into readable text, using the system's message for its error part.
 * It also builds the setup's version string from the compile date.
 */
#include "setup/engine/setup_result.h"

#include "common/unique_handle.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace kpatch {

std::wstring describe_result(SetupResult code) {
    // Only the low 16 bits are the error: 0x50005 is step 5, error 5.
    DWORD error = code & 0xFFFF;
    wchar_t* raw = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    unique_handle<LocalMemoryTraits<wchar_t*>> owned(raw);
    std::wstring message = length && raw ? std::wstring(raw, length) : std::wstring();
    // The system text's trailing line ends, spaces and full stops are removed.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    wchar_t head[64];
    std::swprintf(head, 64, L"step %lu, error %lu", static_cast<unsigned long>(code >> 16),
                  static_cast<unsigned long>(error));
    return message.empty() ? std::wstring(head) : std::wstring(head) + L": " + message;
}

std::wstring version_from_build_date(const char* date) {
    // "Mmm dd yyyy"; the day is space-padded.
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 1;
    // A month name that is not found leaves month 1.
    for (int m = 0; m < 12; ++m)
        if (std::strncmp(date, kMonths + 3 * m, 3) == 0) {
            month = m + 1;
            break;
        }
    // atoi skips the padding space, so " 9" gives 9. "Nov 19 2026" gives "2026.11.19".
    int day = std::atoi(date + 4);
    char text[32];
    std::snprintf(text, sizeof text, "%.4s.%02d.%02d", date + 7, month, day);
    return std::wstring(text, text + std::strlen(text));
}

std::wstring setup_version() { return version_from_build_date(__DATE__); }

}  // namespace kpatch
