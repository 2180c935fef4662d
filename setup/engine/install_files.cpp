/*
 * Reads the launcher from the setup's own resources and writes files into a checked FolderHandle
 * without opening an existing entry for writing. write_folder_file removes the ".part" name,
 * creates it new relative to the folder handle, writes and flushes it, and renames it over the
 * final name by handle; folder_holds_file checks that a name is a plain file inside that folder.
 */
#include "setup/engine/install_files.h"

#include "setup/engine/folder_handle.h"
#include "setup/engine/install_path.h"

#include <windows.h>

namespace kpatch {
namespace {

// Keeps the real error when one was set, so a failure never comes back as 0.
DWORD error_or(DWORD fallback) {
    DWORD e = GetLastError();
    return e ? e : fallback;
}

}  // namespace

unsigned long launcher_resource(const void*& data, size_t& size) {
    data = nullptr;
    size = 0;
    HMODULE self = GetModuleHandleW(nullptr);
    // Cleared first so that a failed lookup that sets no error falls back to
    // ERROR_RESOURCE_NAME_NOT_FOUND.
    SetLastError(0);
    HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(kLauncherResourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!res) return error_or(ERROR_RESOURCE_NAME_NOT_FOUND);
    HGLOBAL loaded = LoadResource(self, res);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD length = SizeofResource(self, res);
    // Resource bytes belong to the loaded module, so the pointer needs no release.
    if (!bytes || length == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
    data = bytes;
    size = length;
    return 0;
}

unsigned long write_folder_file(const FolderHandle& folder, const std::wstring& name, const void* bytes, size_t size,
                                unique_file& written) {
    written.reset();
    std::wstring part = name + L".part";
    if (unsigned long e = folder.remove_name(part)) return e;
    unique_file file;
    if (unsigned long e = folder.open_file(part, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ,
                                           kFileCreate, kFileIsNotFolder, file))
        return e;
    DWORD done = 0;
    // A single WriteFile takes at most a DWORD count, hence the size check; a short write counts
    // as a failure.
    bool ok = size <= 0xFFFFFFFFu && WriteFile(file.get(), bytes, static_cast<DWORD>(size), &done, nullptr) &&
              done == size && FlushFileBuffers(file.get());
    unsigned long error = ok ? 0 : error_or(ERROR_WRITE_FAULT);
    if (!error) error = folder.rename_into(file.get(), name, true);
    if (error) {
        // On a failed write, flush or rename the ".part" file is deleted through its own handle.
        delete_by_handle(file.get());
        return error;
    }
    written = std::move(file);
    return 0;
}

bool folder_holds_file(const FolderHandle& folder, const std::wstring& name) {
    unique_file file;
    if (folder.open_file(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                         kFileIsNotFolder, file))
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    // A reparse point, or an entry whose final path is not folder\name, gives false.
    return GetFileInformationByHandle(file.get(), &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           same_path(final_path_of(file.get()), path_join(folder.path(), name));
}

}  // namespace kpatch
