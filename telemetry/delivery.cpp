#include "telemetry/delivery.h"

#include "common/debug_log.h"
#include "common/fenced.h"
#include "common/http_client.h"
#include "telemetry/pending_sends.h"

#include <thread>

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
    try {
        std::thread(deliver, std::move(url), std::move(json), std::move(on_delivered)).detach();
    } catch (...) {
        // No thread: give the count back, or the exit wait would run its full time.
        end_pending_send();
        debug_line(L"telemetry not sent: cannot start a thread");
    }
}

}  // namespace kpatch
