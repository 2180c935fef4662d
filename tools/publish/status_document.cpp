/*
 * Turns the status command's options into a StatusDocument, checks it against what the launcher
 * reads, and writes it as JSON together with a plain summary for the operator.
 * parse_status_arguments fills the document, reading each time option through parse_status_time.
 * check_status then refuses values the launcher would misread or ignore. status_json writes the
 * text, and check_status also calls it to measure the final size. The language list and the phase
 * list are shared by the checks and the writer.
 */
#include "publish/status_document.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kpublish {
namespace {

// The launcher reads at most this much of status.json.
constexpr size_t kMaxDocumentBytes = 65536;
// The only phase names check_status accepts; with maintenance off, only "open" has an effect.
const std::vector<std::string> kPhases = {"draining", "deploying", "restarting", "verifying", "open"};

// An empty string is not counted as digits, so an empty --step or Unix-seconds value is refused.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes each sequence's length from its lead byte (0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
// 11110xxx is 4) and requires every following byte to be 10xxxxxx. Example: "é" is C3 A9; C3>>5 is
// 6, so the length is 2, and A9>>6 is 2, so it passes.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// The cast makes bytes of 0x80 and above count as non-control even where char is signed, so UTF-8
// text is not refused here.
bool has_control(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Reads exactly `count` digits at text[pos], moving pos on.
bool digits(const std::string& text, size_t& pos, size_t count, int& value) {
    // Checks the bounds before reading anything. On failure pos stays where it was.
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// Escapes only the quote and the backslash; check_status refuses control characters in the free
// texts.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// If gmtime_r or localtime_r fails, the plain seconds are printed. %Z adds the zone abbreviation
// from the process's local zone.
std::string clock_text(std::int64_t t, bool utc) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (utc ? !gmtime_r(&tt, &tm) : !localtime_r(&tt, &tm)) return std::to_string(t);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, utc ? "%Y-%m-%d %H:%M UTC" : "%Y-%m-%d %H:%M %Z", &tm);
    return buffer;
}

// Example: in a zone one hour ahead of UTC, 06:00 UTC prints as "… 06:00 UTC (… 07:00 <zone>
// local)".
std::string both_clocks(std::int64_t t) { return clock_text(t, true) + " (" + clock_text(t, false) + " local)"; }

}  // namespace

// This order, not the map's order, decides the order of the keys inside reason_i18n in
// status_json.
const std::vector<std::string>& status_language_codes() {
    static const std::vector<std::string> codes = {"en", "de", "es", "fr", "it", "pl", "pt", "ro",
                                                   "tr", "hu", "cs", "el", "nl", "da", "ru", "br"};
    return codes;
}

