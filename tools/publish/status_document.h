// status.json, the server status document beside the update index: what the operator asks
// for on the command line, checked against what the launcher reads, written as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kpublish {

struct StatusDocument {
    bool maintenance = false;
    bool v2_open = false;
    std::optional<std::int64_t> starts_at, ends_at, opens_at;  // Unix seconds
    std::string phase;                                         // empty: not written
    int step = 0;                                              // 0: not written
    std::vector<std::int64_t> steps_done_at;                   // up to 4; 0 for a step not done
    std::string reason;                                        // UTF-8
    std::map<std::string, std::string> reasons;                // language code -> UTF-8 text
    std::string changelog_version, changelog_url;
};

// The launcher's sixteen language codes, for the per-language reasons.
const std::vector<std::string>& status_language_codes();

// A time as an operator writes it: "2026-12-15 06:00Z" or "...T06:00:00+01:00" (the zone
// given), "2026-12-15 07:00" (local time, from TZ), "now", or plain Unix seconds.
std::optional<std::int64_t> parse_status_time(const std::string& text, std::int64_t now, std::string* why);

// Reads the status command's options (everything after the output file) into doc, and
// returns false when any was wrong. Every problem is reported, not just the first; what could
// be read is in doc, for check_status to look at too. now is used for "now".
bool parse_status_arguments(const std::vector<std::string>& args, std::int64_t now, StatusDocument& doc,
                            std::vector<std::string>* problems);

// Refuses what the launcher would misread or ignore. Every problem is reported.
bool check_status(const StatusDocument& doc, std::vector<std::string>* problems);

// The JSON text, one key per line; only given fields are written, and every key once, so the
// launcher's key scanner finds each where it expects it.
std::string status_json(const StatusDocument& doc);

// A few lines saying what players will see, with times in UTC and local time.
std::string status_summary(const StatusDocument& doc, std::int64_t now);

}  // namespace kpublish
