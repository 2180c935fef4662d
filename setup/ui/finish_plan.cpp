/*
 * Turns the elevated copy's outcome into a `FinishPlan`, checking the cases in order. A start that
 * failed or was declined comes first, then a nonzero exit code, then a successful removal, then a
 * completed install. Failures keep the previous screen.
 */
#include "setup/ui/finish_plan.h"

#include "setup/engine/setup_result.h"
#include "telemetry/setup_identity.h"

namespace kpatch {

FinishPlan plan_finish(SetupOperation operation, SetupScreen previous, const ElevationOutcome& outcome) {
    FinishPlan plan;
    plan.screen = previous;
    const bool uninstalling = operation == SetupOperation::Uninstall;
    // Without a started process, `exit_code` means nothing, so only `cancelled` and `error`
    // decide.
    if (!outcome.started) {
        if (outcome.cancelled) {
            plan.status_entry = Text::PermissionDeclined;
            plan.event = "setup_declined";
        } else {
            plan.status_entry = Text::InstallFailed;
            plan.argument = StatusArgument::Result;
            plan.described = outcome.error;
            plan.event = "setup_failed";
            plan.step = "start";
            plan.has_code = true;
            // A start failure reports the raw start error as its code, with step `start`.
            plan.code = outcome.error;
        }
        return plan;
    }
    // Removed, but with files left that were in use or were links: the user removes the folder.
    const bool files_left = uninstalling && outcome.exit_code == kResultFilesLeft;
    if (outcome.exit_code != 0 && !files_left) {
        // The step and code reported come from `setup_failure_fields`, not from the raw exit code.
        const SetupFailureFields fields = setup_failure_fields(outcome.exit_code);
        plan.status_entry = Text::InstallFailed;
        plan.argument = StatusArgument::Result;
        plan.described = outcome.exit_code;
        plan.event = "setup_failed";
        plan.step = fields.step;
        plan.has_code = true;
        plan.code = fields.code;
        return plan;
    }
    if (uninstalling) {
        plan.screen = SetupScreen::Removed;
        // A clean removal shows no status message.
        if (files_left) {
            plan.status_entry = Text::RemovedFilesLeft;
            plan.argument = StatusArgument::Folder;
        }
        plan.event = "uninstalled";
        plan.work = FinishWork::CompleteUninstall;
        return plan;
    }
    plan.screen = SetupScreen::Done;
    plan.event = "setup_completed";
    plan.work = FinishWork::CompleteInstall;
    plan.completed = true;
    return plan;
}

SetupScreen running_screen(SetupOperation operation) {
    return operation == SetupOperation::Uninstall ? SetupScreen::Removing : SetupScreen::Installing;
}

}  // namespace kpatch
