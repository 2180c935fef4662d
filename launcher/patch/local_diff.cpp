/*
 * Works out which index entries need a download by comparing each with the file under the target
 * root. diff_local first asks a LocalFiles source for each entry's size and last-write time,
 * letting a missing file, a wrong size or a matching HashCache record decide at once. It then
 * hashes the rest in a second pass whose byte total is known beforehand. DiskFiles is the disk
 * source, prefilling facts for crowded folders from one directory listing, and
 * CheckProgressDisplay turns the progress calls into window updates.
 */
#include "launcher/patch/local_diff.h"

#include "common/localization.h"
#include "common/name_case.h"
#include "common/percent.h"
#include "common/text_format.h"
#include "common/unique_handle.h"
#include "launcher/patch/md5.h"
#include "launcher/patch/sha256.h"
#include "launcher/patch/target.h"

#include <windows.h>

#include <map>
#include <memory>
#include <unordered_map>

namespace kpatch {
namespace {

// Sizes and times of the index's files. A folder that holds many entries is listed once
// (one directory read instead of one query per file, which is what keeps an ordinary start
// fast); a name the listing does not show is asked for on its own, exactly as before.
class DiskFiles : public LocalFiles {
public:
    // Keeps references to index and root, so both must outlive it. Only folders named by at least
    // kListAtEntries entries are listed: a folder with 8 entries is read once, while one with 7
    // leaves each entry to its own query in facts.
    DiskFiles(const std::vector<PatchEntry>& index, const std::wstring& root)
        : index_(index), root_(root), found_(index.size(), 0), facts_(index.size()) {
        std::map<std::wstring, std::vector<size_t>> by_folder;
        for (size_t i = 0; i < index.size(); ++i) by_folder[folder_of(index[i].path)].push_back(i);
        for (const auto& [folder, entries] : by_folder)
            if (entries.size() >= kListAtEntries) list(folder, entries);
    }

    std::string hash(size_t i, const std::function<bool(std::int64_t)>& progress) override {
        return file_md5_hex(entry_local_path(root_, index_[i].path), progress);
    }

    // Listed facts are returned without touching the disk; any other entry, even one in a listed
    // folder whose name was not matched, is queried by its own path.
    bool facts(size_t i, std::int64_t& size, std::int64_t& mtime) override {
        if (found_[i]) {
            size = facts_[i].first;
            mtime = facts_[i].second;
            return true;
        }
        return local_file_facts(entry_local_path(root_, index_[i].path), size, mtime);
    }

private:
    static constexpr size_t kListAtEntries = 8;
    using Facts = std::pair<std::int64_t, std::int64_t>;

    // Splits at the last separator of either kind: "data/sub/a.bin" gives "data/sub", and a bare
    // "a.bin" gives the empty string, which list takes as root itself.
    static std::wstring folder_of(const std::wstring& path) {
        size_t slash = path.find_last_of(L"\\/");
        return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    static std::wstring upper(std::wstring_view s) { return name_case_key(s); }

    void list(const std::wstring& folder, const std::vector<size_t>& entries) {
        std::wstring pattern = (folder.empty() ? root_ : entry_local_path(root_, folder)) + L"\\*";
        WIN32_FIND_DATAW fd;
        unique_find find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH));
        if (!find) return;
        // Names as listed; the case-blind map is made only when an entry is spelled in other
        // letter case than the file (the launcher writes the names of the index, so rarely).
        std::unordered_map<std::wstring, Facts> files;
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::int64_t size = (static_cast<std::int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
            std::int64_t mtime =
                (static_cast<std::int64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
            files.emplace(fd.cFileName, Facts{size, mtime});
        } while (FindNextFileW(find.get(), &fd));
        std::unordered_map<std::wstring, Facts> folded;
        for (size_t i : entries) {
            // Drops the folder and its separator: "data/a.bin" in folder "data" gives "a.bin".
            const std::wstring name = index_[i].path.substr(folder.empty() ? 0 : folder.size() + 1);
            auto it = files.find(name);
            if (it == files.end()) {
                // The case-folded copy is built at most once per folder, on the first miss, and
                // reused for later misses.
                if (folded.empty())
                    for (const auto& [listed, facts] : files) folded.emplace(upper(listed), facts);
                it = folded.find(upper(name));
                if (it == folded.end()) continue;
            }
            found_[i] = 1;
            facts_[i] = it->second;
        }
    }

    const std::vector<PatchEntry>& index_;
    const std::wstring& root_;
    std::vector<char> found_;
    std::vector<Facts> facts_;
};

}  // namespace

// Feeds Hash one kHashBlockBytes block at a time. An empty file hashes no data without calling
// progress, while a failed open or read, or a false from progress, gives the empty string.
template <typename Hash>
std::string file_hash_hex(const std::wstring& path, const std::function<bool(std::int64_t)>& progress) {
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return {};
    auto block = std::make_unique<char[]>(kHashBlockBytes);
    Hash hash;
    std::int64_t done = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), block.get(), static_cast<DWORD>(kHashBlockBytes), &got, nullptr)) return {};
        if (got == 0) break;
        hash.update(block.get(), got);
        done += got;
        if (progress && !progress(done)) return {};
    }
    return hash.finish_hex();
}