// Accepts "now", up to 12 plain digits, or a date and time followed by an optional zone. why gets
// the text and the reason for a refusal.
std::optional<std::int64_t> parse_status_time(const std::string& text, std::int64_t now, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<std::int64_t> {
        if (why) *why = "\"" + text + "\": " + reason;
        return std::nullopt;
    };
    if (text == "now") return now;
    if (all_digits(text)) {
        // Twelve digits at most keeps strtoll far inside int64 range.
        if (text.size() > 12) return refuse("too large for Unix seconds");
        return std::strtoll(text.c_str(), nullptr, 10);
    }
    constexpr const char* kForm =
        "write YYYY-MM-DD HH:MM[:SS] with Z, UTC or +HH:MM for the zone (none: local time), "
        "\"now\", or Unix seconds";
    std::tm tm{};
    // second stays 0 when the seconds are left out.
    int year, month, day, hour, minute, second = 0;
    size_t pos = 0;
    // Consumes the character only when it matches, so a failed alternative such as 'T' can be
    // followed by a test for ' '.
    auto expect = [&](char c) { return pos < text.size() && text[pos] == c ? (++pos, true) : false; };
    if (!digits(text, pos, 4, year) || !expect('-') || !digits(text, pos, 2, month) || !expect('-') ||
        !digits(text, pos, 2, day))
        return refuse(kForm);
    if (!(expect('T') || expect(' '))) return refuse(kForm);
    if (!digits(text, pos, 2, hour) || !expect(':') || !digits(text, pos, 2, minute)) return refuse(kForm);
    // Once a second colon is consumed, two digits must follow.
    if (expect(':') && !digits(text, pos, 2, second)) return refuse(kForm);
    // This check is coarse: a day such as 30 February passes here and is caught below, where
    // mktime or timegm moves it into March.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return refuse("not a valid date and time");
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::string zone = text.substr(pos);
    // One space may stand before the zone, so both "06:00Z" and "06:00 UTC" are read.
    if (!zone.empty() && zone.front() == ' ') zone.erase(0, 1);
    std::int64_t result;
    if (zone.empty()) {
        // tm_isdst of -1 lets mktime choose summer or winter time for that date.
        tm.tm_isdst = -1;
        std::tm asked = tm;
        std::time_t t = std::mktime(&tm);
        // mktime normalizes the fields it is given. If a time falls in the hour skipped at a clock
        // change, it comes back shifted, the fields differ from the ones asked for, and the time
        // is refused.
        if (t == static_cast<std::time_t>(-1) || tm.tm_mday != asked.tm_mday || tm.tm_hour != asked.tm_hour ||
            tm.tm_min != asked.tm_min)
            return refuse("does not exist in local time (the clocks change then); give the zone");
        return static_cast<std::int64_t>(t);
    }
    std::tm utc = tm;
    // timegm reads the fields as UTC. An impossible day rolls into the next month, so tm_mday
    // changes and the date is refused.
    result = static_cast<std::int64_t>(timegm(&utc));
    if (utc.tm_mday != day) return refuse("not a valid date and time");
    if (zone == "Z" || zone == "UTC") return result;
    size_t zpos = 1;
    int zh = 0, zm = 0;
    // The zone is a sign and two hour digits, then two minute digits with an optional colon: +0100
    // and +01:00 pass, but +01 alone fails.
    if ((zone[0] != '+' && zone[0] != '-') || !digits(zone, zpos, 2, zh)) return refuse(kForm);
    if (zpos < zone.size() && zone[zpos] == ':') ++zpos;
    if (!digits(zone, zpos, 2, zm) || zpos != zone.size() || zh > 14 || zm > 59) return refuse(kForm);
    std::int64_t offset = (zh * 60 + zm) * 60;
    // A zone east of UTC is subtracted. Example: "2026-12-15T07:00+01:00" gives 07:00 read as UTC,
    // minus 3600 seconds, which is 06:00 UTC.
    return zone[0] == '+' ? result - offset : result + offset;
}

bool parse_status_arguments(const std::vector<std::string>& args, std::int64_t now, StatusDocument& doc,
                            std::vector<std::string>* problems) {
    // The document is reset, so fields from an earlier call never remain in it.
    doc = StatusDocument{};
    bool failed = false, have_maintenance = false, have_v2 = false;
    auto problem = [&](const std::string& p) {
        failed = true;
        if (problems) problems->push_back(p);
    };
    auto time_option = [&](const std::string& option, const std::string& value, std::optional<std::int64_t>& out) {
        std::string why;
        if (auto t = parse_status_time(value, now, &why))
            out = *t;
        else
            problem(option + ": " + why);
    };
    std::vector<std::string> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option.rfind("--", 0) != 0) {
            problem("unexpected \"" + option + "\" (options begin with --)");
            continue;
        }
        // A last option with no value ends the loop, because there is nothing left to pair with
        // it.
        if (i + 1 >= args.size()) {
            problem(option + " needs a value");
            break;
        }
        // The value is consumed even for a repeated option, so it is never read as an option
        // itself. The first occurrence is the one kept.
        const std::string& value = args[++i];
        if (std::find(seen.begin(), seen.end(), option) != seen.end()) {
            problem(option + " is given twice");
            continue;
        }
        seen.push_back(option);
        if (option == "--maintenance") {
            // A bad value also leaves have_maintenance false, so the closing "say --maintenance"
            // problem is reported as well.
            have_maintenance = value == "on" || value == "off";
            doc.maintenance = value == "on";
            if (!have_maintenance) problem("--maintenance takes on or off, not \"" + value + "\"");
        } else if (option == "--v2") {
            have_v2 = value == "open" || value == "closed";
            doc.v2_open = value == "open";
            if (!have_v2) problem("--v2 takes open or closed, not \"" + value + "\"");
        } else if (option == "--starts") {
            time_option(option, value, doc.starts_at);
        } else if (option == "--ends") {
            time_option(option, value, doc.ends_at);
        } else if (option == "--opens") {
            time_option(option, value, doc.opens_at);
        } else if (option == "--phase") {
            doc.phase = value;
        } else if (option == "--step") {
            // Only one or two nonzero digits are taken here; values from 5 to 99 pass and are
            // refused later by check_status.
            if (!all_digits(value) || value.size() > 2 || std::atoi(value.c_str()) == 0)
                problem("--step takes a step number from 1 to 4, not \"" + value + "\"");
            else
                doc.step = std::atoi(value.c_str());
        } else if (option == "--steps-done") {
            // Items are separated by commas; "-" or "0" marks a step not done. Example:
            // "now,-,2026-12-15 06:00Z" gives [now, 0, that time]. An item that cannot be read is
            // reported and is not added to the list.
            size_t start = 0;
            for (;;) {
                size_t comma = value.find(',', start);
                std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                std::optional<std::int64_t> t;
                if (item == "-" || item == "0")
                    t = 0;
                else
                    time_option(option, item, t);
                if (t) doc.steps_done_at.push_back(*t);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (doc.steps_done_at.size() > 4) problem("--steps-done: at most four steps (the launcher shows four)");
        } else if (option == "--reason") {
            doc.reason = value;
            if (value.empty()) problem("--reason is empty (the launcher shows no empty reason)");
        } else if (option.rfind("--reason-", 0) == 0) {
            // 9 is the length of "--reason-", so what remains is the language code.
            std::string code = option.substr(9);
            const auto& codes = status_language_codes();
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
                std::string list;
                for (const auto& c : codes) list += (list.empty() ? "" : " ") + c;
                problem(option + ": the launcher's languages are " + list);
            } else if (value.empty()) {
                problem(option + " is empty (the launcher falls back to --reason for an empty one)");
            } else {
                doc.reasons[code] = value;
            }
        } else if (option == "--changelog-version") {
            doc.changelog_version = value;
            if (value.empty()) problem("--changelog-version is empty");
        } else if (option == "--changelog-url") {
            doc.changelog_url = value;
        } else {
            problem("unknown option " + option);
        }
    }
    // Both switches are required, because status_json always writes both keys.
    if (!have_maintenance) problem("say --maintenance on or --maintenance off");
    if (!have_v2) problem("say --v2 open or --v2 closed (whether players may choose the V2 (Alpha) client)");
    return !failed;
}

