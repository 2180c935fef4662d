/*
 * Decides, for one status and one moment, the gate's state, whether Play is locked and the lines
 * of the status text, and works out when the poll thread should next wake. rebuild_view calls
 * maintenance_state and state_locks_play, then builds the lines for the state in markup through
 * styled. It also updates the GateMemory passed in, which carries across rebuilds the previous
 * lock and whether a lift means back online or now open. The poll thread calls next_poll_delay
 * separately, to shorten a sleep so that it ends one second after a first opening.
 */
#include "launcher/status/maintenance_lines.h"

#include "common/localization.h"
#include "common/text_format.h"
#include "common/utf8.h"
#include "launcher/status/status_markup.h"

#include <vector>

namespace kpatch {
namespace {

// A maintenance stays active for this long past ends_at. Once ends_at is more than an hour behind
// now, the state is overrun and Play unlocks.
constexpr std::int64_t kOverrunGraceSeconds = 3600;
// A start further ahead than this shows its day and window. A nearer start shows a clock time with
// a countdown.
constexpr std::int64_t kFarAheadSeconds = 3600;
// The time shown for logins closing is this many seconds before starts_at.
constexpr std::int64_t kLoginsCloseEarlySeconds = 60;
constexpr int kStepCount = 4;
// The maintenance steps' names, step 1 first.
constexpr Text kStepTexts[kStepCount] = {Text::MaintenancePlayersSaved, Text::MaintenanceUpdatingServer,
                                         Text::MaintenanceFinalChecks, Text::MaintenanceOpeningGates};

std::wstring styled(int style, const std::wstring& text) { return style_mark(style) + text; }

void replace_all(std::wstring& text, std::wstring_view what, const std::wstring& with) {
    // The search resumes after the inserted text, so a replacement that contains what is not
    // replaced again.
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::wstring join_lines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += L'\n';
        text += lines[i];
    }
    return text;
}

}  // namespace

MaintenanceState maintenance_state(const ServerStatus& s, bool have_status, std::int64_t now) {
    // A future opening outranks any maintenance flag. An opens_at of 0 never matches for a now at
    // or after the epoch.
    if (have_status && now < s.opens_at) return MaintenanceBeforeOpening;
    if (!have_status || !s.maintenance) return MaintenanceNone;
    if (now < s.starts_at) return MaintenanceScheduled;
    // An ends_at of 0 means no end was given, and such a maintenance never overruns. Example: with
    // now 10000 and ends_at 6000, 6000 < 6400, so the state is overrun; with ends_at 7000 it stays
    // active.
    if (s.ends_at > 0 && s.ends_at < saturating_sub(now, kOverrunGraceSeconds)) return MaintenanceOverrun;
    return MaintenanceActive;
}

bool state_locks_play(MaintenanceState state) {
    // Scheduled and overrun leave Play open. Only a running maintenance and a game not yet open
    // hold it.
    return state == MaintenanceActive || state == MaintenanceBeforeOpening;
}

const wchar_t* state_name(MaintenanceState state) {
    switch (state) {
        case MaintenanceNone: return L"none";
        case MaintenanceScheduled: return L"scheduled";
        case MaintenanceActive: return L"active";
        case MaintenanceOverrun: return L"overrun";
        case MaintenanceBeforeOpening: return L"before_opening";
    }
    return L"?";
}

int current_step(const ServerStatus& s) {
    // A named phase wins over the numeric step. An unknown phase gives 0 even when step is set.
    if (s.phase == L"draining") return 1;
    if (s.phase == L"deploying" || s.phase == L"restarting") return 2;
    if (s.phase == L"verifying") return 3;
    if (s.phase == L"open") return 4;
    if (s.phase.empty() && s.step >= 1 && s.step <= kStepCount) return s.step;
    return 0;
}

