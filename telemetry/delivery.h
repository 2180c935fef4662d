// Background delivery of telemetry bodies: one detached thread per POST, one attempt, no
// queue on disk. Counted in the process-wide pending count (pending_sends.h).
#pragma once

#include <string>

namespace kpatch {

// Any thread; returns at once. On failure the thread writes the debug line
// "[kestpatcher] telemetry not sent: " + the HTTP client's error text.
void post_telemetry_in_background(std::wstring url, std::string json);

}  // namespace kpatch
