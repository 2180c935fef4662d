// A recording IPatcherUI for in-process engine tests: every call is appended to a log.
#pragma once

#include "launcher/contract/patcher_ui.h"

#include <mutex>
#include <string>
#include <vector>

namespace kest_test {

// Calls can come from engine threads, so the log is guarded.
class FakeUI : public kpatch::IPatcherUI {
public:
    // Uses the comma operator: it logs, then reports success.
    bool create(HINSTANCE) override { return log("create"), true; }
    void show() override { log("show"); }
    // Logs only "status" and keeps the text aside, so call sequences stay comparable.
    void set_status_text(const std::wstring& text) override {
        {
            std::lock_guard lock(mutex_);
            status_ = text;
            calls_.push_back("status");
        }
        // Runs after the lock is released, so the callback may call calls() or status() without
        // deadlocking.
        if (on_call) on_call("status");
    }
    void set_total_progress(int p) override { log("total " + std::to_string(p)); }
    void set_file_progress(int p) override { log("file " + std::to_string(p)); }
    void set_play_enabled(bool on) override { log(on ? "play on" : "play off"); }
    void set_maintenance_lock(bool on) override { log(on ? "lock on" : "lock off"); }
    void request_attention() override { log("attention"); }
    void set_busy(bool on) override { log(on ? "busy on" : "busy off"); }
    void set_tools_enabled(bool on) override { log(on ? "tools on" : "tools off"); }
    // Always answers no.
    bool ask(const std::wstring&, const std::wstring&) override { return log("ask"), false; }
    // Stores the handler without logging it, so a test can call it to press buttons.
    void set_button_handler(std::function<void(kpatch::UiButton)> h) override { handler = std::move(h); }
    void set_alpha_state(int mode, const std::wstring& label) override {
        // Narrows each wide character to a char.
        log("alpha " + std::to_string(mode) + " " + std::string(label.begin(), label.end()));
    }
    void set_client_choice(bool v2) override { log(v2 ? "client v2" : "client v1"); }
    int run() override { return 0; }
    void quit(int code) override { log("quit " + std::to_string(code)); }

    // Returns a copy, so a test can read it while appends continue.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::wstring status() {
        std::lock_guard lock(mutex_);
        return status_;
    }
    std::function<void(kpatch::UiButton)> handler;
    // Called (outside the lock) after each progress or status call is logged.
    std::function<void(const std::string& call)> on_call;

private:
    void log(std::string call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        if (on_call) on_call(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::wstring status_;
};

}  // namespace kest_test
