#include "launcher/patch/download.h"

#include "common/http_client.h"
#include "common/page_buffer.h"
#include "common/settings_document.h"
#include "common/unique_handle.h"
#include "common/utf8.h"
#include "launcher/patch/file_digests.h"
#include "launcher/patch/local_diff.h"
#include "launcher/patch/range_plan.h"
#include "launcher/patch/resume_journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kpatch {
namespace {

using Progress = std::function<bool(std::int64_t, std::int64_t)>;

// What a transfer gathers before it writes to its file.
constexpr std::size_t kWriteBlockBytes = 256 * 1024;

// A transfer's write block (from the system rather than the heap, see PageBuffer). Without
// memory it holds nothing and every piece is written as it comes.
class WriteBlock {
public:
    bool fits(std::size_t count) const { return pages_.data() && size_ + count <= pages_.size(); }
    void append(const char* bytes, std::size_t count) {
        std::memcpy(pages_.data() + size_, bytes, count);
        size_ += count;
    }
    const char* data() const { return pages_.data(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    PageBuffer pages_{kWriteBlockBytes};
    std::size_t size_ = 0;
};

DownloadResult integrity_failure() {
    DownloadResult r;
    r.error = DownloadError::Integrity;
    r.text = kIntegrityFailed;
    return r;
}

DownloadResult transfer_failure(HttpResult http) {
    DownloadResult r;
    r.error = DownloadError::Transfer;
    r.http_error = http.error;
    r.http_status = http.http_status;
    r.win_error = http.win_error;
    r.text = std::move(http.text);
    return r;
}

DownloadResult transfer_failure(HttpError kind, const wchar_t* text, DWORD win_error = 0) {
    HttpResult http;
    http.error = kind;
    http.win_error = win_error;
    http.text = text;
    return transfer_failure(std::move(http));
}

// Feeds the bytes already in a kept ".part" to the digests (the only time a ".part" is
// read: these bytes arrived in an earlier run). -1 when it cannot be read; -2 when progress
// asked to stop.
std::int64_t hash_kept_part(HANDLE file, FileDigests& digests, std::int64_t size, const Progress& progress) {
    std::vector<char> block(1 << 20);
    std::int64_t have = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) return -1;
        if (read == 0) return have;
        digests.update(block.data(), read);
        have += read;
        if (have >= size) return have;
        if (progress && !progress(0, size)) return -2;
    }
}

// A stop or a network that failed on the way; never a full disk or a wrong answer.
bool worth_resuming(HttpError error) {
    switch (error) {
        case HttpError::Cancelled:
        case HttpError::Read:
        case HttpError::QueryData:
        case HttpError::SendReceive:
        case HttpError::Connect:
        case HttpError::TooSlow: return true;
        default: return false;
    }
}

bool truncate_to_start(HANDLE file) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace

DownloadResult fetch_verified(const std::wstring& url, const std::wstring& local_path, const PatchEntry& entry,
                              const Progress& progress, ResumeJournal* journal, VerifiedPart& out) {
    const std::wstring part = local_path + L".part";
    const std::int64_t size = entry.size;
    FileDigests digests;
    std::int64_t have = 0;
    std::string validator;  // the server's, for If-Range
    unique_file file;

    // Goes on from a ".part" that an earlier transfer of exactly this entry kept.
    bool resuming = false;
    if (journal) {
        if (std::optional<ResumeRecord> record = journal->find(entry)) {
            file.reset(CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file) {
                have = hash_kept_part(file.get(), digests, size, progress);
                if (have == -2) return transfer_failure(HttpError::Cancelled, L"cancelled");
            }
            if (file && have > 0 && have < size) {
                resuming = true;
                validator = record->validator;
            } else {
                file.reset();
                journal->forget(entry.path);
                have = 0;
                digests.reset();
            }
        }
    }
    if (!file) {
        DeleteFileW(part.c_str());
        create_parent_folders(part);
        file.reset(CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return transfer_failure(HttpError::Destination, L"cannot open destination");
    }

    // What the server said identifies this version of the file; a large file's ".part" is
    // worth keeping only with it.
    auto remember = [&](const std::wstring& seen) {
        validator = to_utf8(seen);
        if (!journal) return;
        if (size >= kResumeMinBytes && !validator.empty())
            journal->keep({entry.path, entry.hash, size, validator});
        else
            journal->forget(entry.path);
    };
    bool oversized = false, whole = false;
    // The body arrives in pieces of a few KiB; it reaches the file in blocks (one WriteFile a
    // block, not a piece). `have` counts the bytes taken, written or still in the block;
    // every request ends with the block written.
    WriteBlock block;
    auto write_out = [&](const char* bytes, std::size_t count) {  // false: GetLastError says why
        DWORD written = 0;
        const bool wrote = WriteFile(file.get(), bytes, static_cast<DWORD>(count), &written, nullptr);
        if (wrote && written != count) SetLastError(ERROR_DISK_FULL);
        return wrote && written == count;
    };
    auto write_block = [&] {
        const bool all = block.size() == 0 || write_out(block.data(), block.size());
        block.clear();
        return all;
    };
    auto write = [&](const char* bytes, std::size_t count, std::uint64_t) {
        if (static_cast<std::uint64_t>(size - have) < count) {
            oversized = true;
            return false;
        }
        if (!block.fits(count) && !write_block()) return false;
        digests.update(bytes, count);
        have += static_cast<std::int64_t>(count);
        if (!block.fits(count)) return write_out(bytes, count);
        block.append(bytes, count);
        return true;
    };
    auto start_over = [&] {
        block.clear();
        if (have > 0 && !truncate_to_start(file.get())) return false;
        digests.reset();
        have = 0;
        return true;
    };
    auto report = [&](std::int64_t, std::int64_t) { return !progress || progress(have, size); };

    HttpResult http;
    bool restarted = false;
    for (;;) {
        const RangeAsk ask = next_range(size, have);
        const std::int64_t before = have;
        auto check = [&](const HttpResponseHead& head) {
            if (head.status == 206) {
                if (ask.plain || !content_range_is(head.content_range, static_cast<std::uint64_t>(ask.first),
                                                   static_cast<std::uint64_t>(ask.last_or_end(size)),
                                                   static_cast<std::uint64_t>(size)))
                    return false;
                if (validator.empty() && !head.validator.empty()) remember(head.validator);
                return true;
            }
            // Any other 2xx is the whole file, from its first byte: what was kept goes.
            if (!start_over()) return false;
            whole = true;
            remember(head.validator);
            return true;
        };
        if (ask.plain)
            http = http_request(url, L"GET", nullptr, nullptr, kHttpGetTimeoutMs, write, report, check);
        else
            http = http_get_range(url, static_cast<std::uint64_t>(ask.first),
                                  ask.last ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*ask.last))
                                           : std::nullopt,
                                  from_utf8(validator), check, write, report);
        if (!write_block()) {
            const std::uint32_t status = http.http_status;
            http = HttpResult{HttpError::Write, status, GetLastError(), L"write failed"};
        }
        if (!http) {
            // A kept ".part" that the server does not continue (412, 416, a wrong range...):
            // start over from the first byte, once.
            if (resuming && !restarted && have == before &&
                (http.error == HttpError::Status || http.error == HttpError::BadRange)) {
                restarted = true;
                resuming = false;
                if (!start_over()) {
                    const DWORD code = GetLastError();
                    file.reset();
                    DeleteFileW(part.c_str());
                    journal->forget(entry.path);
                    return transfer_failure(HttpError::Write, L"write failed", code);
                }
                remember(L"");
                continue;
            }
            break;
        }
        if (whole || ask.plain || have >= size) break;
        if (have == before) {  // a 206 that brought nothing: never ask the same again
            http = HttpResult{HttpError::Read, http.http_status, 0, L"read failed"};
            break;
        }
    }

