/*
 * Runs the maintenance gate's threads and locking around the pure decisions of rebuild_view and
 * next_poll_delay. start, called at the end of each pass, stores the pass's texts and status,
 * rebuilds what the window shows and starts the poll thread once. suspend, at the start of a pass,
 * makes the poll loop skip its work and releases the Play lock. The poll thread sleeps on wake_
 * and hands each download to a separate thread through a shared StatusFetch record. It then
 * applies the result under the gate's mutex. Whenever a rebuild sees the lock lift, fire_on_open
 * runs the opened callback with the mutex released.
 */
#include "launcher/status/maintenance_gate.h"

#include "common/background_thread.h"
#include "common/debug_log.h"
#include "common/fenced.h"
#include "common/localization.h"
#include "launcher/status/maintenance_info.h"
#include "launcher/status/status_markup.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <new>
#include <random>
#include <system_error>

namespace kpatch {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Returns a steady-clock deadline this many seconds from now. Zero or negative means now, and a
// count that would run past the clock's largest time point is clamped to it instead of
// overflowing, so a sleep of INT64_MAX seconds becomes time_point::max().
SteadyClock::time_point deadline_after(std::int64_t seconds) {
    const auto now = SteadyClock::now();
    if (seconds <= 0) return now;
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::time_point::max() - now);
    if (seconds >= room.count()) return SteadyClock::time_point::max();
    return now + std::chrono::seconds(seconds);
}

// One download of status.json on a thread of its own. The poll thread waits for it, but
// stop does not: a server that never answers keeps only this thread, which ends with its
// time-out (or at the next chunk, once cancelled) and touches nothing but this record.
struct StatusFetch {
    // Guards done, ok and status. It is separate from the gate's mutex, so the download thread
    // never has to lock the gate.
    std::mutex mutex;
    std::condition_variable done_changed;
    // Set once by whichever side finishes the fetch: the download thread, or the poll thread when
    // no thread could start. ok and status mean something only after done is set.
    bool done = false;
    bool ok = false;
    ServerStatus status;
    std::atomic<bool> cancel{false};
};

}  // namespace

// Uses wall-clock Unix seconds from time() and the system's local-time conversion.
GateClock GateClock::system() {
    return GateClock{[] { return static_cast<std::int64_t>(std::time(nullptr)); }, &system_local_time};
}

MaintenanceGate::MaintenanceGate(IPatcherUI* ui, std::wstring status_url, std::function<bool()> skip_poll,
                                 int poll_interval, int jitter, GateClock clock)
    : ui_(ui),
      view_(dynamic_cast<IMaintenanceView*>(ui)),
      status_url_(std::move(status_url)),
      skip_poll_(std::move(skip_poll)),
      poll_interval_(poll_interval),
      jitter_(jitter),
      clock_(std::move(clock)) {
    // The handler captures this. stop clears it again, so a language change after stop no longer
    // reaches the gate.
    if (view_) view_->set_refresh_handler([this] { refresh_language(); });
}

MaintenanceGate::~MaintenanceGate() { stop(); }

void MaintenanceGate::take_status(const ServerStatus& status) {
    // Read again in the current language: the player may have picked another one since the
    // document was read (during a pass, when the gate does not listen).
    if (!status.raw.empty()) {
        ServerStatus fresh;
        read_status(status.raw, fresh);
        status_ = std::move(fresh);
    } else {
        status_ = status;
    }
    // Both branches end here, so every held status goes through make_status_plain before rebuild
    // sees it.
    make_status_plain(status_);
}

void MaintenanceGate::start(const std::wstring& ready_text, const std::wstring& warning_text,
                            const ServerStatus& status, bool have_status, bool play) {
    std::lock_guard lock(mutex_);
    ready_text_ = ready_text;
    warning_text_ = warning_text;
    texts_row_ = current_language_row();
    play_ = play;
    if (have_status) {
        take_status(status);
        have_status_ = true;
        // A good status resets the run of failures, which polls and passes share.
        fail_count_ = 0;
    } else if (have_status_ && ++fail_count_ <= 2) {
        // The pass could not read the status: one failed fetch is no news, as for a poll.
        debug_line(L"gate: the pass's status fetch failed (" + std::to_wstring(fail_count_) +
                   L" in a row) -- keeping the last status");
    } else {
        // Reached when no status arrived and either none was held or this is the third failure in
        // a row; for example, fail_count_ is already 2 from polls and the ++ makes 3. The held
        // status is dropped and the gate shows state none.
        take_status(status);
        have_status_ = false;
    }
    // Set before rebuild, so the poll loop applies its results again from its next wake-up.
    started_ = true;
    rebuild();
    // The thread starts only once per gate. Later passes find it joinable, and after stop none is
    // started.
    if (!poll_thread_.joinable() && !stop_requested_) {
        try {
            poll_thread_ = std::thread([this] { run_fenced("gate poll", [this] { poll_loop(); }); });
        } catch (const std::system_error&) {
            debug_line(L"gate: cannot start the poll thread -- the status shown stays as it is");
        }
    }
}

