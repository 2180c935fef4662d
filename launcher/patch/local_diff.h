// Which index entries must be downloaded: missing files, wrong sizes, wrong content.
#pragma once

#include "launcher/contract/patcher_ui.h"
#include "launcher/patch/hash_cache.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kpatch {

inline constexpr std::size_t kHashBlockBytes = 1048576;

// MD5 of a file in 1 MiB sequential reads; progress gets the bytes read so far after every
// block (false cancels). Empty on an open or read failure, or on cancel.
std::string file_md5_hex(const std::wstring& path, const std::function<bool(std::int64_t)>& progress = {});
// SHA-256 of a file the same way (64 lowercase hex digits; empty when unreadable).
std::string file_sha256_hex(const std::wstring& path);
// True when expected is empty (the index line has no SHA-256) or equals the file's SHA-256.
bool sha256_matches(const std::wstring& path, const std::string& expected);

// (entry path, file done, file total, all done, all total) -> false cancels.
using CheckProgress = std::function<bool(const std::wstring& path, std::int64_t file_done, std::int64_t file_total,
                                         std::int64_t all_done, std::int64_t all_total)>;

// Where diff_local learns about the local files: the size and last-write time of entry i
// (false: no such file), and its MD5 (empty: unreadable or cancelled by progress).
class LocalFiles {
public:
    virtual ~LocalFiles() = default;
    virtual bool facts(size_t entry, std::int64_t& size, std::int64_t& mtime) = 0;
    virtual std::string hash(size_t entry, const std::function<bool(std::int64_t)>& progress) = 0;
};

// The rule, over any source of file facts. Same contract as below.
std::vector<PatchEntry> diff_local(const std::vector<PatchEntry>& index, LocalFiles& files, HashCache& cache,
                                   bool repair, const CheckProgress& progress);

// The entries to download, in index order. Sizes decide first; a cache record with the same
// size and time decides without reading (not in a repair); everything else is hashed, and
// the cache learns every hash. A cancel returns an empty list and keeps what was learnt.
std::vector<PatchEntry> diff_local(const std::vector<PatchEntry>& index, const std::wstring& root, HashCache& cache,
                                   bool repair, const CheckProgress& progress);

// The "Checking files..." display: CheckingFilesProgress / RepairCheckingProgress with the
// total percent and the file's name, touching the window only when a percentage or the file
// changes.
class CheckProgressDisplay {
public:
    CheckProgressDisplay(IPatcherUI* ui, const std::atomic<bool>& stopping, bool repair)
        : ui_(ui), stopping_(stopping), repair_(repair) {}
    bool operator()(const std::wstring& path, std::int64_t file_done, std::int64_t file_total, std::int64_t all_done,
                    std::int64_t all_total);
    // How many files were read to be hashed (each is announced once with nothing done).
    int files_hashed() const { return files_hashed_; }

private:
    IPatcherUI* ui_;
    const std::atomic<bool>& stopping_;
    bool repair_;
    int last_total_ = -1;
    int last_file_ = -1;
    std::wstring last_path_;
    int files_hashed_ = 0;
};

}  // namespace kpatch
