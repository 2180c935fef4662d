/*
 * Opens the program file this process runs from, and holds it only when the system confirms it is
 * the file mapped as the process image. read_all then reads the file through that handle.
 */
#include "setup/engine/running_image.h"

#include "setup/engine/install_files.h"

#include <windows.h>

#include <algorithm>

namespace kpatch {
namespace {

using NtAreMappedFilesTheSameFn = LONG(NTAPI*)(PVOID, PVOID);

// STATUS_SUCCESS when the two views map one file (ntdll, looked up at run time).
bool same_mapped_file(const void* image, const void* view) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto same = ntdll ? reinterpret_cast<NtAreMappedFilesTheSameFn>(
                            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtAreMappedFilesTheSame")))
                      : nullptr;
    // NtAreMappedFilesTheSame returns 0 (STATUS_SUCCESS) for one file. A missing function gives
    // false.
    return same && same(const_cast<void*>(image), const_cast<void*>(view)) == 0;
}

}  // namespace

unsigned long RunningImage::open() {
    // Any earlier handle is dropped first, so a failed open leaves nothing held.
    file_.reset();
    std::wstring self = module_path();
    // When GetLastError is 0 a fixed code is returned instead, so 0 keeps meaning success.
    if (self.empty()) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    unique_file file(CreateFileW(self.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    unique_kernel_handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return GetLastError() ? GetLastError() : ERROR_FILE_INVALID;
    unique_mapped_view view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (!view) return GetLastError() ? GetLastError() : ERROR_FILE_INVALID;
    // The running image's base address and the fresh view are compared.
    bool same = same_mapped_file(GetModuleHandleW(nullptr), view.get());
    // The view is needed only for the comparison; only the file handle is kept.
    view.reset();
    if (!same) return ERROR_FILE_INVALID;
    file_ = std::move(file);
    return 0;
}

unsigned long RunningImage::read_all(std::string& bytes) const {
    bytes.clear();
    LARGE_INTEGER size{};
    if (!file_ || !GetFileSizeEx(file_.get(), &size)) return ERROR_INVALID_HANDLE;
    // Empty files and files over 1 GiB (0x40000000) are refused.
    if (size.QuadPart <= 0 || size.QuadPart > 0x40000000) return ERROR_FILE_INVALID;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at{};
        // Each read states its own offset, so reading starts at 0 whatever the handle's file
        // position.
        at.Offset = static_cast<DWORD>(done);
        at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(done) >> 32);
        // The file is read in chunks of at most 1 MiB.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        DWORD got = 0;
        if (!ReadFile(file_.get(), bytes.data() + done, chunk, &got, &at)) {
            DWORD e = GetLastError();
            bytes.clear();
            return e ? e : ERROR_READ_FAULT;
        }
        // A read of 0 bytes before the end stops the loop with an error instead of repeating
        // forever.
        if (got == 0) {
            bytes.clear();
            return ERROR_HANDLE_EOF;
        }
        done += got;
    }
    return 0;
}

}  // namespace kpatch