    if (!http) {
        // A large file keeps what arrived, and its record, for the next attempt; anything
        // else leaves nothing behind.
        const bool keep = !oversized && journal && have > 0 && worth_resuming(http.error) &&
                          journal->find(entry).has_value();
        file.reset();
        if (!keep) {
            DeleteFileW(part.c_str());
            if (journal) journal->forget(entry.path);
        }
        return oversized ? integrity_failure() : transfer_failure(std::move(http));
    }
    std::string hash = have == size ? digests.md5_hex() : std::string();
    // The SHA-256 binds the file too where the index carries one: MD5 alone admits a
    // colliding twin.
    const bool sha256_ok = entry.sha256.empty() || digests.sha256_hex() == entry.sha256;
    if (hash.empty() || !hash_equals(hash, entry.hash) || !sha256_ok) {
        file.reset();
        DeleteFileW(part.c_str());
        if (journal) journal->forget(entry.path);
        return integrity_failure();
    }
    out.file = std::move(file);
    out.part = part;
    out.local = local_path;
    out.entry_path = entry.path;
    return {};
}

std::wstring replace_failure_text(DWORD code) {
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) return kFileInUse;
    return L"cannot replace the downloaded file (error " + std::to_wstring(code) + L")";
}

DownloadResult install_part(VerifiedPart& verified, ResumeJournal* journal) {
    unique_file file = std::move(verified.file);
    const std::wstring& part = verified.part;
    const std::wstring& local_path = verified.local;
    // The bytes reach the disk before the file is moved into place: after a power cut a moved
    // file must not come back as the right size full of zeros.
    if (!FlushFileBuffers(file.get())) {
        const DWORD code = GetLastError();
        file.reset();
        DeleteFileW(part.c_str());
        if (journal) journal->forget(verified.entry_path);
        return transfer_failure(HttpError::Write, L"write failed", code);
    }
    file.reset();
    if (!MoveFileExW(part.c_str(), local_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(part.c_str());
        if (journal) journal->forget(verified.entry_path);
        DownloadResult r;
        r.error = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? DownloadError::InUse
                                                                                 : DownloadError::ReplaceFailed;
        r.win_error = code;
        r.text = replace_failure_text(code);
        return r;
    }
    if (journal) journal->forget(verified.entry_path);
    return {};
}


DownloadResult download_entry(const std::wstring& url, const std::wstring& local_path, const std::string& expected_hash,
                              std::int64_t expected_size, const Progress& progress, const std::string& expected_sha256) {
    PatchEntry entry{local_path, expected_hash, expected_size};
    entry.sha256 = expected_sha256;
    return download_entry(url, local_path, entry, progress, nullptr);
}

DownloadResult download_entry(const std::wstring& url, const std::wstring& local_path, const PatchEntry& entry,
                              const Progress& progress, ResumeJournal* journal) {
    VerifiedPart verified;
    DownloadResult r = fetch_verified(url, local_path, entry, progress, journal, verified);
    return r ? install_part(verified, journal) : r;
}

int connections_from_setting(const std::optional<std::string>& value) {
    if (!value) return kDefaultConnections;
    std::optional<long> n = parse_settings_int(*value);
    if (!n) return kDefaultConnections;
    return static_cast<int>(std::clamp<long>(*n, 1, kMaxConnections));
}

}  // namespace kpatch
