#include "launcher/patch/download.h"

#include "common/debug_log.h"
#include "common/fenced.h"
#include "common/localization.h"
#include "common/percent.h"
#include "common/text_format.h"
#include "launcher/patch/resume_journal.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kpatch {
namespace {

// Waits up to ms in 100 ms steps; false when stop() turned true meanwhile.
template <class Stop>
bool wait_unless(const Stop& stop, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (stop()) return false;
        Sleep(100);
    }
    return !stop();
}

// How often a transfer's progress reaches the shared state (and its lock): a chunk is a few
// KiB, and four to sixteen transfers report.
constexpr std::int64_t kReportStepBytes = 64 * 1024;

// The state the transfers of one phase share, under one mutex: which file the status line
// names, the bytes of every transfer in flight, and how the phase ends.
class PhaseState {
public:
    PhaseState(const DownloadPhase& p, int slots)
        : p_(p), slot_bytes_(slots, 0), slot_entry_(slots, -1), slot_reported_(slots, 0) {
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
        slot_reported_[slot] = 0;
        slot_started_.push_back(slot);
        focus_locked(slot, i, 0);
        return i;
    }
    // A transfer's bytes so far; false when it should end (a stop, or the phase ended). The
    // bars hear of every kReportStepBytes and of a file's end; the answer comes at every chunk.
    bool progress(int slot, std::int64_t got, std::int64_t of, bool counts_in_total) {
        std::int64_t& reported = slot_reported_[slot];
        if (got < reported) reported = 0;  // the transfer started over
        if (got != of && got - reported < kReportStepBytes) return !p_.stopping && !ended_;
        reported = got;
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
        slot_reported_[slot] = 0;
        p_.ui->set_status_text(format_text(ui_text(Text::DownloadingFileAgain), {std::wstring_view(name)}));
    }
    // The slot's file has arrived whole and checked, and waits to be flushed and moved; the
    // slot goes on with the next one. Its bytes stay in the total.
    void handed_over(int slot, const PatchEntry& e) {
        std::lock_guard lock(mutex_);
        finishing_ = saturating_add(finishing_, e.size);
        slot_bytes_[slot] = 0;
        slot_entry_[slot] = -1;
        std::erase(slot_started_, slot);
        // The status line keeps naming a file that is on its way.
        if (focus_ == slot && !slot_started_.empty()) {
            const int other = slot_started_.back();
            focus_locked(other, slot_entry_[other], slot_bytes_[other]);
        }
    }
    void installed(const PatchEntry& e, const std::wstring& local, bool launcher) {
        std::lock_guard lock(mutex_);
        remember_download(p_.cache, e, local);
        ++out_.downloaded;
        if (launcher) out_.launcher_replaced = true;
        finishing_ -= e.size;
        done_ = saturating_add(done_, e.size);
        show_total_locked(true);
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
            out_.final_text = format_text(ui_text(Text::ErrorFilePatchingBlocked),
                                          {std::wstring_view(out_.failed_name), std::wstring_view(failure.text)});
            out_.failure = std::move(failure);
        }
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // Whether the phase ended because a file could not be written (a full disk): then the
    // transfers it stopped give their space back instead of keeping their ".part".
    bool ended_by_write_failure() {
        std::lock_guard lock(mutex_);
        return ended_ && out_.kind == DownloadOutcome::Failed && out_.failure.http_error == HttpError::Write;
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
        p_.ui->set_status_text(format_text(ui_text(Text::DownloadingFile), {std::wstring_view(name), i + 1, n_}));
        last_file_ = percent_of(got, e.size);
        p_.ui->set_file_progress(last_file_);
    }
    void show_total_locked(bool after_file) {
        std::int64_t moving = saturating_add(done_, finishing_);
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
    std::int64_t finishing_ = 0;  // bytes of the files handed over, not yet in place
    std::vector<std::int64_t> slot_bytes_;
    std::vector<std::int64_t> slot_entry_;
    std::vector<int> slot_started_;  // slots with a transfer in flight, oldest first
    int focus_ = -1, last_file_ = -1, last_total_ = -1;
    std::atomic<bool> ended_ = false;
    std::vector<std::int64_t> slot_reported_;  // each slot's own: the bytes last shown
    DownloadOutcome out_;
};

// Flushes each checked file and moves it into place on a thread of its own, in the order
// the files arrived, while the transfers go on with the next ones: a flush waits for the
// disk, and the connections need not. A failure ends the phase like a failed transfer.
class Finisher {
public:
    struct Job {
        VerifiedPart part;
        const PatchEntry* entry;
        std::wstring name;
        bool launcher;
    };