GateView rebuild_view(GateMemory& memory, const std::wstring& ready_text, const std::wstring& warning_text,
                      const ServerStatus& s, bool have_status, std::int64_t now, const LocalTimeFn& local) {
    GateView view;
    view.state = maintenance_state(s, have_status, now);
    view.lock = state_locks_play(view.state);
    // Any locked state ends an earlier now-open note, so that note shows only until the next lock.
    if (view.state == MaintenanceActive || view.state == MaintenanceBeforeOpening) memory.just_opened = false;
    const bool in_maintenance =
        view.state == MaintenanceScheduled || view.state == MaintenanceActive || view.state == MaintenanceOverrun;
    const std::wstring version = plain_server_text(from_utf8(s.changelog_version));
    // The version is remembered only during a maintenance. The back-online line then names it even
    // if a later status drops the field.
    if (in_maintenance && !version.empty()) memory.live_version = version;

    std::vector<std::wstring> lines;
    const bool warned = !warning_text.empty();
    // While Play is held for the maintenance or the opening, its title and its time come
    // first and the warning follows them: the status shows only a few lines.
    const bool warning_follows = view.state == MaintenanceActive || view.state == MaintenanceOverrun ||
                                 view.state == MaintenanceBeforeOpening;
    // Outside the locked states the warning takes the first line. The ready text or announcement
    // is then left out, through the !warned tests below.
    if (warned && !warning_follows) lines.push_back(styled(1, warning_text));
    // Both ends are named only when ends_at lies after starts_at; otherwise only the start time is
    // shown.
    const std::wstring window = s.starts_at < s.ends_at
                                    ? clock_text(s.starts_at, local) + L" \u2013 " + clock_text(s.ends_at, local)
                                    : clock_text(s.starts_at, local);

    switch (view.state) {
        case MaintenanceNone: {
            // A lift is classified only when the previous rebuild was locked. After a
            // before-opening lock it is the first opening if a status is held or the remembered
            // opens_at has passed. After a maintenance lock it counts as back online only if a
            // status is held.
            if (memory.was_locked) {
                if (memory.was_before_opening && (have_status || (s.opens_at > 0 && now >= s.opens_at)))
                    memory.just_opened = true;
                else if (have_status)
                    memory.back_online = true;
            }
            if (memory.just_opened) {
                if (!warned) lines.push_back(styled(1, ui_text(Text::GameNowOpen)));
                break;
            }
            // A phase of "open" announces back online even when no lock was seen to lift.
            const bool announce = memory.back_online || (have_status && s.phase == L"open");
            // After a lift the remembered version is named; otherwise the current status's version
            // is used.
            const std::wstring& live = memory.back_online ? memory.live_version : version;
            if (!warned) lines.push_back(styled(1, announce ? ui_text(Text::ServerBackOnline) : ready_text));
            if (announce && !live.empty()) lines.push_back(styled(2, format_text(ui_text(Text::PatchLive), {live})));
            break;
        }
        case MaintenanceScheduled:
            if (!warned) lines.push_back(styled(1, ready_text));
            // Example: a start 7200 s ahead shows its day and window. A start 1800 s ahead shows
            // its time with a 30-minute countdown, plus a logins-close time one minute before it.
            if (saturating_sub(s.starts_at, now) > kFarAheadSeconds) {
                lines.push_back(
                    styled(3, format_text(ui_text(Text::MaintenanceOnDay), {day_text(s.starts_at, now, local)})));
                lines.push_back(styled(2, s.starts_at < s.ends_at
                                              ? format_text(ui_text(Text::MaintenanceWindowAbout),
                                                            {window, duration_text(s.ends_at - s.starts_at)})
                                              : window));
            } else {
                lines.push_back(styled(
                    3, format_text(ui_text(Text::MaintenanceAtIn),
                                   {clock_text(s.starts_at, local), duration_text(saturating_sub(s.starts_at, now))})));
                lines.push_back(
                    styled(2, format_text(ui_text(Text::LoginsCloseAt),
                                          {clock_text(saturating_sub(s.starts_at, kLoginsCloseEarlySeconds), local)})));
            }
            break;
        case MaintenanceActive:
        case MaintenanceOverrun: {
            std::wstring back;
            // Before ends_at, a return time and countdown are shown. Past it but still within the
            // grace hour (locked), the line says back shortly. Once overrun, there is no return
            // line.
            if (now < s.ends_at)
                back = format_text(ui_text(Text::BackAtAboutIn),
                                   {clock_text(s.ends_at, local), duration_text(saturating_sub(s.ends_at, now))});
            else if (view.lock)
                back = ui_text(Text::BackShortly);
            // Steps show only while locked, so an overrun maintenance falls back to the plain
            // title.
            const int step = view.lock ? current_step(s) : 0;
            if (step != 0) {
                lines.push_back(
                    styled(4, ui_text(Text::ServerMaintenance)) + styled(5, L" \u00B7 ") +
                    format_text(ui_text(Text::MaintenanceStep), {std::int64_t{step}, std::int64_t{kStepCount}}));
                if (!back.empty()) lines.push_back(styled(1, back));
                if (warned) lines.push_back(styled(1, warning_text));
                for (int i = 1; i <= kStepCount; ++i) {
                    // Steps before the current one are marked done and the rest are marked to
                    // come. A done step also shows its time when steps_done_at holds one.
                    wchar_t mark = i < step ? kStepDone : i == step ? kStepCurrent : kStepToCome;
                    std::wstring line = mark + ui_text(kStepTexts[i - 1]);
                    if (i < step && s.steps_done_at[i - 1] > 0)
                        line += styled(5, clock_text(s.steps_done_at[i - 1], local));
                    lines.push_back(std::move(line));
                }
            } else {
                lines.push_back(styled(4, ui_text(Text::ServerMaintenance)));
                if (!back.empty()) lines.push_back(styled(1, back));
                if (warned) lines.push_back(styled(1, warning_text));
                if (view.lock) lines.push_back(styled(2, ui_text(Text::PlayUnlocksAutomatically)));
                std::wstring reason = plain_server_text(s.reason);
                if (!reason.empty())
                    lines.push_back(styled(5, format_text(ui_text(Text::MaintenanceReason), {reason})));
            }
            break;
        }
        case MaintenanceBeforeOpening: {
            std::wstring opens = ui_text(Text::GameOpensAt);
            // Both placeholders are filled by replace_all, so a translation may place or repeat
            // them freely.
            replace_all(opens, L"%(day)s", day_text(s.opens_at, now, local));
            replace_all(opens, L"%(time)s", clock_text(s.opens_at, local));
            lines.push_back(styled(1, opens));
            if (warned) lines.push_back(styled(1, warning_text));
            lines.push_back(styled(5, ui_text(Text::ReadyFromFirstMinute)));
            break;
        }
    }
    view.text = join_lines(lines);

    // Compared with the previous rebuild's lock before memory is overwritten, so lifted is true
    // for exactly one rebuild per lift.
    view.lifted = memory.was_locked && !view.lock;
    memory.was_locked = view.lock;
    memory.was_before_opening = view.state == MaintenanceBeforeOpening;
    // Attention needs a lift plus a note. A lift that set neither note, such as one after the
    // status was lost, does not ask for attention.
    view.attention = view.lifted && (memory.back_online || memory.just_opened);
    return view;
}

PollDelay next_poll_delay(int poll_interval, int extra, bool started, const ServerStatus& s, bool have_status,
                          std::int64_t now) {
    // A negative extra counts as 0.
    PollDelay d{static_cast<std::int64_t>(poll_interval) + (extra > 0 ? extra : 0), false};
    // Example: interval 60, extra 0, opening in 30 s. Since 30 < 59, the sleep becomes 31 s with
    // opening_wake. With the opening in 59 s, the plain 60 s sleep already ends one second past
    // it.
    if (started && have_status && now < s.opens_at && saturating_sub(s.opens_at, now) < d.seconds - 1) {
        d.seconds = saturating_add(saturating_sub(s.opens_at, now), 1);
        d.opening_wake = true;
    }
    return d;
}

}  // namespace kpatch
