// The setup window's screens, and what each one is, as one table: its heading, its main
// button, whether it is busy (the window cannot be closed, the main button is off) and
// whether it belongs to the removal. Pure.
#pragma once

#include "text_names.h"

#include <optional>

namespace kpatch {

enum class SetupScreen {
    Install = 0,
    Permission = 1,
    Installing = 2,
    Done = 3,
    Exists = 4,
    Uninstall = 5,
    Removing = 6,
    Removed = 7,
};

struct ScreenTraits {
    SetupScreen screen;
    Text title;
    std::optional<Text> subtitle;
    bool subtitle_is_folder;  // the subtitle is the install folder (Done) or the registered one (Exists)
    Text main_label;          // the main button's text
    bool shield;     // the main button carries the elevation shield
    bool busy;       // Permission, Installing, Removing
    bool removal;    // no "Change…" button, no shortcut boxes, cards "What is removed"
};

// The row of a screen; the Install row for a value outside the enumeration.
const ScreenTraits& screen_traits(SetupScreen screen);

inline bool is_busy_screen(SetupScreen screen) { return screen_traits(screen).busy; }
inline bool is_removal_screen(SetupScreen screen) { return screen_traits(screen).removal; }

}  // namespace kpatch