void MaintenanceGate::suspend() {
    std::lock_guard lock(mutex_);
    // While this is false, poll_loop makes no poll and drops any download that finishes.
    started_ = false;
    // If the opened callback did not start this pass, a pending back-online or now-open note is
    // cleared. When it did start the pass, the note stays, so the text after that pass still
    // announces the opening.
    if (!on_open_fired_) {
        memory_.back_online = false;
        memory_.just_opened = false;
    }
    on_open_pending_ = false;
    on_open_fired_ = false;
    memory_.was_before_opening = false;
    // Clearing was_locked along with the window's lock means the next rebuild cannot see a lift. A
    // pass therefore never fires the opened callback just by ending.
    if (memory_.was_locked) {
        memory_.was_locked = false;
        ui_->set_maintenance_lock(false);
    }
}

void MaintenanceGate::refresh_language() {
    std::unique_lock lock(mutex_);
    if (!started_ || stop_requested_) return;
    // A copy is passed, so take_status never reads from the member it is replacing.
    if (have_status_) take_status(ServerStatus(status_));
    // The pass's texts, when they are the table's own strings, follow the language too.
    const int row = current_language_row();
    if (auto again = retranslate(ready_text_, texts_row_, row)) ready_text_ = std::move(*again);
    if (auto again = retranslate(warning_text_, texts_row_, row)) warning_text_ = std::move(*again);
    // Updated only after both texts are translated, so each is translated from the row it was
    // given in.
    texts_row_ = row;
    rebuild();
    // This rebuild can lift the lock, for example when the clock has passed an opening, so the
    // callback is offered here too.
    fire_on_open(lock);
}

void MaintenanceGate::stop() {
    IMaintenanceView* view;
    {
        // The view is taken and cleared under the lock, so rebuild no longer calls it once stop
        // has begun.
        std::lock_guard lock(mutex_);
        view = view_;
        view_ = nullptr;
        stop_requested_ = true;
    }
    wake_.notify_all();
    // A thread cannot join itself, so the join is skipped when stop runs on the poll thread.
    if (poll_thread_.joinable() && poll_thread_.get_id() != std::this_thread::get_id()) poll_thread_.join();
    // Cleared outside the gate's mutex, after the poll thread has ended.
    if (view) view->set_refresh_handler({});
}

void MaintenanceGate::rebuild() {
    const std::int64_t now = clock_.now();
    GateView v = rebuild_view(memory_, ready_text_, warning_text_, status_, have_status_, now, clock_.local);
    // on_open_pending_ stays set until fire_on_open consumes it or suspend clears it.
    if (v.lifted) on_open_pending_ = true;

    std::wstring line = std::wstring(L"gate: ") + state_name(v.state) +
                        (v.lock ? L", Play locked: " : L", Play open: ") + markup_for_log(v.text);
    // Only changes of state or text are logged, so repeated rebuilds with the same result write
    // nothing.
    if (line != logged_) {
        debug_line(line);
        logged_ = std::move(line);
    }

    ui_->set_maintenance_lock(v.lock);
    ui_->set_status_text(v.text);
    // Play's enabled flag is independent of the lock: after a failed pass it stays false whatever
    // the status says.
    ui_->set_play_enabled(play_);
    if (view_) {
        MaintenanceInfo info;
        info.state = v.state;
        if (have_status_) info.status = status_;
        view_->show_maintenance(info);
    }
    if (v.attention) ui_->request_attention();
}

