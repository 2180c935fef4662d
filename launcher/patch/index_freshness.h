// The header line of a signed update index and what it decides. The first line may be
//   #kest serial:<decimal uint64> expires:<Unix seconds, UTC> target:<v1|v2>
// (one space between the fields, in this order, no "=" anywhere, so that launchers without
// this check skip it like any line without "="). It lies inside the signed bytes: the serial
// lets a launcher refuse an older index replayed by a mirror, expires shows a mirror that
// stopped updating, and target binds the index to its client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kpatch {

enum class IndexTarget : std::int32_t { V1 = 1, V2 = 2 };

struct IndexHeader {
    std::uint64_t serial = 0;
    std::int64_t expires = 0;  // Unix seconds
    IndexTarget target = IndexTarget::V1;
};

enum class HeaderRead : std::int32_t {
    Absent = 0,     // the first line does not begin with "#kest"
    Ok = 1,         // header holds the fields
    Malformed = 2,  // a "#kest" line that is not exactly the header
};

// Reads the first line of the index bytes (one CR before its LF is allowed).
HeaderRead read_index_header(std::string_view index, IndexHeader& header);
// The line as the publishing tool writes it, LF included.
std::string index_header_line(const IndexHeader& header);

enum class Freshness : std::int32_t {
    Fresh = 0,          // accepted
    Expired = 1,        // accepted; the server has not re-signed it in time
    Replayed = 2,       // refused: lower serial than one accepted before
    HeaderMissing = 3,  // refused: no header, after a header was accepted for this target
    WrongTarget = 4,    // refused: signed for the other client
    Malformed = 5,      // refused: a "#kest" first line that does not read
};

struct FreshnessDecision {
    Freshness verdict = Freshness::Fresh;
    std::optional<std::uint64_t> store;  // the serial to remember as the highest accepted
};

inline bool refused(Freshness f) { return f != Freshness::Fresh && f != Freshness::Expired; }

// The verdict on a verified index for the pass of target v2 (false: V1), given the highest
// serial accepted before for this target and server (none: never one) and the time now.
// An equal serial is accepted (the same release checked again).
FreshnessDecision decide_freshness(HeaderRead read, const IndexHeader& header, IndexTarget pass_target,
                                   std::optional<std::uint64_t> highest, std::int64_t now);

// The date of a Unix time as "YYYY-MM-DD" (UTC).
std::wstring utc_date_text(std::int64_t unix_seconds);

}  // namespace kpatch
