// The checks reduced to one verdict, and the verdict to the line the player sees. Pure.
#pragma once

#include "telemetry/system_report.h"

#include <string>
#include <vector>

namespace kpatch {

int compute_verdict(const std::vector<CheckResult>& checks);

// Which text the status line shows after the check: text_id 0 for none; for 50 the
// component's name in name (the text after the first ":" of the first unmet DLL or probe).
struct VerdictMessage {
    int text_id = 0;
    std::string name;
};

// install_result: the result word of this launch's install, or empty. wine_host: the raw
// host system name under Wine (wine_host_name).
VerdictMessage verdict_message(int verdict, const std::vector<CheckResult>& checks, const std::string& install_result,
                               bool under_wine, const std::string& wine_host);

}  // namespace kpatch
