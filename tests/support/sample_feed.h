// A small news and changelog feed in the launcher's document format, dated relative to
// today: the README's pictures and the demo's news server show the same cards.
#pragma once

#include <string>

namespace kest_test {

// "YYYY-MM-DD" of today minus days_ago, in local time.
std::string local_date(int days_ago);

// Three news items (one featured event); German and French have their own texts, other
// languages get English.
std::string sample_news_document(const std::string& lang);

// Three released versions and an upcoming one (2.5.0, dated today).
std::string sample_changelog_document();

}  // namespace kest_test
