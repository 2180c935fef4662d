/*
 * Builds the launcher-format news and changelog JSON by plain string concatenation. Every date is
 * computed from the current clock through local_date, so the cards always look recent. The news
 * document picks one of three fixed text sets by language code. Both documents hard-code their
 * item ids, versions and localhost links.
 */
#include "tests/support/sample_feed.h"

#include <cstdio>
#include <ctime>

namespace kest_test {

std::string local_date(int days_ago) {
    // Whole days are subtracted from now in 86,400-second steps before converting to local time; a
    // negative days_ago gives a day in the future.
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400;
    std::tm tm{};
    localtime_s(&tm, &t);
    char buf[16];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the ten characters and the
    // terminator fit in buf.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string sample_news_document(const std::string& lang) {
    struct Texts {
        const char *festival, *festival_summary, *halls, *halls_summary, *servers, *servers_summary;
    };
    static const Texts kEnglish{"Dragon Festival this weekend",
                                "Double loot in every dungeon from Friday to Sunday, and the sky dragons return to "
                                "the northern peaks.",
                                "Patch 2.4: guild halls",
                                "Guilds can now build and decorate a hall of their own.",
                                "New servers in Europe",
                                "Shorter round trips for players in the west."};
    static const Texts kGerman{
        "Drachenfest am Wochenende", "Doppelte Beute in allen Verliesen von Freitag bis Sonntag.",
        "Patch 2.4: Gildenhallen",   "Gilden können jetzt eine eigene Halle bauen.",
        "Neue Server in Europa",     "Kürzere Wege für alle Spieler."};
    static const Texts kFrench{
        "Fête des dragons ce week-end", "Butin doublé dans tous les donjons du vendredi au dimanche.",
        "Patch 2.4 : halls de guilde",  "Les guildes peuvent bâtir et décorer leur propre hall.",
        "Nouveaux serveurs en Europe",  "Des trajets plus courts pour les joueurs de l'ouest."};
    // Only the exact codes "de" and "fr" pick a translation, so "de-DE" or an empty code falls
    // back to English.
    const Texts& t = lang == "de" ? kGerman : lang == "fr" ? kFrench : kEnglish;
    // Item 42 is the featured event dated today, 41 is an update from two days ago, and 40 has
    // neither a category nor a url. The texts are inserted unescaped, so they must not contain
    // quotes or backslashes.
    return std::string(R"({"items": [)") + R"({"id": 42, "category": "event", "featured": true, "date": ")" +
           local_date(0) + R"(", "url": "https://localhost/news/42", "title": ")" + t.festival + R"(", "summary": ")" +
           t.festival_summary + R"("},{"id": 41, "category": "update", "date": ")" + local_date(2) +
           R"(", "url": "https://localhost/news/41", "title": ")" + t.halls + R"(", "summary": ")" + t.halls_summary +
           R"("},{"id": 40, "date": ")" + local_date(6) + R"(", "title": ")" + t.servers + R"(", "summary": ")" +
           t.servers_summary + R"("}]})";
}

std::string sample_changelog_document() {
    // 2.5.0 comes last but carries today's date, after 2.4.1 from yesterday; 2.3.9 has no url.
    return std::string(R"({"items": [)") + R"({"version": "2.4.1", "date": ")" + local_date(1) +
           R"(", "url": "https://localhost/patch/2.4.1", "entries": ["Fixed a crash when leaving a guild hall", "Lanterns light up at dusk", "Faster loading of the northern peaks"]},)" +
           R"({"version": "2.4.0", "date": ")" + local_date(2) +
           R"(", "url": "https://localhost/patch/2.4.0", "entries": ["Guild halls", "Hall decorations and trophies"]},)" +
           R"({"version": "2.3.9", "date": ")" + local_date(9) +
           R"(", "entries": ["Balance changes for archers", "Quest log search"]},)" +
           R"({"version": "2.5.0", "date": ")" + local_date(0) +
           R"(", "entries": ["Sky dragons", "Mounted combat"]}]})";
}

}  // namespace kest_test
