/*
 * Parses and writes the optional signed header line of an update index and turns it into a verdict
 * on whether to accept the index. read_index_header classifies the first line as absent,
 * well-formed or malformed. decide_freshness weighs that result against the pass's target, the
 * highest serial accepted before and the current time, and says which serial, if any, to remember.
 * utc_date_text formats a Unix time as a UTC date without the C library's time functions.
 */
#include "launcher/patch/index_freshness.h"

#include <cstdio>

namespace kpatch {
namespace {

// Digits only, at least one, within max; advances text past them.
template <typename T>
bool take_number(std::string_view& text, T max, T& out) {
    size_t n = 0;
    T value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        T digit = static_cast<T>(text[n] - '0');
        // The test comes before the step, so value * 10 + digit never exceeds max: with max 255,
        // the digits 25 followed by 6 fail.
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
        ++n;
    }
    if (n == 0) return false;
    text.remove_prefix(n);
    out = value;
    return true;
}

bool take(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal)) return false;
    text.remove_prefix(literal.size());
    return true;
}

}  // namespace

HeaderRead read_index_header(std::string_view index, IndexHeader& header) {
    std::string_view line = index.substr(0, index.find('\n'));
    // The prefix is tested on the text up to the first LF, before any CR is stripped; an index
    // with no LF counts as one line.
    if (!line.starts_with("#kest")) return HeaderRead::Absent;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Any "=" makes a "#kest" line malformed rather than absent, so it can never also parse as an
    // entry line.
    if (line.find('=') != std::string_view::npos) return HeaderRead::Malformed;
    IndexHeader h;
    if (!take(line, "#kest serial:") || !take_number<std::uint64_t>(line, UINT64_MAX, h.serial) ||
        !take(line, " expires:") || !take_number<std::int64_t>(line, INT64_MAX, h.expires) || !take(line, " target:"))
        return HeaderRead::Malformed;
    // The rest must be exactly "v1" or "v2"; any trailing text or space makes the line malformed.
    if (line == "v1")
        h.target = IndexTarget::V1;
    else if (line == "v2")
        h.target = IndexTarget::V2;
    else
        return HeaderRead::Malformed;
    // header is written only on success, so otherwise the caller's value stays as it was.
    header = h;
    return HeaderRead::Ok;
}

std::string index_header_line(const IndexHeader& h) {
    return "#kest serial:" + std::to_string(h.serial) + " expires:" + std::to_string(h.expires) +
           " target:" + (h.target == IndexTarget::V2 ? "v2" : "v1") + "\n";
}

FreshnessDecision decide_freshness(HeaderRead read, const IndexHeader& header, IndexTarget pass_target,
                                   std::optional<std::uint64_t> highest, std::int64_t now) {
    FreshnessDecision d;
    switch (read) {
        case HeaderRead::Malformed: d.verdict = Freshness::Malformed; return d;
        case HeaderRead::Absent:
            // An index from before the header: trusted as far as its signature goes, until
            // the server has once shown a header for this target.
            d.verdict = highest ? Freshness::HeaderMissing : Freshness::Fresh;
            return d;
        case HeaderRead::Ok: break;
    }
    if (header.target != pass_target) {
        d.verdict = Freshness::WrongTarget;
        return d;
    }
    if (highest && header.serial < *highest) {
        d.verdict = Freshness::Replayed;
        return d;
    }
    // An equal serial is accepted but not stored again. With no history, any serial is stored, so
    // 5 after none stores 5.
    if (!highest || header.serial > *highest) d.store = header.serial;
    // Expiry does not refuse the index: when now equals expires the verdict is Expired, which
    // refused() still accepts.
    d.verdict = now >= header.expires ? Freshness::Expired : Freshness::Fresh;
    return d;
}

std::wstring utc_date_text(std::int64_t t) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library's
    // time zone or range limits.
    std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    // The shift counts days from 0000-03-01, so each leap day falls at the end of its year. t = 0
    // gives day 719468, era 4, day of era 135080, year of era 369, day of year 306, mp 10, day 1
    // and month 1. The month test then raises the year to 1970, giving 1970-01-01.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    wchar_t buf[48];
    std::swprintf(buf, 48, L"%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                  static_cast<long long>(d));
    return buf;
}

}  // namespace kpatch
