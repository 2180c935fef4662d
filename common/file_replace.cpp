/*
 * Writes the bytes to a temporary file beside the target, flushes and closes it, then swaps it in
 * with ReplaceFileW, or with MoveFileExW when no target exists or the replace failed.
 * flush_to_disk only flushes a file that already exists.
 */
#include "common/file_replace.h"

#include "common/unique_handle.h"

#include <atomic>
#include <cstdio>

namespace kpatch {
namespace {
// Shared by all threads; together with the process id it gives each call its own temporary name,
// such as ".1234.7.tmp".
std::atomic<unsigned long> temp_counter{0};
}

DWORD replace_file_through_temp(const std::wstring& target, std::string_view bytes) {
    wchar_t suffix[64];
    std::swprintf(suffix, 64, L".%lu.%lu.tmp", GetCurrentProcessId(), ++temp_counter);
    const std::wstring temp = target + suffix;

    DWORD error = 0;
    {
        unique_file file(CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return GetLastError();
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            error = GetLastError();
        } else if (written < bytes.size()) {
            error = ERROR_DISK_FULL;
        } else if (!FlushFileBuffers(file.get())) {
            error = GetLastError();
        }
        // Closed by hand so that a failed close is reported as the error.
        HANDLE h = file.release();
        if (!CloseHandle(h) && error == 0) error = GetLastError();
    }
    if (error == 0) {
        bool target_exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (target_exists) {
            if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_WRITE_THROUGH, nullptr, nullptr))
                return 0;
            error = GetLastError();
        }
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        // When a target existed, the error kept is ReplaceFileW's, even though the move was tried
        // after it.
        if (!target_exists) error = GetLastError();
    }
    // Reached on every failure after the temporary file was created, so none is left behind.
    DeleteFileW(temp.c_str());
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

DWORD flush_to_disk(const std::wstring& path) {
    unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();
    return FlushFileBuffers(file.get()) ? 0 : GetLastError();
}

}  // namespace kpatch
