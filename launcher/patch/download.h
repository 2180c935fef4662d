// Installing the entries that differ: each file is downloaded beside its place as ".part",
// checked against the signed index, and only then moved over the old file. Up to
// `connections` files travel at once.
#pragma once

#include "common/http_client.h"
#include "common/unique_handle.h"
#include "launcher/contract/patcher_ui.h"
#include "launcher/patch/hash_cache.h"
#include "launcher/patch/target.h"
#include "launcher/patch/update_index.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kpatch {

inline constexpr wchar_t kIntegrityFailed[] = L"integrity verification failed";
inline constexpr wchar_t kFileInUse[] = L"cannot replace the file \u2014 it is in use (is the game already running?)";

// What a failed final move tells the player: access denied and sharing violations mean the
// running game holds the file.
std::wstring replace_failure_text(DWORD move_error);

enum class DownloadError : std::int32_t {
    None = 0,
    Transfer,       // the HTTP client failed; text and numbers are its own
    Integrity,      // "integrity verification failed": wrong MD5, or more bytes than signed
    InUse,          // the final move met access denied or a sharing violation
    ReplaceFailed,  // the final move failed otherwise
};

struct DownloadResult {
    DownloadError error = DownloadError::None;
    HttpError http_error = HttpError::None;
    std::uint32_t http_status = 0;
    std::uint32_t win_error = 0;
    std::wstring text;  // the English failure text shown in string 26

    bool ok() const { return error == DownloadError::None; }
    explicit operator bool() const { return ok(); }
};

// Downloads url to local_path + ".part", hashing the bytes as they arrive, checks the MD5
// (and the SHA-256 when the index line carries one: expected_sha256 not empty), flushes the
// ".part" and moves it over local_path with write-through. A file of 2^31 - 1
// bytes or more is fetched in Range requests of at most 1 GiB, each answered 206 with
// exactly that Content-Range (or 200 with the whole file). A transfer that grows beyond
// expected_size is stopped there and fails like a corrupt file: a hostile server cannot
// fill the disk. No ".part" file is left on any failure.
DownloadResult download_entry(const std::wstring& url, const std::wstring& local_path, const std::string& expected_hash,
                              std::int64_t expected_size,
                              const std::function<bool(std::int64_t, std::int64_t)>& progress,
                              const std::string& expected_sha256 = {});

class ResumeJournal;
// The same for an index entry, with a journal: a large file's transfer that is cancelled or
// cut keeps its ".part" and its record, and the next call goes on from the ".part"'s size
// with "If-Range" (a 206 appends; any other answer starts over). A ".part" that does not
// hash right in the end is deleted with its record. progress gets (bytes on disk, size).
DownloadResult download_entry(const std::wstring& url, const std::wstring& local_path, const PatchEntry& entry,
                              const std::function<bool(std::int64_t, std::int64_t)>& progress,
                              ResumeJournal* journal);

// The two halves of the call above, for a caller that installs while it fetches the next
// file. fetch_verified downloads and checks the ".part" and leaves it open in `out`;
// install_part flushes it and moves it over its place. Each leaves no ".part" behind on a
// failure (but for a fetch that keeps one to resume).
struct VerifiedPart {
    unique_file file;
    std::wstring part, local;  // the ".part" and its place
    std::wstring entry_path;   // the index entry's path, for the journal
};
DownloadResult fetch_verified(const std::wstring& url, const std::wstring& local_path, const PatchEntry& entry,
                              const std::function<bool(std::int64_t, std::int64_t)>& progress, ResumeJournal* journal,
                              VerifiedPart& out);
DownloadResult install_part(VerifiedPart& verified, ResumeJournal* journal);

inline constexpr int kDefaultConnections = 4;
inline constexpr int kMaxConnections = 16;
// The [network] connections value of settings.cfg: a number is kept within 1 to 16;
// absent or not a number, the default.
int connections_from_setting(const std::optional<std::string>& value);

struct DownloadPhase {
    IPatcherUI* ui;
    const Target& target;
    std::wstring base_url;            // the patch server
    std::span<const PublicKey> keys;  // for the quiet re-fetch of the index
    const std::string& index_bytes;   // the index this pass applies
    const std::vector<PatchEntry>& to_download;
    HashCache& cache;
    std::wstring root;
    int restarts_left;
    const std::atomic<bool>& stopping;
    std::wstring launcher_file_name;  // the running launcher's own name (V1 only)
    int connections = kDefaultConnections;  // files in flight at once, each on its own connection
};

struct DownloadOutcome {
    enum Kind { Installed, Restart, Failed, Stopped } kind = Installed;
    int downloaded = 0;
    bool launcher_replaced = false;  // V1: the launcher's own file was among them
    std::wstring failed_name;        // the last component of the failed entry
    DownloadResult failure;          // why it failed
    std::wstring final_text;         // string 26, for the pass's final-text path
};

DownloadOutcome run_download_phase(const DownloadPhase& phase);

}  // namespace kpatch
