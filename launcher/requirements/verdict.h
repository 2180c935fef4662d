// The checks reduced to one verdict, and the verdict to the line the player sees. Pure.
#pragma once

#include "common/localization.h"
#include "telemetry/system_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kpatch {

int compute_verdict(const std::vector<CheckResult>& checks);

// Which text the status line shows after the check, if any; for WarningComponentMissing the
// component's name in name (the text after the first ":" of the first unmet DLL or probe);
// for WarningDirect3dLevel the feature level the game needs, as players read it ("12.0").
struct VerdictMessage {
    std::optional<Text> text_id;
    std::string name;
    std::string level_needed;
};

// install_result: the result word of this launch's install, or empty. wine_host: the raw
// host system name under Wine (wine_host_name). d3d_required: the requirement's
// d3d_fl_min (0 when none). Verdict 3 under Wine gives WarningDirect3dLevel too when a level
// was obtained. Verdict 2 names the missing part (WarningComponentMissing) unless there is a
// "redist:vcrt" result, i.e. a runtime to offer.
VerdictMessage verdict_message(int verdict, const std::vector<CheckResult>& checks, const std::string& install_result,
                               bool under_wine, const std::string& wine_host, std::uint32_t d3d_required = 0);

}  // namespace kpatch