bool check_status(const StatusDocument& d, std::vector<std::string>* problems) {
    bool ok = true;
    auto problem = [&](const std::string& p) {
        ok = false;
        if (problems) problems->push_back(p);
    };
    // Zero and negative times are refused, because the launcher treats 0 as "not given".
    if (d.starts_at && *d.starts_at <= 0) problem("--starts must lie after 1970");
    if (d.ends_at && *d.ends_at <= 0) problem("--ends must lie after 1970 (the launcher reads 0 as \"not announced\")");
    if (d.opens_at && *d.opens_at <= 0) problem("--opens must lie after 1970 (the launcher reads 0 as \"no opening\")");
    if (d.starts_at && d.ends_at && *d.ends_at <= *d.starts_at) problem("--ends is not after --starts");
    if (!d.phase.empty() && std::find(kPhases.begin(), kPhases.end(), d.phase) == kPhases.end())
        problem("--phase \"" + d.phase + "\" is none of draining, deploying, restarting, verifying, open");
    if (d.step != 0 && (d.step < 1 || d.step > 4)) problem("--step must be 1 to 4 (the launcher shows four steps)");
    if (d.step != 0 && !d.phase.empty()) problem("give --phase or --step, not both (the launcher ignores the step)");
    for (std::int64_t t : d.steps_done_at)
        if (t < 0) problem("--steps-done: a time before 1970");
    if (d.steps_done_at.size() > 4) problem("--steps-done: at most four steps");

    if (!d.maintenance) {
        // Without a maintenance the launcher shows only "ready" (or, with phase open, "back
        // online" and the version that went live): everything else would be ignored.
        const char* ignored = d.starts_at                               ? "--starts"
                              : d.ends_at                               ? "--ends"
                              : d.step                                  ? "--step"
                              : !d.steps_done_at.empty()                ? "--steps-done"
                              : !d.reason.empty() || !d.reasons.empty() ? "--reason"
                              : !d.changelog_url.empty()                ? "--changelog-url"
                                                                        : nullptr;
        if (ignored) problem(std::string(ignored) + " is ignored by the launcher while maintenance is off");
        if (!d.phase.empty() && d.phase != "open")
            problem("--phase " + d.phase + " is ignored by the launcher while maintenance is off (only open counts)");
        if (!d.changelog_version.empty() && d.phase != "open")
            problem("--changelog-version is shown while maintenance is off only with --phase open");
    }
    auto check_text = [&](const std::string& option, const std::string& text) {
        if (!valid_utf8(text)) problem(option + " is not UTF-8");
        if (has_control(text)) problem(option + " holds a control character (a line break or tab shows as a space)");
    };
    check_text("--reason", d.reason);
    for (const auto& [code, text] : d.reasons) {
        check_text("--reason-" + code, text);
        // The launcher finds a language's reason only before the first "}" after
        // "reason_i18n", wherever that brace stands.
        if (text.find('}') != std::string::npos)
            problem("--reason-" + code + " holds \"}\", which ends the per-language reasons for the launcher");
    }
    check_text("--changelog-version", d.changelog_version);
    check_text("--changelog-url", d.changelog_url);
    if (!d.changelog_url.empty() &&
        ((d.changelog_url.rfind("https://", 0) != 0 && d.changelog_url.rfind("http://", 0) != 0) ||
         d.changelog_url.find(' ') != std::string::npos))
        problem("--changelog-url must be an http(s) address without spaces");
    // The document is built to measure its size only when every other check has passed.
    if (ok && status_json(d).size() > kMaxDocumentBytes)
        problem("the document is larger than the launcher reads (65536 bytes)");
    return ok;
}