void MaintenanceGate::fire_on_open(std::unique_lock<std::mutex>& held) {
    if (!on_open_pending_ || stop_requested_) return;
    on_open_pending_ = false;
    if (!on_open_) return;
    // Marked as fired before the call, so a suspend in the pass the callback starts keeps the
    // back-online or now-open note.
    on_open_fired_ = true;
    // Copied, so the call does not depend on on_open_ while the mutex is released.
    std::function<void()> callback = on_open_;
    debug_line(L"gate: Play unlocked -- starting a fresh pass");
    // The mutex is released so the callback may call start or suspend, which lock the same mutex.
    held.unlock();
    callback();
    held.lock();
}

void MaintenanceGate::poll_loop() {
    std::mt19937 random(std::random_device{}());
    std::unique_lock lock(mutex_);
    for (;;) {
        // A new jitter is drawn for every sleep, uniformly between 0 and jitter_ seconds.
        int extra = jitter_ > 0 ? std::uniform_int_distribution<int>(0, jitter_)(random) : 0;
        PollDelay delay = next_poll_delay(poll_interval_, extra, started_, status_, have_status_, clock_.now());
        // A regular poll waits at least one second, even with a zero interval. An opening wake
        // keeps its computed time.
        if (!delay.opening_wake && delay.seconds < 1) delay.seconds = 1;
        const auto deadline = deadline_after(delay.seconds);
        // Waits in slices of at most a day and rechecks the clock after each one. The predicate
        // ends a wait early only for stop.
        while (!stop_requested_) {
            const auto now = SteadyClock::now();
            if (now >= deadline) break;
            const auto one_day = now + std::chrono::hours(24);
            wake_.wait_until(lock, deadline - now > std::chrono::hours(24) ? one_day : deadline,
                             [this] { return stop_requested_; });
        }
        if (stop_requested_) return;
        // While a pass runs, no poll is made and the loop only computes the next sleep.
        if (!started_) continue;
        // An opening wake needs no download. The held status already gives the opening time, so a
        // rebuild at the new time lifts the lock.
        if (delay.opening_wake) {
            rebuild();
            fire_on_open(lock);
            continue;
        }

        // The mutex is released for skip_poll and the download, so start, suspend and stop are not
        // held up.
        lock.unlock();
        if (skip_poll_ && skip_poll_()) {
            lock.lock();
            continue;
        }
        auto fetch = std::make_shared<StatusFetch>();
        bool started = false;
        try {
            // The thread owns its own shared_ptr to the record and its own copy of the URL, so it
            // may outlive the poll thread and the gate.
            started = start_background_thread("gate status fetch", [fetch, url = status_url_] {
                ServerStatus fresh;
                const bool ok =
                    run_fenced("gate status fetch", false, [&] { return fetch_status(url, fresh, &fetch->cancel); });
                // The thread may end while the process exits: nothing may escape it.
                run_fenced("gate status result", [&] {
                    std::lock_guard done(fetch->mutex);
                    fetch->ok = ok;
                    fetch->status = std::move(fresh);
                    fetch->done = true;
                    fetch->done_changed.notify_all();
                });
            });
        } catch (const std::bad_alloc&) {
            // The fetch could not even be packed up.
        }
        if (!started) {
            std::lock_guard done(fetch->mutex);
            fetch->done = true;  // no thread: counts as a failed poll
        }
        lock.lock();
        // Wait for the download or for stop; the gate's mutex is released while waiting.
        for (;;) {
            {
                // The download thread never notifies wake_, so the loop checks done every 50 ms.
                // stop's notify_all cuts a wait short.
                std::lock_guard done(fetch->mutex);
                if (fetch->done) break;
            }
            if (stop_requested_) {
                // Tells the download to cancel but does not wait for it. The record stays alive
                // through the download thread's own shared_ptr.
                fetch->cancel = true;
                return;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (stop_requested_) return;
        // A pass began during the download, so its result is dropped; that pass hands its own
        // status to start.
        if (!started_) continue;

        bool ok;
        {
            std::lock_guard done(fetch->mutex);
            ok = fetch->ok;
        }
        if (ok) {
            // Read without the record's mutex: done was seen true, and the download thread writes
            // nothing after setting it.
            take_status(fetch->status);
            have_status_ = true;
            fail_count_ = 0;
        } else {
            ++fail_count_;
            debug_line(L"gate: status poll failed (" + std::to_wstring(fail_count_) + L" in a row)");
            // The status is dropped only on the third failure in a row. Two failures keep the old
            // status; a third shows state none.
            if (fail_count_ > 2) have_status_ = false;
        }
        rebuild();
        fire_on_open(lock);
    }
}

}  // namespace kpatch