    Finisher(const DownloadPhase& p, PhaseState& state, ResumeJournal& journal)
        : p_(p), state_(state), journal_(journal), thread_([this] { run(); }) {}
    ~Finisher() { finish(); }

    // Queues a checked file; waits while kMaxWaiting others wait (their handles stay open).
    void hand_over(Job job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return waiting_.size() < kMaxWaiting; });
        waiting_.push_back(std::move(job));
        work_.notify_one();
    }
    // Installs what is queued, then ends the thread.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            work_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    static constexpr std::size_t kMaxWaiting = 16;

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                job = std::move(waiting_.front());
                waiting_.pop_front();
                room_.notify_one();
            }
            DownloadResult unexpected;
            unexpected.error = DownloadError::Transfer;
            unexpected.text = L"unexpected error";
            DownloadResult result = run_fenced("finishing a file", std::move(unexpected),
                                               [&] { return install_part(job.part, &journal_); });
            // A file that arrived before the phase ended is in place, but only a running
            // phase counts it.
            if (p_.stopping || state_.ended()) continue;
            if (!result)
                state_.end(DownloadOutcome::Failed, {}, job.name, std::move(result));
            else
                state_.installed(*job.entry, job.part.local, job.launcher);
        }
    }

    const DownloadPhase& p_;
    PhaseState& state_;
    ResumeJournal& journal_;
    std::mutex mutex_;
    std::condition_variable work_, room_;
    std::deque<Job> waiting_;
    bool closing_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

// One connection's loop: takes the next entry until the list or the phase ends.
void run_slot(const DownloadPhase& p, PhaseState& state, ResumeJournal& journal, Finisher& finisher, int slot) {
    for (;;) {
        const std::int64_t i = state.take(slot);
        if (i < 0) return;
        const PatchEntry& e = p.to_download[i];
        const std::wstring name = last_path_component(e.path);
        const std::wstring url = entry_url(p.base_url, p.target, e.path);
        const std::wstring local = entry_local_path(p.root, e.path);
        debug_line(L"download " + url);

        auto first_progress = [&](std::int64_t got, std::int64_t of) { return state.progress(slot, got, of, true); };
        VerifiedPart verified;
        DownloadResult result = fetch_verified(url, local, e, first_progress, &journal, verified);
        if (!result && (p.stopping || state.ended())) {
            if (!result && state.ended_by_write_failure()) {
                DeleteFileW((local + L".part").c_str());
                journal.forget(e.path);
            }
            return state.idle(slot);
        }

        if (result.error == DownloadError::Integrity) {
            if (p.restarts_left > 0) {
                std::string fresh;
                if (fetch_index_from(p.base_url, p.target.index_path, fresh, nullptr, nullptr, p.keys, &p.stopping) ==
                        FetchOk &&
                    fresh != p.index_bytes) {
                    state.end(DownloadOutcome::Restart, ui_text(Text::NewUpdatePublished));
                    return state.idle(slot);
                }
            }
            state.say_again(slot, name);
            if (!wait_unless([&] { return p.stopping || state.ended(); }, 3000)) return state.idle(slot);
            auto retry_progress = [&](std::int64_t got, std::int64_t of) {
                return state.progress(slot, got, of, false);
            };
            result = fetch_verified(url + L"?v=" + std::wstring(e.hash.begin(), e.hash.end()), local, e, retry_progress,
                                    &journal, verified);
            if (!result && (p.stopping || state.ended())) return state.idle(slot);
            if (result) debug_line(L"integrity healed on retry: " + e.path);
        }
        if (!result) {
            state.end(DownloadOutcome::Failed, {}, name, std::move(result));
            return state.idle(slot);
        }
        const bool launcher = p.target.legacy && !p.launcher_file_name.empty() &&
                              CompareStringOrdinal(name.c_str(), -1, p.launcher_file_name.c_str(), -1, TRUE) ==
                                  CSTR_EQUAL;
        state.handed_over(slot, e);
        finisher.hand_over({std::move(verified), &e, name, launcher});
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
    Finisher finisher(p, state, journal);
    // A slot that ends by an exception ends the phase as failed; the others stop at their next chunk.
    auto fenced_slot = [&](int s) {
        if (!run_fenced("download slot", [&] { run_slot(p, state, journal, finisher, s); })) {
            DownloadResult failure;
            failure.error = DownloadError::Transfer;
            failure.text = L"unexpected error";
            state.end(DownloadOutcome::Failed, {}, {}, std::move(failure));
        }
    };
    std::vector<std::thread> others;
    for (int s = 1; s < slots; ++s) others.emplace_back(fenced_slot, s);
    fenced_slot(0);
    for (std::thread& t : others) t.join();
    finisher.finish();
    return state.outcome();
}

}  // namespace kpatch
