#include "telemetry/delivery.h"

#include "common/background_thread.h"
#include "common/debug_log.h"
#include "common/fenced.h"
#include "common/http_client.h"
#include "telemetry/pending_sends.h"

namespace kpatch {
namespace {

void deliver(const std::wstring& url, const std::string& json, const std::function<void()>& on_delivered) noexcept {
    // An escape drops the event like any failed send.
    run_fenced("telemetry delivery", [&] {
        HttpResult result = http_post_json(url, json);
        if (!result)
            debug_line(L"telemetry not sent: " + result.text);
        else if (on_delivered)
            on_delivered();
    });
    end_pending_send();
}

}  // namespace

void post_telemetry_in_background(std::wstring url, std::string json, std::function<void()> on_delivered) {
    begin_pending_send();
    bool started = false;
    try {
        started = start_background_thread(
            "telemetry delivery",
            [url = std::move(url), json = std::move(json), on_delivered = std::move(on_delivered)] {
                deliver(url, json, on_delivered);
            });
    } catch (...) {
        // The send could not even be packed up (out of memory).
    }
    if (!started) {
        // No thread: give the count back, or the exit wait would run its full time.
        end_pending_send();
        debug_line(L"telemetry not sent: cannot start a thread");
    }
}

}  // namespace kpatch
