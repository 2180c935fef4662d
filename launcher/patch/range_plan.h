// Which part of a file the next request asks for. A body of 2^31 - 1 bytes or more is never
// asked for in one piece: some HTTP stacks (Wine's WinHTTP) keep the length in 32 bits and end such a
// body early. Pure logic: sizes in, the request out.
#pragma once

#include <cstdint>
#include <optional>

namespace kpatch {

inline constexpr std::int64_t kRangePieceBytes = std::int64_t{1} << 30;  // 1 GiB
// Files of this size or more are fetched in pieces of kRangePieceBytes.
inline constexpr std::int64_t kWholeBodyLimit = 0x7FFFFFFF;

struct RangeAsk {
    bool plain = true;  // a GET of the whole file, no Range header
    std::int64_t first = 0;
    std::optional<std::int64_t> last;  // inclusive; none: to the end of the file

    // The last byte the answer must end at, for a file of `size` bytes.
    std::int64_t last_or_end(std::int64_t size) const { return last ? *last : size - 1; }
};

// The next request for a file of `size` bytes of which the first `have` are on disk
// (have < size, or have == 0 for an empty file). A small file is asked for whole, or from
// `have` to its end; a big one in pieces of at most 1 GiB.
RangeAsk next_range(std::int64_t size, std::int64_t have);

}  // namespace kpatch
