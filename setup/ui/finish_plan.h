// What the setup window does when the elevated copy it started has ended: the next screen,
// the status message, the funnel event with its step and code, and the follow-up work of a
// completed install or removal. Pure: the window applies the plan.
#pragma once

#include "setup/ui/setup_screens.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kpatch {

enum class SetupOperation { None, Install, Uninstall };

// The waiter thread's report on the elevated copy.
struct ElevationOutcome {
    bool started = false;         // the elevated process was created
    bool cancelled = false;       // the user declined the permission prompt
    std::uint32_t exit_code = 0;  // the elevated process's SetupResult
    std::uint32_t error = 0;      // why the start failed
};

// What the status message is formatted with.
enum class StatusArgument {
    None,    // the entry's text as it is (or no message without an entry)
    Result,  // describe_result(FinishPlan::described)
    Folder,  // the install folder
};

enum class FinishWork {
    None,
    CompleteInstall,    // desktop shortcut, language and telemetry choice in settings.cfg
    CompleteUninstall,  // the desktop shortcut removed
};

struct FinishPlan {
    SetupScreen screen = SetupScreen::Install;
    std::optional<Text> status_entry;  // none: no message
    StatusArgument argument = StatusArgument::None;
    std::uint32_t described = 0;  // the result or error the message describes
    const char* event = "";       // the funnel event
    std::string step;             // its step ("" for none)
    bool has_code = false;
    std::int64_t code = 0;
    FinishWork work = FinishWork::None;
    bool completed = false;  // the install is complete: closing sends no "setup_closed"
};

// previous: the screen the operation was started from, shown again when it fails.
FinishPlan plan_finish(SetupOperation operation, SetupScreen previous, const ElevationOutcome& outcome);

// The screen shown once the elevated copy runs.
SetupScreen running_screen(SetupOperation operation);

}  // namespace kpatch
