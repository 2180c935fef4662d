// What a pass shows and reports for each way it can end: the decisions of a pass, apart
// from the fetching and the files, so they are tested as a table.
#pragma once

#include "common/http_client.h"
#include "common/localization.h"
#include "launcher/contract/patcher_ui.h"
#include "launcher/patch/download.h"
#include "launcher/patch/index_freshness.h"
#include "launcher/patch/update_index.h"
#include "telemetry/patch_failure_report.h"

#include <cstdint>
#include <optional>

namespace kpatch {

struct FetchFailureView {
    std::optional<Text> text_id;           // the status string
    bool with_error = false;               // filled with the HTTP client's error text
    const wchar_t* report_step = nullptr;  // the telemetry step; nullptr: nothing is reported
    bool code_from_error = false;          // the code comes from the error (else it is 0)
    int alpha_mode = -1;                   // an AlphaMode to show, or -1
    bool full_progress = false;            // both bars to 100
};

// How a pass ends when the index fetch did not give FetchOk (legacy: the V1 target).
FetchFailureView describe_fetch_failure(FetchResult result, bool legacy);

struct FreshnessView {
    std::optional<Text> text_id;           // the refusal's status string, or the expiry warning's
    const wchar_t* report_step = nullptr;  // the telemetry step; nullptr: nothing is reported
};

// What a pass shows and reports for the verdict on its verified index's header. A refused
// index ends the pass like a bad signature; an expired one is applied with a warning.
FreshnessView describe_freshness(Freshness verdict);

// The telemetry code of a failed index or signature fetch: the server's status when it
// answered, else the Windows error.
std::int64_t fetch_failure_code(const HttpResult& failure);

// A failed file download as the facts its "patch_failed" step and code come from.
PatchFailureFacts failure_facts(const DownloadResult& failure);

// The ready text of a complete V1 pass: RepairComplete after a repair, UpToDate when
// nothing was downloaded, UpdateComplete otherwise.
Text ready_text_id(bool repair, int downloaded);

}  // namespace kpatch
