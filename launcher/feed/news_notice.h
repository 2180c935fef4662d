// The local-time texts of the maintenance notice (clocks, the day phrase, the date) and the
// player's news-seen marker from settings.cfg.
#pragma once

#include "launcher/feed/news_model.h"

#include <cstdint>
#include <string>

namespace kpatch::feed {

// "%02d:%02d" local time; "--:--" when it cannot be converted.
std::wstring local_clock(std::int64_t t);
// "today", "tomorrow", "on <weekday>", or "on <weekday> <date>" a week or more ahead.
std::wstring day_phrase(std::int64_t t, std::int64_t now);
// The notice's texts for the status, in the current UI language.
NoticeTexts notice_texts(const ServerStatus& status, std::int64_t now);

// [login] news_seen, 0 when missing.
std::int32_t read_news_seen(const std::wstring& settings_path);

}  // namespace kpatch::feed
