// The maintenance gate: holds Play while the server is in maintenance or not yet open,
// shows the countdown and the steps of the work in the status text, and runs the opened
// callback once when the lock lifts. A poll thread reads status.json every poll_interval
// plus up to jitter seconds (not while a patch pass runs) and wakes one second after a
// first opening. What to show is decided by rebuild_view (maintenance_lines.h).
//
// Locks: every member is guarded by the gate's mutex, which is always taken before the
// window's (the window's setters only copy and post). The download, skip_poll and the
// opened callback run without it, so the callback may start a pass that calls start.
#pragma once

#include "launcher/contract/patcher_ui.h"
#include "launcher/status/maintenance_lines.h"
#include "launcher/status/server_status.h"
#include "launcher/status/time_text.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kpatch {

// Where the gate reads the time. The launcher uses the system's clock and time zone.
struct GateClock {
    std::function<std::int64_t()> now;  // Unix seconds
    LocalTimeFn local;
    static GateClock system();
};

class MaintenanceGate {
public:
    MaintenanceGate(IPatcherUI* ui, std::wstring status_url, std::function<bool()> skip_poll, int poll_interval,
                    int jitter, GateClock clock = GateClock::system());
    ~MaintenanceGate();
    MaintenanceGate(const MaintenanceGate&) = delete;
    MaintenanceGate& operator=(const MaintenanceGate&) = delete;

    // Worker thread, at the end of a pass: the texts and the status of that pass. Starts the
    // poll thread the first time. After a failed pass ready_text is its error and play is
    // false: Play stays disabled, but polls, the maintenance lines, the countdown and the
    // opened callback (a fresh pass once the server opens) go on.
    void start(const std::wstring& ready_text, const std::wstring& warning_text, const ServerStatus& status,
               bool have_status, bool play = true);
    // Worker thread, when a pass begins: no polls and no lock until the next start.
    void suspend();
    // UI thread, after a language change (the view's refresh handler): re-reads the held
    // document in the new language and rebuilds.
    void refresh_language();
    // Main thread, at exit; the destructor calls it too. Ends the poll thread within one
    // wake-up (a poll's download is cancelled) and releases the view.
    void stop();

    // The callback run once when the Play lock lifts. Set it under lock() before the first start.
    std::mutex& lock() { return mutex_; }
    void set_on_open(std::function<void()> on_open) { on_open_ = std::move(on_open); }

private:
    void poll_loop();
    void rebuild();                                         // under the lock
    void fire_on_open(std::unique_lock<std::mutex>& held);  // under the lock; releases it around the call
    void take_status(const ServerStatus& status);           // under the lock

    IPatcherUI* ui_;
    IMaintenanceView* view_ = nullptr;
    std::wstring status_url_;
    std::function<bool()> skip_poll_;
    int poll_interval_, jitter_;
    GateClock clock_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_requested_ = false;
    bool started_ = false;
    std::thread poll_thread_;

    std::wstring ready_text_, warning_text_;
    int texts_row_ = 0;  // the language row the texts were given in
    ServerStatus status_;
    bool have_status_ = false;
    bool play_ = true;
    int fail_count_ = 0;
    GateMemory memory_;
    std::wstring logged_;  // the last state line written to the debug output

    std::function<void()> on_open_;
    bool on_open_pending_ = false;
    bool on_open_fired_ = false;
};

}  // namespace kpatch
