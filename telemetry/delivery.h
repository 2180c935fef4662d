// Background delivery of telemetry bodies: one detached thread per POST, one attempt, no
// queue on disk. Counted in the process-wide pending count (pending_sends.h).
#pragma once

#include <functional>
#include <string>

namespace kpatch {

// Any thread; returns at once. On failure the thread writes the debug line
// "[kestpatcher] telemetry not sent: " + the HTTP client's error text. After a successful
// post the thread runs on_delivered (when set), before the post stops counting as pending.
void post_telemetry_in_background(std::wstring url, std::string json, std::function<void()> on_delivered = {});

}  // namespace kpatch
