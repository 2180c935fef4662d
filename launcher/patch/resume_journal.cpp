/*
 * Reads, checks, writes and updates the resume journal of one target root. The file is read whole
 * at construction into records_. find, keep, forget and drop_all_but all work on that vector under
 * mutex_, and each change rewrites the whole file through save_locked. Parsing rejects the entire
 * file on a wrong first line but skips single bad records.
 */
#include "launcher/patch/resume_journal.h"

#include "common/unique_handle.h"
#include "common/utf8.h"
#include "launcher/patch/hash_cache.h"
#include "launcher/patch/target.h"

#include <windows.h>

#include <algorithm>

namespace kpatch {
namespace {

// A journal is a few lines; anything bigger is not ours.
constexpr std::int64_t kJournalMaxBytes = 1 << 20;

// Accepts 0x20 to 0x7e only, so no tab or line break can enter a saved field and split it.
bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string read_small_file(const std::wstring& path) {
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::string bytes;
    LARGE_INTEGER size{};
    // A missing, empty, unsized or over-1-MiB file gives an empty string, which parses to no
    // records.
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 && size.QuadPart <= kJournalMaxBytes) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
        bytes.resize(read);
    }
    return bytes;
}

}  // namespace

std::vector<ResumeRecord> parse_resume_journal(std::string_view bytes) {
    std::vector<ResumeRecord> out;
    bool first = true;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        // The last line may lack its newline; "\r\n" endings are accepted by dropping the '\r'.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            first = false;
            // A different header rejects the whole journal, not just that line.
            if (line != kResumeJournalHeader) return {};
            continue;
        }
        std::string_view fields[4];
        int n = 0;
        // Splits into at most four fields: "p\th\t5\tv" fills all four and ends with line empty;
        // three fields stop at n = 3, and a fifth leaves text in line, so both are skipped below.
        for (; n < 4; ++n) {
            std::size_t tab = line.find('\t');
            fields[n] = line.substr(0, tab);
            if (tab == std::string_view::npos) {
                line = {};
                ++n;
                break;
            }
            line.remove_prefix(tab + 1);
        }
        if (n != 4 || !line.empty()) continue;
        ResumeRecord r;
        r.path = from_utf8(fields[0]);
        r.hash = std::string(fields[1]);
        r.validator = std::string(fields[3]);
        std::int64_t size = 0;
        // At most 18 digits keeps a valid size below 10^18, well inside int64_t.
        bool digits = !fields[2].empty() && fields[2].size() <= 18;
        for (char c : fields[2]) {
            if (c < '0' || c > '9') digits = false;
            size = size * 10 + (c - '0');
        }
        // A record needs a safe non-empty path, exactly 32 printable hash characters and a
        // non-empty printable validator; any other line is dropped silently.
        if (!digits || r.path.empty() || !is_safe_relative_path(r.path) || r.hash.size() != 32 ||
            !printable_ascii(r.hash) || r.validator.empty() || !printable_ascii(r.validator))
            continue;
        r.size = size;
        out.push_back(std::move(r));
    }
    return out;
}

std::string serialize_resume_journal(const std::vector<ResumeRecord>& records) {
    std::string out = std::string(kResumeJournalHeader) + "\n";
    for (const ResumeRecord& r : records)
        out += to_utf8(r.path) + "\t" + r.hash + "\t" + std::to_string(r.size) + "\t" + r.validator + "\n";
    return out;
}

bool record_matches(const ResumeRecord& record, const PatchEntry& entry) {
    return record.path == entry.path && record.size == entry.size && hash_equals(record.hash, entry.hash);
}

ResumeJournal::ResumeJournal(std::wstring root) : root_(std::move(root)) {
    records_ = parse_resume_journal(read_small_file(root_ + L"\\" + kResumeJournalFile));
}

std::optional<ResumeRecord> ResumeJournal::find(const PatchEntry& entry) const {
    std::lock_guard lock(mutex_);
    for (const ResumeRecord& r : records_)
        if (record_matches(r, entry)) return r;
    return std::nullopt;
}

void ResumeJournal::keep(const ResumeRecord& record) {
    std::lock_guard lock(mutex_);
    // Removing by path first keeps one record per path, even when the hash or size has changed.
    std::erase_if(records_, [&](const ResumeRecord& r) { return r.path == record.path; });
    records_.push_back(record);
    save_locked();
}

void ResumeJournal::forget(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    // erase_if returns how many it removed, so an unknown path causes no write.
    if (std::erase_if(records_, [&](const ResumeRecord& r) { return r.path == path; }) > 0) save_locked();
}

int ResumeJournal::drop_all_but(const std::vector<PatchEntry>& wanted) {
    std::lock_guard lock(mutex_);
    int dropped = 0;
    // Each dropped record also loses its ".part" beside the target file; a failed delete is
    // ignored and still counts.
    std::erase_if(records_, [&](const ResumeRecord& r) {
        for (const PatchEntry& e : wanted)
            if (record_matches(r, e)) return false;
        DeleteFileW((entry_local_path(root_, r.path) + L".part").c_str());
        ++dropped;
        return true;
    });
    if (dropped > 0) save_locked();
    return dropped;
}

void ResumeJournal::save_locked() {
    const std::wstring path = root_ + L"\\" + kResumeJournalFile;
    // With no records left, the journal file itself is removed rather than written with only a
    // header.
    if (records_.empty()) {
        DeleteFileW(path.c_str());
        return;
    }
    // Through a temporary file, without waiting for the disk: a journal lost in a power cut
    // only means a download starts over, and a kept ".part" is checked by its hash anyway.
    const std::wstring temp = path + L".tmp";
    const std::string bytes = serialize_resume_journal(records_);
    // CREATE_ALWAYS truncates any leftover temporary file, and share mode 0 holds it exclusively
    // while written.
    unique_file file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    const bool whole = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    file.reset();  // closed before the move
    // On any failure the temporary file is removed and the previous journal stays as it was.
    if (!whole || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temp.c_str());
}

}  // namespace kpatch
