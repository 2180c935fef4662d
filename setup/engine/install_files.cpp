#include "setup/engine/install_files.h"

#include "common/unique_handle.h"
#include "setup/engine/install_path.h"

#include <windows.h>

namespace kpatch {
namespace {

// Deletes the name (a file, or a link to a file). 0 when it is gone or never was.
DWORD remove_name(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return 0;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    return error;
}

DWORD error_or(DWORD fallback) {
    DWORD e = GetLastError();
    return e ? e : fallback;
}

}  // namespace

unsigned long write_new_file(const std::wstring& path, const void* bytes, size_t size) {
    if (DWORD e = remove_name(path)) return e;
    unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return error_or(ERROR_WRITE_FAULT);
    DWORD written = 0;
    bool ok = size <= 0xFFFFFFFFu && WriteFile(file.get(), bytes, static_cast<DWORD>(size), &written, nullptr) &&
              written == size && FlushFileBuffers(file.get());
    if (ok) return 0;
    DWORD error = error_or(ERROR_WRITE_FAULT);
    file.reset();
    DeleteFileW(path.c_str());
    return error;
}

unsigned long copy_to_new_file(const std::wstring& source, const std::wstring& dest) {
    if (DWORD e = remove_name(dest)) return e;
    if (CopyFileW(source.c_str(), dest.c_str(), TRUE)) return 0;
    return error_or(ERROR_WRITE_FAULT);
}

unsigned long extract_launcher(const std::wstring& path) {
    HMODULE self = GetModuleHandleW(nullptr);
    SetLastError(0);
    HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(kLauncherResourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!res) return error_or(ERROR_RESOURCE_NAME_NOT_FOUND);
    HGLOBAL loaded = LoadResource(self, res);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    DWORD size = SizeofResource(self, res);
    if (!data || size == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
    std::wstring part = path + L".part";
    if (DWORD e = write_new_file(part, data, size)) return e;
    if (MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD error = error_or(ERROR_WRITE_FAULT);
    DeleteFileW(part.c_str());
    return error;
}

unsigned long write_marker(const std::wstring& dir) {
    return write_new_file(path_join(dir, kMarkerFile), kMarkerBytes, kMarkerSize);
}

std::wstring running_file_path() {
    std::wstring buffer(512, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool lies_under_reparse_point(const std::wstring& path) {
    auto chain = path_chain(path);
    // The drive root itself is not something a user can plant; the folders below it are.
    for (size_t i = 1; i < chain.size(); ++i) {
        const auto& folder = chain[i];
        DWORD a = GetFileAttributesW(folder.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) break;  // nothing below a missing folder exists yet
        if (a & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    }
    return false;
}

}  // namespace kpatch
