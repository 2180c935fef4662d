// A folder opened once and checked, and the file work done inside it relative to that
// handle. The elevated setup works in folders that other local users can write into; a path
// string resolved again later could by then run through a junction or link that a user
// made. Every create, rename and delete here goes through the folder's handle (NtCreateFile
// with a root directory, rename and delete by file handle), so it lands in the folder that
// was checked, wherever its name points meanwhile.
#pragma once

#include "common/unique_handle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kpatch {

// A file's identity on its volume (GetFileInformationByHandle).
struct FileId {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

// The path the system gives for an open handle (GetFinalPathNameByHandleW: long names,
// links resolved, as stored on disk), in the drive-letter or \\server\share form. Empty
// when it cannot tell.
std::wstring final_path_of(HANDLE handle);
bool file_id_of(HANDLE handle, FileId& id);

// Marks the open file or empty folder for deletion (FileDispositionInformation); it goes
// when the last handle closes. 0 or a Windows error. The handle needs DELETE access.
unsigned long delete_by_handle(HANDLE handle);

// Win32 error for an NTSTATUS (RtlNtStatusToDosError).
unsigned long win32_error_of(long status);

struct FolderEntry {
    std::wstring name;
    FileId id;
    unsigned long attributes = 0;
};

class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(FolderHandle&&) = default;
    FolderHandle& operator=(FolderHandle&&) = default;

    // Opens the folder at path itself (never a link's target), for work with delete access
    // but without delete sharing, so nobody can rename it while it is held (for_work false:
    // only to look up and create names in it). 0 when it is a real folder whose final path is
    // path (letter case aside); ERROR_BAD_PATHNAME when the path leads anywhere else (a link,
    // a short name, "..", a trailing dot); ERROR_DIRECTORY when it is a file; otherwise the
    // open error.
    unsigned long open(const std::wstring& path, bool for_work = true);
    // Creates the folder name inside parent (never an existing one: ERROR_ALREADY_EXISTS)
    // and holds it as open() does.
    unsigned long create_child(const FolderHandle& parent, const std::wstring& name);
    // The same for a child folder of parent, checked against the file ID it was listed with.
    unsigned long open_child(const FolderHandle& parent, const FolderEntry& entry);

    bool is_open() const { return static_cast<bool>(handle_); }
    HANDLE get() const { return handle_.get(); }
    const std::wstring& path() const { return path_; }
    const FileId& id() const { return id_; }
    void close() { handle_.reset(); }

    // Whether the path, opened anew, is still this very folder (its file ID).
    bool still_named_by_path() const;

    // NtCreateFile of a single name relative to this folder, never following a link at that
    // name (FILE_OPEN_REPARSE_POINT). disposition and options are the NtCreateFile values.
    unsigned long open_file(const std::wstring& name, unsigned long access, unsigned long share,
                            unsigned long disposition, unsigned long options, unique_file& out) const;
    // Renames an open file (opened with DELETE access) to name inside this folder.
    unsigned long rename_into(HANDLE file, const std::wstring& name, bool replace) const;
    // Deletes whatever file or link carries the name (0 when there is none).
    unsigned long remove_name(const std::wstring& name) const;
    // The folder's entries without "." and "..", with their file IDs.
    unsigned long list(std::vector<FolderEntry>& out) const;

private:
    unsigned long verify(const std::wstring& expected);

    unique_file handle_;
    std::wstring path_;
    FileId id_;
};

// NtCreateFile values used by the callers.
inline constexpr unsigned long kFileOpen = 1;      // FILE_OPEN
inline constexpr unsigned long kFileCreate = 2;    // FILE_CREATE
inline constexpr unsigned long kFileIsFolder = 0x1;     // FILE_DIRECTORY_FILE
inline constexpr unsigned long kFileIsNotFolder = 0x40;  // FILE_NON_DIRECTORY_FILE

}  // namespace kpatch
