/*
 * Works on folders through open handles, so that later creates, renames, deletes and listings act
 * on the folder that was checked. Native looks up NtCreateFile, NtSetInformationFile and
 * RtlNtStatusToDosError from ntdll once. open_file reaches a single name relative to a
 * FolderHandle's handle, rename_into and delete_by_handle change entries through file handles, and
 * list reads entries with their file IDs. A FolderHandle becomes open only through open,
 * create_child or open_child, and each ends in verify. verify closes the handle on any mismatch,
 * so an open FolderHandle is a real, non-link folder whose final path matched path_.
 */
#include "setup/engine/folder_handle.h"

#include "setup/engine/install_path.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>

namespace kpatch {
namespace {

constexpr ULONG kOpenReparsePoint = 0x00200000;      // FILE_OPEN_REPARSE_POINT
constexpr ULONG kSynchronousIo = 0x00000020;         // FILE_SYNCHRONOUS_IO_NONALERT
// FILE_INFORMATION_CLASS values passed to NtSetInformationFile.
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileDispositionInformation = 13;
constexpr NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000034);      // OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kStatusPathNotFound = static_cast<NTSTATUS>(0xC000003A);  // OBJECT_PATH_NOT_FOUND

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

// The native calls, looked up once from ntdll (always loaded in every process).
struct Native {
    NtCreateFileFn create = nullptr;
    NtSetInformationFileFn set_information = nullptr;
    RtlNtStatusToDosErrorFn to_dos_error = nullptr;
    // A lookup that fails leaves its pointer null; each caller checks its own pointer and returns
    // ERROR_PROC_NOT_FOUND, or ERROR_GEN_FAILURE for the error conversion.
    Native() {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (!ntdll) return;
        // The cast through void* turns GetProcAddress's FARPROC into the specific function type.
        create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
        set_information = reinterpret_cast<NtSetInformationFileFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
        to_dos_error = reinterpret_cast<RtlNtStatusToDosErrorFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
};

// A function-local static: the lookup runs once, on first use, and concurrent first calls wait for
// that one initialization.
const Native& native() {
    static const Native n;
    return n;
}

// One path component only: a separator would let NtCreateFile reach below or outside the root
// folder, and "." or ".." name the folder or its parent; the size limit keeps the byte length, at
// most 32766 * 2 = 65532, within UNICODE_STRING's USHORT.
bool is_single_name(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos &&
           name.size() < 32767;
}

// The rename record (FILE_RENAME_INFORMATION) as NtSetInformationFile reads it.
struct RenameHead {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG file_name_length;
};

// Work access: list, create entries, change attributes and rewrite the DACL; callers add DELETE
// when they can get it.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                                FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | READ_CONTROL | WRITE_DAC | SYNCHRONIZE;
// Lookup handles can list and create subfolders but cannot add files or change security.
constexpr DWORD kLookupAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_ADD_SUBDIRECTORY |
                                SYNCHRONIZE;

}  // namespace

// A missing conversion or a status that maps to 0 becomes ERROR_GEN_FAILURE, so a failure is never
// reported as 0.
unsigned long win32_error_of(long status) {
    const Native& n = native();
    ULONG e = n.to_dos_error ? n.to_dos_error(status) : ERROR_GEN_FAILURE;
    return e ? e : ERROR_GEN_FAILURE;
}

std::wstring final_path_of(HANDLE handle) {
    // When 1024 characters are too few, the first call returns the size needed including the
    // terminator, and the second call uses that size.
    std::wstring buffer(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Sizes of 32768 and above are not retried, which bounds the buffer.
    if (n >= buffer.size() && n < 32768) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    // 0 is a failure, and a second result still too large means the path grew between calls; both
    // give an empty string, which same_path never matches.
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    // \\?\UNC\server\share becomes \\server\share (8 characters dropped, two added back), and
    // \\?\C:\x becomes C:\x, the forms normalize_path keeps for user paths.
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buffer.substr(8);
    if (buffer.rfind(L"\\\\?\\", 0) == 0) return buffer.substr(4);
    return buffer;
}

bool file_id_of(HANDLE handle, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    id.volume = info.dwVolumeSerialNumber;
    // Example: high 0x1 and low 0x2 give index 0x100000002.
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

unsigned long delete_by_handle(HANDLE handle) {
    const Native& n = native();
    if (!n.set_information) return ERROR_PROC_NOT_FOUND;
    BOOLEAN delete_file = TRUE;
    IO_STATUS_BLOCK io{};
    // FILE_DISPOSITION_INFORMATION is a single BOOLEAN; a negative NTSTATUS is a failure.
    NTSTATUS status = n.set_information(handle, &io, &delete_file, sizeof delete_file, kFileDispositionInformation);
    return status >= 0 ? 0 : win32_error_of(status);
}

// handle_ is reset first, so a failed open leaves the object closed.
unsigned long FolderHandle::open(const std::wstring& path, bool for_work) {
    handle_.reset();
    // Stored normalised so that verify and path_join compare and build against the same form.
    path_ = normalize_path(path);
    if (!for_work) {
        // Lookup handles share delete, so the folder can still be renamed while one is held.
        handle_.reset(CreateFileW(path_.c_str(), kLookupAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
        if (!handle_) {
            DWORD e = GetLastError();
            // A zero last error becomes ERROR_PATH_NOT_FOUND so that a failure is never returned
            // as 0.
            return e ? e : ERROR_PATH_NOT_FOUND;
        }
        return verify(path_);
    }
    // Held without delete sharing: the folder cannot be renamed away while the work runs.
    // When another program holds it with delete access, open it without our own.
    handle_.reset(CreateFileW(path_.c_str(), kFolderAccess | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Only a sharing violation brings the fallback; that handle lacks DELETE and shares delete, so
    // the folder can then be renamed while held.
    if (!handle_ && GetLastError() == ERROR_SHARING_VIOLATION)
        handle_.reset(CreateFileW(path_.c_str(), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!handle_) {
        DWORD e = GetLastError();
        return e ? e : ERROR_PATH_NOT_FOUND;
    }
    return verify(path_);
}

// FILE_CREATE relative to parent's handle fails on any existing name, so an existing folder or
// link there is never taken over.
unsigned long FolderHandle::create_child(const FolderHandle& parent, const std::wstring& name) {
    handle_.reset();
    path_ = path_join(parent.path(), name);
    unsigned long e = parent.open_file(name, kFolderAccess | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate,
                                       kFileIsFolder, handle_);
    // The native call reports an existing name as ERROR_FILE_EXISTS; it is mapped to the code the
    // header promises.
    if (e == ERROR_FILE_EXISTS) e = ERROR_ALREADY_EXISTS;
    if (e) return e;
    return verify(path_);
}

unsigned long FolderHandle::open_child(const FolderHandle& parent, const FolderEntry& entry) {
    handle_.reset();
    path_ = path_join(parent.path(), entry.name);
    unsigned long e = parent.open_file(entry.name, kFolderAccess | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileOpen,
                                       kFileIsFolder, handle_);
    if (e) return e;
    if (unsigned long bad = verify(path_)) return bad;
    // Ties the opened folder to the listed one: a folder put in under the same name after list is
    // refused with ERROR_BAD_PATHNAME.
    return id_ == entry.id ? 0 : ERROR_BAD_PATHNAME;
}

// On any failure the handle is closed, so is_open reports false; id_ is filled on the way and
// means something only on success.
unsigned long FolderHandle::verify(const std::wstring& expected) {
    BY_HANDLE_FILE_INFORMATION info;
    // The information is read twice, once here for the attributes and once through file_id_of for
    // id_.
    if (!GetFileInformationByHandle(handle_.get(), &info) || !file_id_of(handle_.get(), id_)) {
        DWORD e = GetLastError();
        handle_.reset();
        return e ? e : ERROR_BAD_PATHNAME;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        handle_.reset();
        return ERROR_DIRECTORY;
    }
    // A reparse point is refused even when its final path matches; the final path, as the system
    // resolves it, differs from expected for a short name, a ".." or a link further up the path.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !same_path(final_path_of(handle_.get()), expected)) {
        handle_.reset();
        return ERROR_BAD_PATHNAME;
    }
    return 0;
}

// False when closed, when the path cannot be opened anew (without following a link), when it is
// now a reparse point, or when another file ID sits there.
bool FolderHandle::still_named_by_path() const {
    if (!handle_) return false;
    unique_file again(CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    FileId id;
    if (!again || !GetFileInformationByHandle(again.get(), &info) || !file_id_of(again.get(), id)) return false;
    return !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && id == id_;
}

unsigned long FolderHandle::open_file(const std::wstring& name, unsigned long access, unsigned long share,
                                      unsigned long disposition, unsigned long options, unique_file& out) const {
    // out is reset first, so on any error the caller holds no handle.
    out.reset();
    if (!handle_) return ERROR_INVALID_HANDLE;
    if (!is_single_name(name)) return ERROR_INVALID_NAME;
    const Native& n = native();
    if (!n.create) return ERROR_PROC_NOT_FOUND;
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<PWSTR>(name.c_str());
    // Byte length without a terminator; is_single_name keeps it below 65536.
    object_name.Length = object_name.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    // handle_ is the root directory, so the name is resolved inside the held folder and no path
    // string is looked up again.
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, handle_.get(), nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE raw = nullptr;
    // SYNCHRONIZE is added because kSynchronousIo needs it; that flag lets WriteFile work on the
    // handle without an OVERLAPPED, and kOpenReparsePoint opens a link at the name itself.
    NTSTATUS status = n.create(&raw, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                               disposition, options | kOpenReparsePoint | kSynchronousIo, nullptr, 0);
    // Both not-found statuses become ERROR_FILE_NOT_FOUND, which remove_name treats as absence.
    if (status < 0) return status == kStatusNotFound || status == kStatusPathNotFound ? ERROR_FILE_NOT_FOUND
                                                                                      : win32_error_of(status);
    out.reset(raw);
    return 0;
}

// The file is moved by its handle, so the name it had before does not matter; replace decides
// whether an existing entry at name is overwritten.
unsigned long FolderHandle::rename_into(HANDLE file, const std::wstring& name, bool replace) const {
    if (!handle_) return ERROR_INVALID_HANDLE;
    if (!is_single_name(name)) return ERROR_INVALID_NAME;
    const Native& n = native();
    if (!n.set_information) return ERROR_PROC_NOT_FOUND;
    // The record's name follows its fixed part; the root directory makes the name relative.
    constexpr size_t name_offset = offsetof(RenameHead, file_name_length) + sizeof(ULONG);
    // On 64-bit, padding puts file_name_length at 16, so name_offset is 20; "a.exe" gives 20 + 6 *
    // 2 = 32 bytes, the extra wchar_t staying zero and outside file_name_length.
    std::vector<unsigned char> record(name_offset + (name.size() + 1) * sizeof(wchar_t), 0);
    RenameHead head{};
    head.replace_if_exists = replace ? TRUE : FALSE;
    head.root_directory = handle_.get();
    head.file_name_length = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(record.data(), &head, name_offset);
    std::memcpy(record.data() + name_offset, name.data(), name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    NTSTATUS status =
        n.set_information(file, &io, record.data(), static_cast<ULONG>(record.size()), kFileRenameInformation);
    return status >= 0 ? 0 : win32_error_of(status);
}

unsigned long FolderHandle::remove_name(const std::wstring& name) const {
    unique_file file;
    // kFileIsNotFolder makes the open fail on a folder at that name, so folders are never removed
    // here.
    unsigned long e = open_file(name, DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, kFileIsNotFolder,
                                file);
    // A missing name counts as removed, so the call can be repeated.
    if (e == ERROR_FILE_NOT_FOUND) return 0;
    if (e) return e;
    // What was opened must be the entry itself: where a link at that name was followed
    // (Wine opens a symbolic link's target), deleting it would delete the target.
    if (!same_path(final_path_of(file.get()), path_join(path_, name))) return ERROR_BAD_PATHNAME;
    return delete_by_handle(file.get());
}

unsigned long FolderHandle::list(std::vector<FolderEntry>& out) const {
    out.clear();
    // out is cleared before this check, so on any error it holds only what was gathered before the
    // failure.
    if (!handle_) return ERROR_INVALID_HANDLE;
    std::vector<unsigned char> buffer(64 * 1024);
    // The Restart class starts from the first entry even if the handle was listed before; later
    // rounds continue from there.
    FILE_INFO_BY_HANDLE_CLASS info_class = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(handle_.get(), info_class, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
            DWORD e = GetLastError();
            // ERROR_NO_MORE_FILES ends the listing with success.
            return e == ERROR_NO_MORE_FILES ? 0 : e;
        }
        info_class = FileIdBothDirectoryInfo;
        size_t offset = 0;
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            // FileNameLength is in bytes and the name has no terminator.
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                FolderEntry e;
                e.name = std::move(name);
                // The listing gives no volume, so this folder's serial is used, which makes these
                // IDs comparable with file_id_of in open_child.
                e.id.volume = id_.volume;
                e.id.index = static_cast<std::uint64_t>(entry->FileId.QuadPart);
                e.attributes = entry->FileAttributes;
                out.push_back(std::move(e));
            }
            // 0 marks the last record in this buffer; the outer loop then asks for the next batch.
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
}

}  // namespace kpatch
