/*
 * Builds the wire text of one funnel event and posts it. funnel_event_json writes the fields in a
 * fixed order, each string capped through json_quote, and send_funnel_event reads the machine's
 * facts on the calling thread before handing the finished body to the background delivery.
 */
#include "telemetry/funnel_event.h"

#include "common/json.h"
#include "telemetry/delivery.h"
#include "telemetry/telemetry_endpoint.h"

namespace kpatch {

std::string funnel_event_json(const FunnelEvent& e, const SystemInfo& os) {
    std::string j;
    j.reserve(512);
    j += "{\"schema\":1";
    j += ",\"source\":" + json_quote(e.source, 16);
    j += ",\"event\":" + json_quote(e.event, 32);
    j += ",\"install_id\":" + json_quote(e.install_id, 36);
    j += ",\"channel\":\"prod\"";
    j += ",\"version\":" + json_quote(e.version, 32);
    // Only a two-byte code passes. "english" or an empty string is sent as "en", so the field
    // always has exactly two bytes.
    j += ",\"lang\":" + json_quote(e.lang.size() == 2 ? e.lang : std::string("en"), 2);
    j += ",\"os\":{\"major\":" + std::to_string(os.major);
    j += ",\"minor\":" + std::to_string(os.minor);
    j += ",\"build\":" + std::to_string(os.build);
    j += ",\"native_arch\":" + json_quote(os.native_arch, 8);
    if (!os.wine.empty()) j += ",\"wine\":" + json_quote(os.wine, 32);
    if (!os.wine_host.empty()) j += ",\"wine_host\":" + json_quote(os.wine_host, 8);
    // Closes the os object, so mode, step and code sit at the top level.
    j += '}';
    if (!e.mode.empty()) j += ",\"mode\":" + json_quote(e.mode, 16);
    if (!e.step.empty()) j += ",\"step\":" + json_quote(e.step, 24);
    // Written only when has_code is set, so a code of zero can still be sent on purpose.
    if (e.has_code) j += ",\"code\":" + std::to_string(e.code);
    j += '}';
    return j;
}

void send_funnel_event(const FunnelEvent& event) {
    SystemInfo info;
    collect_basic_system_info(info);
    post_telemetry_in_background(telemetry_base_url() + L"/v1/funnel", funnel_event_json(event, info));
}

}  // namespace kpatch
