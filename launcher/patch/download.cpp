#include "launcher/patch/download.h"

#include "common/debug_log.h"
#include "common/http_client.h"
#include "common/localization.h"
#include "common/percent.h"
#include "common/settings_document.h"
#include "common/text_format.h"
#include "common/unique_handle.h"
#include "common/utf8.h"
#include "launcher/patch/file_digests.h"
#include "launcher/patch/local_diff.h"
#include "launcher/patch/range_plan.h"
#include "launcher/patch/resume_journal.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace kpatch {
namespace {

using Progress = std::function<bool(std::int64_t, std::int64_t)>;

// Waits up to ms in 100 ms steps; false when stop() turned true meanwhile.
template <class Stop>
bool wait_unless(const Stop& stop, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (stop()) return false;
        Sleep(100);
    }
    return !stop();
}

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

DownloadResult fetch_entry(const std::wstring& url, const std::wstring& local_path, const PatchEntry& entry,
                           const Progress& progress, ResumeJournal* journal) {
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
    auto write = [&](const char* bytes, std::size_t count, std::uint64_t) {
        if (static_cast<std::uint64_t>(size - have) < count) {
            oversized = true;
            return false;
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes, static_cast<DWORD>(count), &written, nullptr)) return false;
        if (written != count) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        digests.update(bytes, count);
        have += static_cast<std::int64_t>(count);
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
            if (have > 0 && !truncate_to_start(file.get())) return false;
            digests.reset();
            have = 0;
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
        if (!http) {
            // A kept ".part" that the server does not continue (412, 416, a wrong range...):
            // start over from the first byte, once.
            if (resuming && !restarted && have == before &&
                (http.error == HttpError::Status || http.error == HttpError::BadRange)) {
                restarted = true;
                resuming = false;
                if (!truncate_to_start(file.get())) {
                    const DWORD code = GetLastError();
                    file.reset();
                    DeleteFileW(part.c_str());
                    journal->forget(entry.path);
                    return transfer_failure(HttpError::Write, L"write failed", code);
                }
                digests.reset();
                have = 0;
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
    if (hash.empty() || !hash_equals(hash, entry.hash)) {
        file.reset();
        DeleteFileW(part.c_str());
        if (journal) journal->forget(entry.path);
        return integrity_failure();
    }
    // The bytes reach the disk before the file is moved into place: after a power cut a moved
    // file must not come back as the right size full of zeros.
    if (!FlushFileBuffers(file.get())) {
        const DWORD code = GetLastError();
        file.reset();
        DeleteFileW(part.c_str());
        if (journal) journal->forget(entry.path);
        return transfer_failure(HttpError::Write, L"write failed", code);
    }
    file.reset();
    if (!MoveFileExW(part.c_str(), local_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(part.c_str());
        if (journal) journal->forget(entry.path);
        DownloadResult r;
        r.error = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? DownloadError::InUse
                                                                                 : DownloadError::ReplaceFailed;
        r.win_error = code;
        r.text = replace_failure_text(code);
        return r;
    }
    if (journal) journal->forget(entry.path);
    return {};
}

}  // namespace

std::wstring replace_failure_text(DWORD code) {
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) return kFileInUse;
    return L"cannot replace the downloaded file (error " + std::to_wstring(code) + L")";
}

DownloadResult download_entry(const std::wstring& url, const std::wstring& local_path, const std::string& expected_hash,
                              std::int64_t expected_size, const Progress& progress) {
    return fetch_entry(url, local_path, PatchEntry{local_path, expected_hash, expected_size}, progress, nullptr);
}

DownloadResult download_entry(const std::wstring& url, const std::wstring& local_path, const PatchEntry& entry,
                              const Progress& progress, ResumeJournal* journal) {
    return fetch_entry(url, local_path, entry, progress, journal);
}

int connections_from_setting(const std::optional<std::string>& value) {
    if (!value) return kDefaultConnections;
    std::optional<long> n = parse_settings_int(*value);
    if (!n) return kDefaultConnections;
    return static_cast<int>(std::clamp<long>(*n, 1, kMaxConnections));
}

namespace {

// The state the transfers of one phase share, under one mutex: which file the status line
// names, the bytes of every transfer in flight, and how the phase ends.
class PhaseState {
public:
    PhaseState(const DownloadPhase& p, int slots) : p_(p), slot_bytes_(slots, 0), slot_entry_(slots, -1) {
        for (const PatchEntry& e : p.to_download) total_ = saturating_add(total_, e.size);
        n_ = static_cast<std::int64_t>(p.to_download.size());
    }

    // The next entry for this slot, named on the status line; -1 when the phase is over.
    std::int64_t take(int slot) {
        std::lock_guard lock(mutex_);
        if (ended_ || p_.stopping || next_ >= n_) return -1;
        const std::int64_t i = next_++;
        slot_entry_[slot] = i;
        slot_bytes_[slot] = 0;
        slot_started_.push_back(slot);
        focus_locked(slot, i, 0);
        return i;
    }
    // A transfer's bytes so far; false when it should end (a stop, or the phase ended).
    bool progress(int slot, std::int64_t got, std::int64_t of, bool counts_in_total) {
        std::lock_guard lock(mutex_);
        if (counts_in_total) slot_bytes_[slot] = got;
        if (slot == focus_) {
            if (int f = percent_of(got, of); f != last_file_) {
                p_.ui->set_file_progress(f);
                last_file_ = f;
            }
        }
        if (counts_in_total) show_total_locked(false);
        return !p_.stopping && !ended_;
    }
    void say_again(int slot, const std::wstring& name) {
        std::lock_guard lock(mutex_);
        focus_ = slot;
        last_file_ = -1;
        slot_bytes_[slot] = 0;
        p_.ui->set_status_text(format_text(ui_text(17), {std::wstring_view(name)}));
    }
    void installed(int slot, const PatchEntry& e, const std::wstring& local, bool launcher) {
        std::lock_guard lock(mutex_);
        remember_download(p_.cache, e, local);
        ++out_.downloaded;
        if (launcher) out_.launcher_replaced = true;
        done_ = saturating_add(done_, e.size);
        slot_bytes_[slot] = 0;
        slot_entry_[slot] = -1;
        std::erase(slot_started_, slot);
        show_total_locked(true);
        // The status line keeps naming a file that is on its way.
        if (focus_ == slot && !slot_started_.empty()) {
            const int other = slot_started_.back();
            focus_locked(other, slot_entry_[other], slot_bytes_[other]);
        }
    }
    void idle(int slot) {
        std::lock_guard lock(mutex_);
        slot_entry_[slot] = -1;
        std::erase(slot_started_, slot);
    }
    // The first way the phase ends wins; the other transfers stop at their next chunk.
    void end(DownloadOutcome::Kind kind, std::wstring status = {}, std::wstring name = {}, DownloadResult failure = {}) {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        out_.kind = kind;
        if (kind == DownloadOutcome::Restart) p_.ui->set_status_text(status);
        if (kind == DownloadOutcome::Failed) {
            out_.failed_name = std::move(name);
            out_.final_text =
                format_text(ui_text(26), {std::wstring_view(out_.failed_name), std::wstring_view(failure.text)});
            out_.failure = std::move(failure);
        }
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    DownloadOutcome outcome() {
        std::lock_guard lock(mutex_);
        if (!ended_ && p_.stopping) out_.kind = DownloadOutcome::Stopped;
        return out_;
    }

private:
    void focus_locked(int slot, std::int64_t i, std::int64_t got) {
        focus_ = slot;
        const PatchEntry& e = p_.to_download[i];
        const std::wstring name = last_path_component(e.path);
        p_.ui->set_status_text(format_text(ui_text(16), {std::wstring_view(name), i + 1, n_}));
        last_file_ = percent_of(got, e.size);
        p_.ui->set_file_progress(last_file_);
    }
    void show_total_locked(bool after_file) {
        std::int64_t moving = done_;
        for (std::int64_t b : slot_bytes_) moving = saturating_add(moving, b);
        // The window hears of a percentage only when it changes: a large file arrives in
        // hundreds of thousands of chunks. After each file it hears it in any case.
        const int t = after_file && total_ < 1 ? 100 : percent_of(moving, total_);
        if (t != last_total_ || after_file) {
            p_.ui->set_total_progress(t);
            last_total_ = t;
        }
    }

    const DownloadPhase& p_;
    std::mutex mutex_;
    std::int64_t n_ = 0, next_ = 0, total_ = 0, done_ = 0;
    std::vector<std::int64_t> slot_bytes_;
    std::vector<std::int64_t> slot_entry_;
    std::vector<int> slot_started_;  // slots with a transfer in flight, oldest first
    int focus_ = -1, last_file_ = -1, last_total_ = -1;
    bool ended_ = false;
    DownloadOutcome out_;
};

// One connection's loop: takes the next entry until the list or the phase ends.
void run_slot(const DownloadPhase& p, PhaseState& state, ResumeJournal& journal, int slot) {
    for (;;) {
        const std::int64_t i = state.take(slot);
        if (i < 0) return;
        const PatchEntry& e = p.to_download[i];
        const std::wstring name = last_path_component(e.path);
        const std::wstring url = entry_url(p.base_url, p.target, e.path);
        const std::wstring local = entry_local_path(p.root, e.path);
        debug_line(L"download " + url);

        auto first_progress = [&](std::int64_t got, std::int64_t of) { return state.progress(slot, got, of, true); };
        DownloadResult result = download_entry(url, local, e, first_progress, &journal);
        if (p.stopping || state.ended()) return state.idle(slot);

        if (result.error == DownloadError::Integrity) {
            if (p.restarts_left > 0) {
                std::string fresh;
                if (fetch_index_from(p.base_url, p.target.index_path, fresh, nullptr, nullptr, p.keys, &p.stopping) ==
                        FetchOk &&
                    fresh != p.index_bytes) {
                    state.end(DownloadOutcome::Restart, ui_text(18));
                    return state.idle(slot);
                }
            }
            state.say_again(slot, name);
            if (!wait_unless([&] { return p.stopping || state.ended(); }, 3000)) return state.idle(slot);
            auto retry_progress = [&](std::int64_t got, std::int64_t of) {
                return state.progress(slot, got, of, false);
            };
            result = download_entry(url + L"?v=" + std::wstring(e.hash.begin(), e.hash.end()), local, e, retry_progress,
                                    &journal);
            if (p.stopping || state.ended()) return state.idle(slot);
            if (result) debug_line(L"integrity healed on retry: " + e.path);
        }
        if (!result) {
            state.end(DownloadOutcome::Failed, {}, name, std::move(result));
            return state.idle(slot);
        }
        const bool launcher = p.target.legacy && !p.launcher_file_name.empty() &&
                              CompareStringOrdinal(name.c_str(), -1, p.launcher_file_name.c_str(), -1, TRUE) ==
                                  CSTR_EQUAL;
        state.installed(slot, e, local, launcher);
    }
}

}  // namespace

DownloadOutcome run_download_phase(const DownloadPhase& p) {
    // Kept ".part" files of entries that this pass does not download are of no more use.
    ResumeJournal journal(p.root);
    journal.drop_all_but(p.to_download);

    const std::int64_t n = static_cast<std::int64_t>(p.to_download.size());
    const int slots = static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(p.connections, n), 1,
                                                                kMaxConnections));
    PhaseState state(p, slots);
    p.ui->set_file_progress(0);
    p.ui->set_total_progress(0);
    std::vector<std::thread> others;
    for (int s = 1; s < slots; ++s) others.emplace_back([&, s] { run_slot(p, state, journal, s); });
    run_slot(p, state, journal, 0);
    for (std::thread& t : others) t.join();
    return state.outcome();
}

}  // namespace kpatch