std::string file_md5_hex(const std::wstring& path, const std::function<bool(std::int64_t)>& progress) {
    return file_hash_hex<Md5>(path, progress);
}

std::string file_sha256_hex(const std::wstring& path) { return file_hash_hex<Sha256>(path, {}); }

// An empty expectation passes without opening the file; an unreadable file hashes to the empty
// string and so fails any non-empty expectation.
bool sha256_matches(const std::wstring& path, const std::string& expected) {
    return expected.empty() || file_sha256_hex(path) == expected;
}

std::vector<PatchEntry> diff_local(const std::vector<PatchEntry>& index, const std::wstring& root, HashCache& cache,
                                   bool repair, const CheckProgress& progress) {
    DiskFiles files(index, root);
    return diff_local(index, files, cache, repair, progress);
}

std::vector<PatchEntry> diff_local(const std::vector<PatchEntry>& index, LocalFiles& files, HashCache& cache,
                                   bool repair, const CheckProgress& progress) {
    struct ToHash {
        size_t entry;
        std::int64_t mtime;
    };
    std::vector<char> download(index.size(), 0);
    std::vector<ToHash> to_hash;
    std::int64_t total = 0;
    for (size_t i = 0; i < index.size(); ++i) {
        const PatchEntry& e = index[i];
        std::int64_t size = 0, mtime = 0;
        if (!files.facts(i, size, mtime) || size != e.size) {
            download[i] = 1;
            continue;
        }
        // A repair skips the cache; otherwise a record decides only when both size and mtime are
        // unchanged.
        if (!repair) {
            auto it = cache.find(cache_key(e.path));
            if (it != cache.end() && it->second.size == size && it->second.mtime == mtime) {
                download[i] = !hash_equals(it->second.hash, e.hash);
                continue;
            }
        }
        to_hash.push_back({i, mtime});
        // Summed before hashing starts so progress can show a true overall percent; saturating_add
        // keeps a huge sum from overflowing.
        total = saturating_add(total, size);
    }

    std::int64_t done = 0;
    for (const ToHash& h : to_hash) {
        const PatchEntry& e = index[h.entry];
        // Each file is first announced with 0 bytes done, which CheckProgressDisplay counts as one
        // hashed file.
        if (progress && !progress(e.path, 0, e.size, done, total)) return {};
        bool cancelled = false;
        // Maps this file's bytes read onto the overall count: with 10 MiB done before it and 2 MiB
        // read, all done is 12 MiB.
        std::string hash = files.hash(h.entry, [&](std::int64_t read) {
            if (progress && !progress(e.path, read, e.size, saturating_add(done, read), total)) {
                cancelled = true;
                return false;
            }
            return true;
        });
        // A cancel returns an empty list, yet the cache keeps the hashes of files already
        // finished.
        if (cancelled) return {};
        // Advances by the index size, which the first pass found equal to the file's size.
        done = saturating_add(done, e.size);
        if (hash.empty()) {
            download[h.entry] = 1;
            continue;
        }
        // Stored with the mtime from the first pass, so a later check that sees the same size and
        // time skips reading.
        cache[cache_key(e.path)] = CachedHash{e.size, h.mtime, hash};
        download[h.entry] = !hash_equals(hash, e.hash);
    }

    std::vector<PatchEntry> out;
    for (size_t i = 0; i < index.size(); ++i)
        if (download[i]) out.push_back(index[i]);
    return out;
}

bool CheckProgressDisplay::operator()(const std::wstring& path, std::int64_t file_done, std::int64_t file_total,
                                      std::int64_t all_done, std::int64_t all_total) {
    if (stopping_) return false;
    if (file_done == 0) ++files_hashed_;
    // A total below 1 counts as complete: an all_total of 0 shows 100 percent.
    int total = all_total < 1 ? 100 : percent_of(all_done, all_total);
    int file = file_total < 1 ? 100 : percent_of(file_done, file_total);
    // The text and total bar change only with the overall percent or the file, and the file bar
    // only with its own percent, so most callbacks touch nothing.
    if (total != last_total_ || path != last_path_) {
        const std::wstring name = last_path_component(path);
        ui_->set_status_text(format_text(ui_text(repair_ ? Text::RepairCheckingProgress : Text::CheckingFilesProgress),
                                         {std::int64_t{total}, std::wstring_view(name)}));
        ui_->set_total_progress(total);
        last_total_ = total;
        last_path_ = path;
    }
    if (file != last_file_) {
        ui_->set_file_progress(file);
        last_file_ = file;
    }
    return true;
}

}  // namespace kpatch
