// The setup window's reaction to the end of the elevated copy, including the outcomes Wine
// cannot show through the window (a declined prompt, a failure at each step, a removal).
#include "setup/engine/setup_result.h"
#include "setup/ui/finish_plan.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <string>
#include <utility>

namespace {

using kpatch::ElevationOutcome;
using kpatch::FinishWork;
using kpatch::InstallStep;
using kpatch::SetupOperation;
using kpatch::SetupScreen;
using kpatch::StatusArgument;

// The outcome of an elevated copy that started and ended with this exit code and has no start
// error.
ElevationOutcome ended(std::uint32_t exit_code) { return {true, false, exit_code, 0}; }
// The outcome of a copy that never started: the start error and whether the prompt was declined,
// with no exit code.
ElevationOutcome not_started(std::uint32_t error, bool cancelled) { return {false, cancelled, 0, error}; }

// Each row gives the operation, the screen it began from and the outcome. It then lists everything
// plan_finish must derive from them: the next screen, the status text and its argument, the
// described result, the event, the step name, the code and the work left to do.
TEST(FinishPlan, OutcomeTable) {
    constexpr auto Install = SetupOperation::Install, Uninstall = SetupOperation::Uninstall;
    struct Case {
        const char* name;
        SetupOperation operation;
        SetupScreen previous;
        ElevationOutcome outcome;
        SetupScreen screen;
        std::optional<kpatch::Text> status;
        StatusArgument argument;
        std::uint32_t described;
        std::string event, step;
        bool has_code;
        std::int64_t code;
        FinishWork work;
    };
    // Declined and failed rows return to the screen they began from with no finish work. Only
    // declined rows carry no code. Failed rows name a step, and ended(0xC0000005) shows the low 16
    // bits at work: 0xC0000005 & 0xFFFF gives code 5 under step start.
    const Case cases[] = {
        {"installed", Install, SetupScreen::Install, ended(0), SetupScreen::Done, std::nullopt, StatusArgument::None, 0,
         "setup_completed", "", false, 0, FinishWork::CompleteInstall},
        {"reinstalled", Install, SetupScreen::Exists, ended(0), SetupScreen::Done, std::nullopt, StatusArgument::None, 0,
         "setup_completed", "", false, 0, FinishWork::CompleteInstall},
        {"install declined", Install, SetupScreen::Install, not_started(1223, true), SetupScreen::Install, kpatch::Text::PermissionDeclined,
         StatusArgument::None, 0, "setup_declined", "", false, 0, FinishWork::None},
        {"reinstall declined", Install, SetupScreen::Exists, not_started(1223, true), SetupScreen::Exists, kpatch::Text::PermissionDeclined,
         StatusArgument::None, 0, "setup_declined", "", false, 0, FinishWork::None},
        {"install not started", Install, SetupScreen::Install, not_started(2, false), SetupScreen::Install, kpatch::Text::InstallFailed,
         StatusArgument::Result, 2, "setup_failed", "start", true, 2, FinishWork::None},
        // The start error goes out whole; a result's code is its low 16 bits.
        {"start error above 16 bits", Install, SetupScreen::Install, not_started(0x800704C7, false),
         SetupScreen::Install, kpatch::Text::InstallFailed, StatusArgument::Result, 0x800704C7, "setup_failed", "start", true, 0x800704C7,
         FinishWork::None},
        {"refused location", Install, SetupScreen::Install, ended(kpatch::kResultRefusedLocation), SetupScreen::Install,
         kpatch::Text::InstallFailed, StatusArgument::Result, kpatch::kResultRefusedLocation, "setup_failed", "policy", true, 0xA1,
         FinishWork::None},
        {"launcher running", Install, SetupScreen::Exists, ended(kpatch::kResultLauncherRunning), SetupScreen::Exists,
         kpatch::Text::InstallFailed, StatusArgument::Result, kpatch::kResultLauncherRunning, "setup_failed", "policy", true, 0x20,
         FinishWork::None},
        // Files left is a failure of an install: only the removal counts it as done.
        {"files left by an install", Install, SetupScreen::Install, ended(kpatch::kResultFilesLeft),
         SetupScreen::Install, kpatch::Text::InstallFailed, StatusArgument::Result, kpatch::kResultFilesLeft, "setup_failed", "remove_files",
         true, 0x91, FinishWork::None},
        // A crashed copy's exception code names no step.
        {"crashed copy", Install, SetupScreen::Install, ended(0xC0000005), SetupScreen::Install, kpatch::Text::InstallFailed,
         StatusArgument::Result, 0xC0000005, "setup_failed", "start", true, 5, FinishWork::None},
        {"removed", Uninstall, SetupScreen::Uninstall, ended(0), SetupScreen::Removed, std::nullopt, StatusArgument::None, 0,
         "uninstalled", "", false, 0, FinishWork::CompleteUninstall},
        {"removed with files left", Uninstall, SetupScreen::Uninstall, ended(kpatch::kResultFilesLeft),
         SetupScreen::Removed, kpatch::Text::RemovedFilesLeft, StatusArgument::Folder, 0, "uninstalled", "", false, 0,
         FinishWork::CompleteUninstall},
        {"removal declined", Uninstall, SetupScreen::Uninstall, not_started(1223, true), SetupScreen::Uninstall, kpatch::Text::PermissionDeclined,
         StatusArgument::None, 0, "setup_declined", "", false, 0, FinishWork::None},
        {"removal not started", Uninstall, SetupScreen::Uninstall, not_started(5, false), SetupScreen::Uninstall, kpatch::Text::InstallFailed,
         StatusArgument::Result, 5, "setup_failed", "start", true, 5, FinishWork::None},
        {"uninstall running", Uninstall, SetupScreen::Uninstall, ended(kpatch::kResultUninstallRunning),
         SetupScreen::Uninstall, kpatch::Text::InstallFailed, StatusArgument::Result, kpatch::kResultUninstallRunning, "setup_failed",
         "uninstall_guard", true, 0x20, FinishWork::None},
        {"not the install", Uninstall, SetupScreen::Uninstall, ended(kpatch::kResultNotTheInstall),
         SetupScreen::Uninstall, kpatch::Text::InstallFailed, StatusArgument::Result, kpatch::kResultNotTheInstall, "setup_failed",
         "uninstall_guard", true, 5, FinishWork::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is planned independently; plan_finish takes only the operation, the previous
        // screen and the outcome.
        const kpatch::FinishPlan plan = kpatch::plan_finish(c.operation, c.previous, c.outcome);
        EXPECT_EQ(plan.screen, c.screen);
        EXPECT_EQ(plan.status_entry, c.status);
        EXPECT_EQ(plan.argument, c.argument);
        // described is asserted only for rows whose status text takes the result as its argument.
        if (c.argument == StatusArgument::Result) {
            EXPECT_EQ(plan.described, c.described);
        }
        EXPECT_EQ(plan.event, c.event);
        EXPECT_EQ(plan.step, c.step);
        EXPECT_EQ(plan.has_code, c.has_code);
        EXPECT_EQ(plan.code, c.code);
        EXPECT_EQ(plan.work, c.work);
        // completed is expected exactly when the work is CompleteInstall, so a removal that ends
        // well still leaves it false.
        EXPECT_EQ(plan.completed, c.work == FinishWork::CompleteInstall);
    }
}

// Every step of the elevated install and removal fails back to the screen it started from,
// with the step's name and the error's code.
TEST(FinishPlan, FailureAtEachStep) {
    // Step names in the order of the InstallStep values, so each name's index is the step it
    // names, from start at 0 to remove_files at 11.
    const char* const names[] = {"start",    "args",       "policy",          "create_dir",
                                 "acl",      "launcher",   "uninstaller",     "marker",
                                 "registry", "start_menu", "uninstall_guard", "remove_files"};
    for (std::uint32_t step = 0; step <= static_cast<std::uint32_t>(InstallStep::RemoveFiles); ++step) {
        // Packs the step with a code of 32. Whatever the step, plan_finish must return 32 as the
        // code and the packed value as described.
        const std::uint32_t result = kpatch::setup_result(static_cast<InstallStep>(step), 32);
        // Both operations start from the screen each is run from: a reinstall from Exists and a
        // removal from Uninstall.
        for (auto [operation, previous] : {std::pair{SetupOperation::Install, SetupScreen::Exists},
                                           std::pair{SetupOperation::Uninstall, SetupScreen::Uninstall}}) {
            SCOPED_TRACE(names[step]);
            const kpatch::FinishPlan plan = kpatch::plan_finish(operation, previous, ended(result));
            // A failure at any step leaves the screen where it was and asks for no finish work.
            EXPECT_EQ(plan.screen, previous);
            EXPECT_EQ(plan.status_entry, kpatch::Text::InstallFailed);
            EXPECT_EQ(plan.described, result);
            EXPECT_STREQ(plan.event, "setup_failed");
            EXPECT_EQ(plan.step, names[step]);
            EXPECT_EQ(plan.code, 32);
            EXPECT_EQ(plan.work, FinishWork::None);
        }
    }
}

// running_screen maps each operation to its in-progress screen. The loop then walks every screen
// value up to Removed and checks the traits and the two predicates against the lists below.
TEST(FinishPlan, RunningScreenAndScreensTable) {
    EXPECT_EQ(kpatch::running_screen(SetupOperation::Install), SetupScreen::Installing);
    EXPECT_EQ(kpatch::running_screen(SetupOperation::Uninstall), SetupScreen::Removing);
    // Only these three screens count as busy and only these three as removal screens; every other
    // value must answer false.
    const SetupScreen busy[] = {SetupScreen::Permission, SetupScreen::Installing, SetupScreen::Removing};
    const SetupScreen removal[] = {SetupScreen::Uninstall, SetupScreen::Removing, SetupScreen::Removed};
    for (int i = 0; i <= static_cast<int>(SetupScreen::Removed); ++i) {
        const auto screen = static_cast<SetupScreen>(i);
        // Each traits entry must carry the screen it was looked up for.
        EXPECT_EQ(kpatch::screen_traits(screen).screen, screen);
        EXPECT_EQ(kpatch::is_busy_screen(screen),
                  std::find(std::begin(busy), std::end(busy), screen) != std::end(busy));
        EXPECT_EQ(kpatch::is_removal_screen(screen),
                  std::find(std::begin(removal), std::end(removal), screen) != std::end(removal));
    }
}

}  // namespace
