// Downloads that can go on after a stop: a cancelled, killed or cut transfer of a large
// file keeps its ".part", and the journal (launcher.resume in the target root) remembers
// where it came from: the entry's path, hash and size, and the server's validator (ETag or
// Last-Modified) for If-Range. A kept ".part" is trusted only through the final hash of the
// whole file.
#pragma once

#include "launcher/patch/update_index.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch {

inline constexpr wchar_t kResumeJournalFile[] = L"launcher.resume";
inline constexpr char kResumeJournalHeader[] = "kest-resume 1";
// Smaller files start over: fetching them again costs less than keeping their record.
inline constexpr std::int64_t kResumeMinBytes = 1 << 20;

struct ResumeRecord {
    std::wstring path;  // the entry's path as the index writes it
    std::string hash;
    std::int64_t size = 0;
    std::string validator;  // as the server sent it (ASCII)
    bool operator==(const ResumeRecord&) const = default;
};

// One record per line: path, hash, size and validator separated by tabs. Lines that do not
// parse, with an unsafe path or a validator with control characters, are skipped.
std::vector<ResumeRecord> parse_resume_journal(std::string_view bytes);
std::string serialize_resume_journal(const std::vector<ResumeRecord>& records);

// Whether a record was made for exactly this entry (same path spelling, hash and size).
bool record_matches(const ResumeRecord& record, const PatchEntry& entry);

// The journal of one target root, shared by the transfers of a download phase.
class ResumeJournal {
public:
    explicit ResumeJournal(std::wstring root);  // reads the file (absent: empty)

    std::optional<ResumeRecord> find(const PatchEntry& entry) const;
    void keep(const ResumeRecord& record);  // adds or replaces the entry's record, saves
    void forget(const std::wstring& path);  // drops the entry's record, saves when there was one
    // Drops the records (and deletes the ".part" files) of every entry not in `wanted`:
    // entries the index no longer has, or that need no download. Returns how many.
    int drop_all_but(const std::vector<PatchEntry>& wanted);

private:
    void save_locked();
    std::wstring root_;
    mutable std::mutex mutex_;
    std::vector<ResumeRecord> records_;
};

}  // namespace kpatch
