// Progress percentages from 64-bit byte counts: done * 100 of a file past 2^56 bytes would
// overflow a signed 64-bit product, so the product is taken 128 bits wide.
#pragma once

#include <cstdint>

namespace kpatch {

// done of total as 0..100 (rounded down); 0 while total < 1 or done < 1, 100 once done
// reaches total.
inline int percent_of(std::int64_t done, std::int64_t total) {
    if (total < 1 || done < 1) return 0;
    if (done >= total) return 100;
    return static_cast<int>(static_cast<unsigned __int128>(done) * 100u / static_cast<unsigned __int128>(total));
}

// a + b for non-negative sizes, held at the largest value instead of wrapping.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return b > INT64_MAX - a ? INT64_MAX : a + b; }

}  // namespace kpatch