// Keys are written in a fixed order, from maintenance first to v2Alpha last; the optional fields
// are left out when empty or unset.
std::string status_json(const StatusDocument& d) {
    std::vector<std::string> members;
    members.push_back("\"maintenance\": " + std::string(d.maintenance ? "true" : "false"));
    if (d.starts_at) members.push_back("\"starts_at\": " + std::to_string(*d.starts_at));
    if (d.ends_at) members.push_back("\"ends_at\": " + std::to_string(*d.ends_at));
    if (d.opens_at) members.push_back("\"opens_at\": " + std::to_string(*d.opens_at));
    if (!d.phase.empty()) members.push_back("\"phase\": " + json_string(d.phase));
    if (d.step) members.push_back("\"step\": " + std::to_string(d.step));
    if (!d.steps_done_at.empty()) {
        std::string list;
        for (std::int64_t t : d.steps_done_at) list += (list.empty() ? "" : ", ") + std::to_string(t);
        members.push_back("\"steps_done_at\": [" + list + "]");
    }
    if (!d.reason.empty()) members.push_back("\"reason\": " + json_string(d.reason));
    if (!d.reasons.empty()) {
        std::string object;
        for (const auto& code : status_language_codes()) {
            auto it = d.reasons.find(code);
            if (it != d.reasons.end())
                object += (object.empty() ? "" : ",\n    ") + json_string(code) + ": " + json_string(it->second);
        }
        members.push_back("\"reason_i18n\": {\n    " + object + "\n  }");
    }
    if (!d.changelog_version.empty()) members.push_back("\"changelog_version\": " + json_string(d.changelog_version));
    if (!d.changelog_url.empty()) members.push_back("\"changelog_url\": " + json_string(d.changelog_url));
    members.push_back("\"v2Alpha\": " + std::string(d.v2_open ? "true" : "false"));
    std::string out = "{\n";
    // Each member goes on its own line with two spaces of indent, and every member but the last
    // ends with a comma.
    for (size_t i = 0; i < members.size(); ++i) out += "  " + members[i] + (i + 1 < members.size() ? ",\n" : "\n");
    return out + "}\n";
}

std::string status_summary(const StatusDocument& d, std::int64_t now) {
    std::string out;
    if (d.opens_at)
        out += "first opening: " + both_clocks(*d.opens_at) + (*d.opens_at <= now ? " (passed)" : "") + "\n";
    if (!d.maintenance) {
        out += "maintenance: off";
        if (d.phase == "open")
            out += d.changelog_version.empty() ? " (\"back online\")"
                                               : " (\"back online\", patch " + d.changelog_version + " is live)";
        out += "\n";
    } else {
        // Before the announced start, the summary says Play stays open. Without a start time, or
        // once it has passed, Play is locked.
        bool scheduled = d.starts_at && now < *d.starts_at;
        out += std::string("maintenance: on (") +
               (scheduled ? "announced; Play stays open until it starts" : "Play is locked") + ")\n";
        if (d.starts_at) out += "  starts " + both_clocks(*d.starts_at) + "\n";
        if (d.ends_at) out += "  ends   " + both_clocks(*d.ends_at) + "\n";
        if (!d.phase.empty()) out += "  phase " + d.phase + "\n";
        if (d.step) out += "  step " + std::to_string(d.step) + " of 4\n";
        if (!d.reason.empty()) out += "  reason: " + d.reason + "\n";
        // Lists the per-language reasons in the map's alphabetical order, not in the launcher's
        // order of languages.
        for (const auto& [code, text] : d.reasons) out += "  reason (" + code + "): " + text + "\n";
        if (!d.changelog_version.empty()) out += "  patch " + d.changelog_version + "\n";
    }
    out += std::string("V2 (Alpha): ") + (d.v2_open ? "open" : "closed") + "\n";
    return out;
}

}  // namespace kpublish
