// The funnel events of both programs: one JSON object per event, built by concatenation
// with every string through json_quote and its byte cap, posted in the background.
#pragma once

#include "common/system_info.h"

#include <cstdint>
#include <string>

namespace kpatch {

// All texts UTF-8.
struct FunnelEvent {
    std::string source;  // "setup" or "launcher"
    std::string event;   // "setup_opened", ..., "patch_failed"
    std::string install_id;
    std::string version;  // the sending program's version text
    std::string lang;     // a 2-byte language code; anything else is sent as "en"
    std::string mode;     // left out when empty
    std::string step;     // left out when empty
    bool has_code = false;
    std::int64_t code = 0;
};

// The exact wire text, with the os object from info (collect_basic_system_info).
std::string funnel_event_json(const FunnelEvent& event, const SystemInfo& info);

// Builds the body on this thread (with the machine's facts now) and posts it to
// telemetry_base_url() + "/v1/funnel" in the background. Returns at once.
void send_funnel_event(const FunnelEvent& event);

}  // namespace kpatch
