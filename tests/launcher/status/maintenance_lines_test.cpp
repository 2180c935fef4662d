// What the gate shows, decided without threads: the five states and the lock, every line of
// the status markup, the clock, duration and day texts, and the memory that turns a lifted
// lock into "back online" or "now open". "now" and the time zone are arguments here: a
// made-up zone with a daylight-saving change (UTC+1, UTC+2 from the last Sunday of March
// 2026, 01:00 UTC) stands in for the system's.
#include "launcher/status/maintenance_lines.h"

#include "common/localization.h"
#include "launcher/status/status_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kpatch;

// Both test_zone and local compare against this one instant, so it is the only switch between the
// winter and summer offsets.
constexpr std::int64_t kDstStart = 1774746000;  // 2026-03-29 01:00 UTC: 02:00 CET becomes 03:00 CEST

// Hinnant's civil_from_days.
LocalTime civil(std::int64_t local_seconds) {
    // Floor division, so times before the epoch fall on the previous day: -1 gives days = (-1 -
    // 86399) / 86400 = -1 and secs = 86399, that is 23:59.
    std::int64_t days = local_seconds >= 0 ? local_seconds / 86400 : (local_seconds - 86399) / 86400;
    std::int64_t secs = local_seconds - days * 86400;
    // Days are counted in 400-year eras of 146097 days, with years starting in March so that
    // February and its leap day close each year.
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    // yoe is the year within the era, 0 to 399, after the leap-day corrections for 4, 100 and 400
    // years are taken out.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp is the month counted from March as 0. 153 days cover five months, which is what lets (5 *
    // doy + 2) / 153 find it.
    std::int64_t mp = (5 * doy + 2) / 153;
    LocalTime lt;
    lt.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    lt.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the following civil year in the March-based count, hence the
    // + 1 for months up to 2.
    lt.year = static_cast<int>(yoe + era * 400 + (lt.month <= 2));
    // secs is always 0 to 86399 here, so the hour stays within 0 to 23.
    lt.hour = static_cast<int>(secs / 3600);
    lt.minute = static_cast<int>(secs / 60 % 60);
    return lt;
}

// Adds one hour before kDstStart and two from it on, then splits the result into fields. It never
// fails. no_zone below always fails, so the callers' fallback texts can be checked.
bool test_zone(std::int64_t t, LocalTime& out) {
    out = civil(t + (t >= kDstStart ? 7200 : 3600));
    return true;
}
bool no_zone(std::int64_t, LocalTime&) { return false; }

// A Unix time from a local wall-clock time of the test zone (before or after the change).
std::int64_t local(int y, int mo, int d, int h, int mi) {
    // Wall-clock seconds counted as if the zone were UTC.
    std::int64_t wall = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60;
    // The winter offset is tried first; if that lands at or after the change, the summer offset is
    // used. Example: 29 March 03:30 gives 02:30 UTC, which is past 01:00 UTC, so the result is
    // 01:30 UTC. 01:30 stays at 00:30 UTC. The two are 3600 s apart, as asserted further down.
    std::int64_t t = wall - 3600;
    return t >= kDstStart ? wall - 7200 : t;
}

// One-character strings for each style and step mark, so expected lines are built by
// concatenation. The first character of each line names its style.
const std::wstring E1 = std::wstring(1, kStyleHeadline), E2 = std::wstring(1, kStyleSecondary),
                   E3 = std::wstring(1, kStyleSchedule), E4 = std::wstring(1, kStyleTitle),
                   E5 = std::wstring(1, kStyleMuted), DONE = std::wstring(1, kStepDone),
                   NOW = std::wstring(1, kStepCurrent), LATER = std::wstring(1, kStepToCome);
const std::wstring kReady = L"Update complete. Ready to play!";

