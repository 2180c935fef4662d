/*
 * Downloads, verifies and runs the runtime installer. install_runtime builds a temp file name and
 * URL, then fetches with a progress callback that enforces the size cap and the stop flag. It
 * reopens the file without write sharing and checks its size, SHA-256 and signature through that
 * one handle. It then starts the installer elevated with ShellExecuteExW and waits in short
 * slices. Each refusal deletes the file and returns a result word. The small helpers are kept free
 * of I/O, so they can be exercised alone.
 */
#include "launcher/requirements/runtime_installer.h"

#include "common/debug_log.h"
#include "common/http_client.h"
#include "common/unique_handle.h"
#include "common/utf8.h"
#include "launcher/requirements/authenticode.h"

#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kpatch {
namespace {

// 1 MiB per ReadFile. The buffer is allocated once per hash.
constexpr DWORD kReadChunk = 1048576;
constexpr ULONGLONG kStopPollMs = 100;  // how often the installer's wait looks at the stop flag

// Empty when GetTempPathW fails or the path would not fit. Otherwise the result keeps its trailing
// backslash, which runtime_temp_file appends to directly.
std::wstring temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

std::string file_sha256(const std::wstring& path) {
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return {};
    return handle_sha256(file.get());
}

std::string handle_sha256(HANDLE file) {
    LARGE_INTEGER start{};
    // Rewinding makes the digest cover the file from byte 0 whatever the handle's position.
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
    unique_bcrypt_algorithm algorithm;
    // BCrypt calls return NTSTATUS, where a negative value is a failure.
    if (BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return {};
    unique_bcrypt_hash hash;
    if (BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0) < 0) return {};

    std::vector<unsigned char> chunk(kReadChunk);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), kReadChunk, &got, nullptr)) return {};
        // ReadFile succeeding with zero bytes marks the end of the file.
        if (got == 0) break;
        if (BCryptHashData(hash.get(), chunk.data(), got, 0) < 0) return {};
    }
    unsigned char digest[32];
    if (BCryptFinishHash(hash.get(), digest, sizeof digest, 0) < 0) return {};
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        // Two lower-case digits per byte give 64 characters, the form parse_requirements stores.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::uint64_t runtime_download_cap(const RedistRequirement& redist) {
    // For example, a size column of 5000000 gives 5000000, while 0 or anything at or above
    // 268435456 (256 MiB) gives the ceiling.
    return redist.size != 0 && redist.size < kRuntimeInstallerCeiling ? redist.size : kRuntimeInstallerCeiling;
}

std::wstring runtime_download_url(const std::wstring& base_url, const std::string& path) {
    std::wstring relative = from_utf8(path);
    for (wchar_t& c : relative)
        if (c == L'\\') c = L'/';
    return base_url + relative;
}

std::wstring runtime_temp_file(const std::wstring& temp, const std::string& id, unsigned long long tick) {
    // The tick keeps repeated attempts apart. For example, temp "C:\T\", id "vcrt" and tick 1234
    // give "C:\T\kest-prereq\vcrt_setup_1234.exe".
    return temp + L"kest-prereq\\" + from_utf8(id) + L"_setup_" + std::to_wstring(tick) + L".exe";
}

InstallResult install_result_for_exit(const std::string& id, DWORD exit_code) {
    // The cast keeps the bits of codes above INT32_MAX for the signed report field.
    const std::int32_t code = static_cast<std::int32_t>(exit_code);
    switch (exit_code) {
        case ERROR_SUCCESS:
        case ERROR_PRODUCT_VERSION:  // 1638: another version is already installed
            return {id, "ok", code};
        case ERROR_SUCCESS_REBOOT_REQUIRED:   // 3010
        case ERROR_SUCCESS_REBOOT_INITIATED:  // 1641
            return {id, "reboot_required", code};
        default: return {id, "failed", code};  // including 258, the wait's time-out
    }
}

InstallResult install_result_for_start_failure(const std::string& id, DWORD error) {
    // ERROR_CANCELLED is 1223, the refused elevation prompt.
    return {id, error == ERROR_CANCELLED ? "declined" : "failed", static_cast<std::int32_t>(error)};
}

