// The local-time texts of the maintenance notice (clocks, the day phrase, the date) and the
// player's news-seen marker from settings.cfg. Times go through the same conversion as the
// status line's (time_text.h), so the notice and the countdown never disagree.
#pragma once

#include "launcher/feed/news_model.h"
#include "launcher/status/time_text.h"

#include <cstdint>
#include <string>

namespace kpatch::feed {

// The notice's texts for the status, in the current UI language, with `local` converting
// Unix seconds to local time (the window passes system_local_time).
NoticeTexts notice_texts(const ServerStatus& status, std::int64_t now, const LocalTimeFn& local);

// [login] news_seen, 0 when missing.
std::int32_t read_news_seen(const std::wstring& settings_path);

}  // namespace kpatch::feed