// Splits on '\n' only. It starts with one empty line, so empty text gives one empty element and a
// trailing newline gives a trailing empty line.
std::vector<std::wstring> lines_of(const std::wstring& text) {
    std::vector<std::wstring> out(1);
    for (wchar_t c : text) {
        if (c == L'\n')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

class MaintenanceLines : public ::testing::Test {
protected:
    // Each test starts and ends on row 0, whose texts the expectations are written in, so a test
    // that switches to German leaks into no other.
    void SetUp() override { set_current_language_row(0); }
    void TearDown() override { set_current_language_row(0); }
    // Defaults to a known status with no warning and always uses test_zone. It passes the
    // fixture's memory, so each call sees what earlier calls in the same test left there.
    GateView rebuild(const ServerStatus& s, std::int64_t now, bool known = true, const std::wstring& warning = L"") {
        return rebuild_view(memory, kReady, warning, s, known, now, &test_zone);
    }
    // Carries what one rebuild learned into the next one; "lifted", the remembered version and
    // "now open" depend on it.
    GateMemory memory;
};

// An ends_at of 0 stands for "no end announced", as the state table below treats it.
ServerStatus maintenance(std::int64_t starts, std::int64_t ends) {
    ServerStatus s;
    s.maintenance = true;
    s.starts_at = starts;
    s.ends_at = ends;
    return s;
}

TEST(MaintenanceState, FollowsTheTableInItsOrder) {
    const std::int64_t now = 1'800'000'000;
    struct Case {
        const char* what;
        ServerStatus s;
        bool known;
        MaintenanceState state;
    } cases[] = {
        {"nothing known", maintenance(now - 10, now + 10), false, MaintenanceNone},
        {"no maintenance", ServerStatus{}, true, MaintenanceNone},
        {"starts later", maintenance(now + 1, now + 100), true, MaintenanceScheduled},
        {"started", maintenance(now, now + 100), true, MaintenanceActive},
        {"no end announced", maintenance(now - 99999, 0), true, MaintenanceActive},
        {"ended an hour ago exactly", maintenance(now - 9000, now - 3600), true, MaintenanceActive},
        {"ended over an hour ago", maintenance(now - 9000, now - 3601), true, MaintenanceOverrun},
        {"huge end time", maintenance(now - 1, INT64_MAX), true, MaintenanceActive},
    };
    // A maintenance that ended exactly 3600 s ago is still Active, and one 3601 s ago is Overrun,
    // so the grace hour includes its last second. An end of INT64_MAX must not overflow that
    // comparison.
    for (const auto& c : cases) EXPECT_EQ(maintenance_state(c.s, c.known, now), c.state) << c.what;

    ServerStatus opening = maintenance(now - 10, now + 10);
    opening.opens_at = now + 1;
    // An opening still ahead (opens_at > now) outranks the maintenance flag. At opens_at == now
    // the flag decides again.
    EXPECT_EQ(maintenance_state(opening, true, now), MaintenanceBeforeOpening) << "before the opening wins";
    EXPECT_EQ(maintenance_state(opening, false, now), MaintenanceNone) << "but only for a known status";
    opening.opens_at = now;
    EXPECT_EQ(maintenance_state(opening, true, now), MaintenanceActive);

    // Only Active and BeforeOpening lock play; a Scheduled or overrun maintenance leaves the
    // button free.
    for (auto state :
         {MaintenanceNone, MaintenanceScheduled, MaintenanceActive, MaintenanceOverrun, MaintenanceBeforeOpening})
        EXPECT_EQ(state_locks_play(state), state == MaintenanceActive || state == MaintenanceBeforeOpening);
}

TEST(MaintenanceTime, DurationTexts) {
    set_current_language_row(0);
    struct Case {
        std::int64_t seconds;
        const wchar_t* text;
    } cases[] = {{-5, L"1 min"},    {0, L"1 min"},  {59, L"1 min"},       {60, L"1 min"},
                 {3599, L"59 min"}, {3600, L"1 h"}, {3660, L"1 h 1 min"}, {5400, L"1 h 30 min"},
                 {7200, L"2 h"},    {7259, L"2 h"}, {360000, L"100 h"}};
    // Seconds are dropped and minutes floored (3599 gives "59 min"). Anything below a minute,
    // negatives included, shows as "1 min". A zero minute part is left out, so 7259 gives "2 h".
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

TEST(MaintenanceTime, ClockAndDayTexts) {
    set_current_language_row(0);
    const std::int64_t now = local(2026, 3, 20, 8, 0);  // a Friday
    EXPECT_EQ(clock_text(local(2026, 3, 20, 7, 5), &test_zone), L"07:05");
    EXPECT_EQ(clock_text(local(2026, 3, 20, 23, 59), &test_zone), L"23:59");
    // A conversion that fails and an empty function both give the same placeholder clock.
    EXPECT_EQ(clock_text(now, &no_zone), L"--:--");
    EXPECT_EQ(clock_text(now, LocalTimeFn{}), L"--:--");

    struct Case {
        std::int64_t t;
        const wchar_t* text;
    } cases[] = {
        {local(2026, 3, 19, 9, 0), L"today"},  // past days too
        {local(2026, 3, 20, 23, 59), L"today"},
        {local(2026, 3, 21, 0, 0), L"tomorrow"},
        {local(2026, 3, 22, 12, 0), L"on Sunday"},
        {local(2026, 3, 26, 23, 0), L"on Thursday"},
        {local(2026, 3, 27, 0, 1), L"on Friday 3/27/2026"},
        {local(2026, 3, 29, 10, 0), L"on Sunday 3/29/2026"},  // nine days ahead, over the change
        {local(2027, 1, 3, 10, 0), L"on Sunday 1/3/2027"},
    };
    // Days are compared by calendar date. The same day or any earlier one gives "today", the next
    // day "tomorrow", up to six days ahead the weekday, and from seven days on the weekday plus
    // the date: 26 March is six days after the 20th, 27 March is seven.
    for (const auto& c : cases) EXPECT_EQ(day_text(c.t, now, &test_zone), c.text) << c.t;
    // Without a zone no date can be compared, so every time reads as "today".
    EXPECT_EQ(day_text(now + 10 * 86400, now, &no_zone), L"today");

    // Late on the night before the change: the next calendar day is "tomorrow" although
    // the change takes an hour out of it.
    const std::int64_t late = local(2026, 3, 28, 23, 30);
    EXPECT_EQ(day_text(local(2026, 3, 29, 0, 10), late, &test_zone), L"tomorrow");
    EXPECT_EQ(day_text(local(2026, 3, 29, 23, 50), late, &test_zone), L"tomorrow");
    // From 23:30 on the 28th to 00:10 on the 30th is only 23 h 40 min of real time because of the
    // lost hour. It is still "on Monday", which shows the count uses dates, not elapsed seconds.
    EXPECT_EQ(day_text(local(2026, 3, 30, 0, 10), late, &test_zone), L"on Monday");

    // Every occurrence of each placeholder, in the language's order.
    set_current_language_row(*find_language_row(L"de"));
    // The German pattern puts the placeholders in its own order, day before month, so each is
    // substituted by name and not by position.
    EXPECT_EQ(day_text(local(2026, 3, 29, 10, 0), now, &test_zone), L"am Sonntag 29.3.2026");
    set_current_language_row(0);
}

TEST(MaintenanceTime, TheRealConversionHandlesTheRangeEnds) {
    LocalTime lt;
    // 1,800,000,000 falls in mid-January 2027 UTC, far enough from a year boundary that every real
    // zone gives 2027. The two checks pin the year from both sides.
    EXPECT_TRUE(system_local_time(1'800'000'000, lt));
    EXPECT_GE(lt.year, 2027);
    EXPECT_LE(lt.year, 2027);
    EXPECT_FALSE(system_local_time(INT64_MAX, lt));
    EXPECT_FALSE(system_local_time(INT64_MIN, lt));
    EXPECT_EQ(clock_text(INT64_MAX, &system_local_time), L"--:--");
    // weekday_of counts Sunday as 0.
    for (int d : {0, 1, 2, 3, 4, 5, 6}) EXPECT_EQ(weekday_of(2026, 3, 22 + d), d) << "2026-03-22 is a Sunday";
    EXPECT_EQ(weekday_of(1969, 12, 31), 3);
    EXPECT_EQ(weekday_of(1601, 1, 1), 1);
}

TEST_F(MaintenanceLines, NoStatusShowsTheWarningOrTheReadyText) {
    GateView v = rebuild(maintenance(0, 0), 1'800'000'000, false);
    EXPECT_EQ(v.state, MaintenanceNone);
    EXPECT_FALSE(v.lock);
    EXPECT_EQ(v.text, E1 + kReady);
    // With no status, the warning takes the headline's place and nothing else is shown.
    v = rebuild(maintenance(0, 0), 1'800'000'000, false, L"DirectX 11 missing");
    EXPECT_EQ(v.text, E1 + L"DirectX 11 missing");
}

TEST_F(MaintenanceLines, ScheduledLaterTodayAndSoon) {
    const std::int64_t now = local(2026, 3, 20, 8, 0);
    GateView v = rebuild(maintenance(local(2026, 3, 20, 11, 0), local(2026, 3, 20, 13, 0)), now);
    EXPECT_EQ(v.state, MaintenanceScheduled);
    EXPECT_FALSE(v.lock);
    EXPECT_EQ(lines_of(v.text), (std::vector<std::wstring>{E1 + kReady, E3 + L"Maintenance today",
                                                           E2 + L"11:00 \u2013 13:00 \u00B7 about 2 h"}));

    // Thirty minutes ahead, the line turns into a clock plus countdown, and logins close one
    // minute before the start.
    v = rebuild(maintenance(now + 1800, now + 9000), now);
    EXPECT_EQ(lines_of(v.text), (std::vector<std::wstring>{E1 + kReady, E3 + L"Maintenance at 08:30 (in 30 min)",
                                                           E2 + L"Logins close at 08:29."}));

    // No end announced: the window is the start clock alone. A warning replaces the headline.
    v = rebuild(maintenance(local(2026, 3, 21, 9, 15), 0), now, true, L"Warn");
    EXPECT_EQ(lines_of(v.text), (std::vector<std::wstring>{E1 + L"Warn", E3 + L"Maintenance tomorrow", E2 + L"09:15"}));
}

TEST_F(MaintenanceLines, AScheduleOverTheDaylightSavingChange) {
    // 01:30 CET to 03:30 CEST is one hour of real time.
    const std::int64_t starts = local(2026, 3, 29, 1, 30), ends = local(2026, 3, 29, 3, 30);
    ASSERT_EQ(ends - starts, 3600);
    // A window across the change shows each clock in its own offset, while the duration is real
    // time: one hour.
    GateView v = rebuild(maintenance(starts, ends), local(2026, 3, 28, 13, 0));
    EXPECT_EQ(lines_of(v.text), (std::vector<std::wstring>{E1 + kReady, E3 + L"Maintenance tomorrow",
                                                           E2 + L"01:30 \u2013 03:30 \u00B7 about 1 h"}));
    // Forty minutes before, on the night of the change.
    v = rebuild(maintenance(starts, ends), starts - 2400);
    EXPECT_EQ(lines_of(v.text)[1], E3 + L"Maintenance at 01:30 (in 40 min)");
    // Running: the end in summer time, the wait in real time.
    v = rebuild(maintenance(starts, ends), starts + 600);
    // The end is shown in summer time; the wait is ends_at - now, 3600 - 600 s, so 50 min.
    EXPECT_EQ(lines_of(v.text)[1], E1 + L"Back at about 03:30 (in 50 min).");
}

TEST_F(MaintenanceLines, ActiveWithStepsMarksDoneCurrentAndComing) {
    const std::int64_t now = local(2026, 3, 20, 8, 0);
    ServerStatus s = maintenance(now - 3600, now + 2700);
    s.phase = L"verifying";
    s.steps_done_at = {local(2026, 3, 20, 7, 5), 0, local(2026, 3, 20, 7, 40), 0};
    s.reason = L"not shown with steps";
    // Steps before the current one are marked done and show their time only when it is non-zero.
    // The current step shows none, even though its own entry holds 07:40. The reason is left out
    // while steps are shown.
    GateView v = rebuild(s, now);
    EXPECT_EQ(v.state, MaintenanceActive);
    EXPECT_TRUE(v.lock);
    EXPECT_EQ(lines_of(v.text), (std::vector<std::wstring>{
                                    E4 + L"Server maintenance" + E5 + L" \u00B7 Step 3 of 4",
                                    E1 + L"Back at about 08:45 (in 45 min).",
                                    DONE + L"Players saved" + E5 + L"07:05",
                                    DONE + L"Updating the server",
                                    NOW + L"Final checks",
                                    LATER + L"Opening the gates",
                                }));

    struct Case {
        const wchar_t* phase;
        int step;
        int expected;
    } cases[] = {{L"draining", 0, 1}, {L"deploying", 0, 2}, {L"restarting", 0, 2}, {L"verifying", 9, 3},
                 {L"open", 0, 4},     {L"", 4, 4},          {L"", 5, 0},           {L"Copying data", 2, 0}};
    // A known phase name sets the step whatever step says. An empty phase falls back to step,
    // where 4 is kept and 5 gives 0. An unknown phase gives 0 even when a step is given.
    for (const auto& c : cases) {
        s.phase = c.phase;
        s.step = c.step;
        EXPECT_EQ(current_step(s), c.expected) << c.phase << c.step;
    }
}

TEST_F(MaintenanceLines, ActiveWithoutStepsPastItsEndAndOverrun) {
    const std::int64_t now = local(2026, 3, 20, 8, 0);
    ServerStatus s = maintenance(now - 7200, now - 600);
    s.reason = L"Database upgrade";
    // Ten minutes past its end, inside the grace hour, it is still locked; with no time left to
    // show, the line reads "Back shortly."
    GateView v = rebuild(s, now);
    EXPECT_TRUE(v.lock);
    EXPECT_EQ(lines_of(v.text),
              (std::vector<std::wstring>{E4 + L"Server maintenance", E1 + L"Back shortly.",
                                         E2 + L"Play unlocks automatically.", E5 + L"Reason: Database upgrade"}));

    s.ends_at = now - 3700;
    s.phase = L"verifying";  // no steps without the lock
    // Ended more than an hour ago: overrun, unlocked, and only the title and reason remain. The
    // phase is ignored because steps need the lock.
    v = rebuild(s, now);
    EXPECT_EQ(v.state, MaintenanceOverrun);
    EXPECT_FALSE(v.lock);
    EXPECT_EQ(lines_of(v.text),
              (std::vector<std::wstring>{E4 + L"Server maintenance", E5 + L"Reason: Database upgrade"}));
}

TEST_F(MaintenanceLines, BackOnlineAnnouncesTheVersionSeenDuringTheMaintenance) {
    const std::int64_t now = local(2026, 3, 20, 8, 0);
    ServerStatus s = maintenance(now - 600, now + 600);
    s.changelog_version = "2.4.1";
    GateView v = rebuild(s, now);
    EXPECT_TRUE(v.lock);
    EXPECT_FALSE(v.lifted);

    ServerStatus open;  // the server is back and no longer names the version
    // The version comes from the status seen while locked, because the new status no longer names
    // it. lifted and attention are true only on the first rebuild after the lock goes.
    v = rebuild(open, now + 60);
    EXPECT_EQ(v.state, MaintenanceNone);
    EXPECT_TRUE(v.lifted);
    EXPECT_TRUE(v.attention);
    EXPECT_EQ(lines_of(v.text), (std::vector<std::wstring>{E1 + L"The server is back online. Ready to play!",
                                                           E2 + L"Patch 2.4.1 is live."}));
    v = rebuild(open, now + 120);
    EXPECT_FALSE(v.lifted) << "a lock lifts once";
    EXPECT_FALSE(v.attention);
    EXPECT_EQ(lines_of(v.text)[0], E1 + L"The server is back online. Ready to play!");

    // Without a version, and with phase "open" but no maintenance behind it.
    GateMemory fresh;
    ServerStatus phase_open;
    phase_open.phase = L"open";
    phase_open.changelog_version = "3.0";
    // Fresh memory: phase "open" alone gives the back-online text with this status's own version,
    // but no attention, since no lock came before it.
    v = rebuild_view(fresh, kReady, L"", phase_open, true, now, &test_zone);
    EXPECT_EQ(lines_of(v.text), (std::vector<std::wstring>{E1 + L"The server is back online. Ready to play!",
                                                           E2 + L"Patch 3.0 is live."}));
    EXPECT_FALSE(v.attention);
}

TEST_F(MaintenanceLines, ALostStatusLiftsTheLockWithoutAnnouncingAnything) {
    const std::int64_t now = local(2026, 3, 20, 8, 0);
    ServerStatus s = maintenance(now - 600, now + 600);
    EXPECT_TRUE(rebuild(s, now).lock);
    // Losing the status while locked lifts the lock without any announcement, and the plain ready
    // text returns.
    GateView v = rebuild(s, now + 60, false);
    EXPECT_TRUE(v.lifted);
    EXPECT_FALSE(v.attention);
    EXPECT_EQ(v.text, E1 + kReady);
}

TEST_F(MaintenanceLines, BeforeTheFirstOpeningAndAfterIt) {
    const std::int64_t now = local(2026, 3, 20, 8, 0);
    ServerStatus s;
    s.opens_at = local(2026, 3, 29, 18, 0);  // nine days ahead
    GateView v = rebuild(s, now);
    EXPECT_EQ(v.state, MaintenanceBeforeOpening);
    EXPECT_TRUE(v.lock);
    EXPECT_EQ(lines_of(v.text),
              (std::vector<std::wstring>{E1 + L"Kest opens on Sunday 3/29/2026 at 18:00.",
                                         E5 + L"Your game is ready to play from the very first minute."}));

    s.opens_at = now + 20;
    v = rebuild(s, now);
    // opens_at is 08:00:20, and the clock text drops the seconds.
    EXPECT_EQ(lines_of(v.text)[0], E1 + L"Kest opens today at 08:00.");
    v = rebuild(s, now + 21);
    EXPECT_EQ(v.state, MaintenanceNone);
    EXPECT_TRUE(v.lifted);
    EXPECT_TRUE(v.attention);
    EXPECT_EQ(v.text, E1 + L"Kest is now open. Ready to play!");
    // The status stops counting afterwards: the opening time still says it has passed.
    v = rebuild(s, now + 90, false);
    // The memory keeps "now open" even after the status is lost.
    EXPECT_EQ(v.text, E1 + L"Kest is now open. Ready to play!");
}

TEST_F(MaintenanceLines, TheClockGoingBack) {
    const std::int64_t now = local(2026, 3, 20, 8, 0);
    // Opened, then the clock is set back before the opening: locked again, no announcement.
    ServerStatus s;
    s.opens_at = now + 20;
    rebuild(s, now);
    ASSERT_EQ(rebuild(s, now + 21).text, E1 + L"Kest is now open. Ready to play!");
    // Moving the clock back before the opening locks again and clears just_opened, so no
    // announcement shows a second time.
    GateView v = rebuild(s, now - 3600);
    EXPECT_EQ(v.state, MaintenanceBeforeOpening);
    EXPECT_TRUE(v.lock);
    EXPECT_EQ(lines_of(v.text)[0], E1 + L"Kest opens today at 08:00.");
    EXPECT_FALSE(memory.just_opened);

    // During a maintenance, back to before its start: scheduled, and the countdown is real.
    GateMemory m2;
    ServerStatus mt = maintenance(now, now + 3600);
    EXPECT_TRUE(rebuild_view(m2, kReady, L"", mt, true, now + 60, &test_zone).lock);
    v = rebuild_view(m2, kReady, L"", mt, true, now - 600, &test_zone);
    EXPECT_EQ(v.state, MaintenanceScheduled);
    EXPECT_EQ(lines_of(v.text)[1], E3 + L"Maintenance at 08:00 (in 10 min)");

    // The poll thread's sleep: a clock far behind an opening never stretches it.
    EXPECT_EQ(next_poll_delay(60, 15, true, s, true, now - 86400).seconds, 75);
    EXPECT_FALSE(next_poll_delay(60, 15, true, s, true, now - 86400).opening_wake);
}

TEST(MaintenancePollDelay, WakesOneSecondAfterAFirstOpening) {
    ServerStatus s;
    s.opens_at = 1000;
    struct Case {
        bool started, known;
        std::int64_t now;
        int extra;
        std::int64_t seconds;
        bool opening;
    } cases[] = {
        {true, true, 980, 0, 21, true},                                     // 20 s ahead: 21 s later
        {true, true, 980, 15, 21, true},  {true, true, 940, 0, 60, false},  // 61 is not less than 60
        {true, true, 941, 0, 60, false},  {true, true, 942, 0, 59, true},
        {false, true, 980, 0, 60, false},  // not started
        {true, false, 980, 7, 67, false},  // not known
        {true, true, 1000, 3, 63, false},  // the opening has come
    };
    for (const auto& c : cases) {
        // With the poll started, the status known and an opening d seconds ahead, the sleep is d +
        // 1 when that is below the base, and the extra is ignored. Otherwise it is base plus
        // extra. At 942: 58 + 1 = 59 < 60 gives 59 with a wake. At 941, 60 is not below 60, so it
        // is 60.
        PollDelay d = next_poll_delay(60, c.extra, c.started, s, c.known, c.now);
        EXPECT_EQ(d.seconds, c.seconds) << c.now;
        EXPECT_EQ(d.opening_wake, c.opening) << c.now;
    }
    s.opens_at = INT64_MAX;
    // An opening at INT64_MAX must not overflow d + 1, and it falls back to the base delay.
    EXPECT_EQ(next_poll_delay(60, 0, true, s, true, 0).seconds, 60);
}

TEST_F(MaintenanceLines, ServerTextNeverRestylesTheStatus) {
    const std::int64_t now = local(2026, 3, 20, 8, 0);
    const std::wstring marks = L"\uE001\uE002\uE003\uE004\uE005\uE011\uE012\uE013";
    ServerStatus s = maintenance(now - 600, now - 60);
    // Private-use marks are removed from server text, and '\n' and '\r' each become a space, hence
    // "Disk swap " with a trailing space.
    s.reason = L"Disk" + marks + L"\nswap\r";
    s.changelog_version = "9.9\xEE\x80\x84\xEE\x80\x91";  // U+E004, U+E011 in UTF-8
    GateView v = rebuild(s, now);
    auto lines = lines_of(v.text);
    // It ended 60 s ago, so it is still Active without steps: title, "Back shortly.", the unlock
    // line and the reason.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], E5 + L"Reason: Disk swap ");
    v = rebuild(ServerStatus{}, now + 60);
    EXPECT_EQ(lines_of(v.text)[1], E2 + L"Patch 9.9 is live.");

    // A phase carrying marks is not a phase name, and the record the window gets is clean.
    s.phase = L"verif" + marks + L"ying";
    // Cleans the record in place: marks are dropped from reason, phase and version, which makes
    // the phase a known name again.
    make_status_plain(s);
    EXPECT_EQ(s.reason, L"Disk swap ");
    EXPECT_EQ(s.phase, L"verifying");
    EXPECT_EQ(s.changelog_version, "9.9");
    // The code points next to the marks used here, and the middle dot used as a separator, are not
    // treated as markup.
    for (wchar_t c : L"ok\u00B7\uE000\uE006\uE010\uE014") EXPECT_EQ(is_markup_char(c), false) << int(c);
    // Log text loses every mark, and lines are joined with " | ".
    EXPECT_EQ(markup_for_log(E1 + L"a\n" + DONE + L"b" + E5 + L"c"), L"a | bc");
}

}  // namespace
