#include "launcher/core/pass_outcome.h"

namespace kpatch {

FetchFailureView describe_fetch_failure(FetchResult result, bool legacy) {
    FetchFailureView v;
    switch (result) {
        case FetchNotFound:
            if (!legacy) {
                // A release without V2: not an error, and nothing to report.
                v.text_id = 144;
                v.alpha_mode = AlphaNotPublished;
                v.full_progress = true;
                return v;
            }
            [[fallthrough]];
        case FetchUnreachable:
            v.text_id = 23;
            v.with_error = true;
            v.report_step = L"unreachable";
            v.code_from_error = true;
            return v;
        case FetchNoSignature:
            v.text_id = 24;
            v.with_error = true;
            v.report_step = L"sig_fetch";
            v.code_from_error = true;
            return v;
        case FetchBadSignature:
            v.text_id = 25;
            v.report_step = L"sig_invalid";
            return v;
        case FetchOk:
            break;
    }
    return v;
}

int ready_text_id(bool repair, int downloaded) { return repair ? 22 : downloaded == 0 ? 21 : 20; }

}  // namespace kpatch
