// The launcher's "patch_failed" event: what a failed step is called and which number goes
// with it, and the sender that reports each failure at most once per UTC day.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace kpatch {

struct PatchFailure {
    std::wstring step;  // "download", "verify", "disk_full", "write"
    std::int64_t code = 0;
};

// What the download of a file ended with, as numbers.
struct PatchFailureFacts {
    enum Kind : int {
        Transfer = 0,    // the request or the transfer failed (http_status set when the server answered)
        Integrity = 1,   // the file arrived but its MD5 is not the index's
        LocalWrite = 2,  // writing the .part file, opening it, or moving it into place failed
    };
    Kind kind = Transfer;
    unsigned http_status = 0;  // the server's non-2xx status; 0 when no answer came
    DWORD win_error = 0;       // the failing call's Windows error
    bool in_use = false;       // LocalWrite: another process holds the target
};

// Step and code of a failed file: a server status is "download" with that status; a bad MD5
// "verify" 0; a full disk (112, 39) "disk_full"; a local write failure "write" (code 32 when
// the target is in use); anything else "download" with the Windows error.
PatchFailure classify_patch_failure(const PatchFailureFacts& facts);

// The code of "unreachable" and "sig_fetch": the server's status, else the Windows error.
std::int64_t patch_failure_code(unsigned http_status, DWORD win_error);

// The throttled sender: nothing when telemetry is disabled, or when the last reported
// failure (step + ":" + code) was this one on this UTC day; otherwise remembers it in
// settings.cfg (under the lock; a failed save is ignored) and sends "patch_failed".
// Returns whether an event was sent.
bool report_patch_failure(const std::wstring& settings_path, const std::wstring& step, std::int64_t code,
                          const std::wstring& version, const std::wstring& lang);

// The same with the UTC day given ("%Y%m%d"), for tests.
bool report_patch_failure_on(const std::wstring& settings_path, const std::wstring& step, std::int64_t code,
                             const std::wstring& version, const std::wstring& lang, const std::string& utc_day);

std::string utc_day_text(const SYSTEMTIME& utc);  // "%Y%m%d"

}  // namespace kpatch