InstallResult install_runtime(const RedistRequirement& redist, const RuntimeInstallOptions& options) {
    InstallResult result{redist.id, "failed", 0};
    const std::wstring temp = temp_folder();
    // A folder that cannot be made shows up as a failed download.
    SHCreateDirectoryExW(nullptr, (temp + L"kest-prereq").c_str(), nullptr);
    const std::wstring file = runtime_temp_file(temp, redist.id, GetTickCount64());
    const std::wstring url = runtime_download_url(options.base_url, redist.path);

    const std::atomic<bool>* stopping = options.stopping;
    const std::uint64_t cap = runtime_download_cap(redist);
    bool too_large = false;
    // Returning false aborts http_get_file. Both the announced total and the bytes so far are
    // tested, so a server that omits or understates the length is still stopped once it passes the
    // cap.
    HttpResult fetched = http_get_file(url, file, [stopping, cap, &too_large](std::int64_t done, std::int64_t total) {
        if ((total > 0 && static_cast<std::uint64_t>(total) > cap) || (done > 0 && static_cast<std::uint64_t>(done) > cap))
            too_large = true;
        return !too_large && !(stopping && stopping->load());
    });
    // This is tested before fetched because the callback's abort also fails the fetch. The file is
    // deleted in case part of it was written.
    if (too_large) {
        debug_line(L"runtime installer refused: the download is larger than " + std::to_wstring(cap) + L" bytes");
        DeleteFileW(file.c_str());
        result.result = "download_failed";
        return result;
    }
    if (!fetched) {
        debug_line(L"runtime installer not downloaded: " + fetched.text);
        result.result = "download_failed";
        return result;
    }

    // One handle from the check to the start: nobody can write, rename or delete the file
    // while it is open like this.
    unique_file held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    // The size on disk is checked again. It must be no larger than the cap and, when the column
    // gave one, exactly that size.
    if (!held || !GetFileSizeEx(held.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > cap ||
        (redist.size != 0 && static_cast<std::uint64_t>(size.QuadPart) != redist.size)) {
        debug_line(L"runtime installer refused: not the size requirements.txt allows");
        held.reset();
        DeleteFileW(file.c_str());
        result.result = "verify_failed";
        return result;
    }
    const std::string digest = handle_sha256(held.get());
    if (digest.empty() || digest != redist.sha256) {
        debug_line(L"runtime installer refused: its SHA-256 is not the one in requirements.txt");
        held.reset();
        DeleteFileW(file.c_str());
        result.result = "verify_failed";
        return result;
    }
    // The signature is checked by both path and open handle.
    const SignatureCheck signature = check_signature(file, held.get());
    if (!is_trusted_runtime_signature(signature)) {
        wchar_t status[16];
        std::swprintf(status, 16, L"%08lx", static_cast<unsigned long>(signature.status));
        debug_line(L"runtime installer refused: signature " + std::wstring(status) + L", signer \"" + signature.signer +
                   L"\"");
        held.reset();
        DeleteFileW(file.c_str());
        result.result = "verify_failed";
        return result;
    }
    if (options.checked) options.checked(file);

    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    // NOCLOSEPROCESS yields hProcess for the wait. NOASYNC makes the call finish before returning
    // on this worker thread.
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    run.hwnd = nullptr;
    run.lpVerb = L"runas";
    run.lpFile = file.c_str();
    run.lpParameters = kInstallerParameters;
    run.nShow = SW_SHOWNORMAL;
    const BOOL started = ShellExecuteExW(&run);
    // The error is captured at once, before later calls can overwrite it.
    const DWORD start_error = started ? 0 : GetLastError();
    // The handle is closed only after the process exists, so the verified bytes cannot be swapped
    // before the start.
    held.reset();
    unique_kernel_handle process(started ? run.hProcess : nullptr);
    if (!process) {
        // A start that reports success without a process still gets a nonzero failure code.
        const DWORD error = start_error ? start_error : ERROR_INVALID_HANDLE;
        DeleteFileW(file.c_str());
        return install_result_for_start_failure(redist.id, error);
    }

    // The wait also ends on the stop flag: closing the launcher is never held by an installer.
    // That one is the player's and Windows' now; it is left running, its file with it.
    DWORD exit_code = WAIT_TIMEOUT;
    // Each wait lasts at most kStopPollMs, so a stop is noticed within about 100 ms.
    const ULONGLONG deadline = GetTickCount64() + options.wait_ms;
    for (;;) {
        if (stopping && stopping->load()) {
            debug_line(L"runtime installer left running (process " + std::to_wstring(GetProcessId(process.get())) +
                       L"): the launcher is closing");
            // The process handle is closed by its owner, while the installer and its file stay.
            return {redist.id, "abandoned", 0};
        }
        const ULONGLONG now = GetTickCount64();
        // When the deadline passes, exit_code stays WAIT_TIMEOUT (258), which maps to "failed".
        if (now >= deadline) break;
        const DWORD waited =
            WaitForSingleObject(process.get(), static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kStopPollMs)));
        if (waited == WAIT_TIMEOUT) continue;
        // A failed wait or an unreadable exit code reports GetLastError as the code.
        if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &exit_code)) exit_code = GetLastError();
        break;
    }
    process.reset();
    // After a time-out the installer still runs and its file cannot go; %TEMP% keeps it.
    DeleteFileW(file.c_str());
    return install_result_for_exit(redist.id, exit_code);
}

}  // namespace kpatch
