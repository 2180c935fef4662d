/*
 * Picks the next request from the file size and the bytes already on disk.
 */
#include "launcher/patch/range_plan.h"

#include <algorithm>

namespace kpatch {

RangeAsk next_range(std::int64_t size, std::int64_t have) {
    RangeAsk ask;
    if (size < kWholeBodyLimit) {
        if (have <= 0 || have >= size) return ask;
        ask.plain = false;
        ask.first = have;
        return ask;
    }
    ask.plain = false;
    ask.first = std::clamp<std::int64_t>(have, 0, size - 1);
    // For example, size 3 GiB and have 1 GiB ask for bytes 2^30 through 2^31 - 1.
    ask.last = std::min(ask.first + kRangePieceBytes, size) - 1;
    return ask;
}

}  // namespace kpatch
