/*
 * Keeps one row of traits per setup screen and looks a screen's row up by its enumeration value.
 * The table must follow the enumeration's order: a compile-time check walks the rows and fails the
 * build when any row's screen differs from its index, so plain indexing finds the right row.
 */
#include "setup/ui/setup_screens.h"

#include <array>

namespace kpatch {
namespace {

using S = SetupScreen;
using T = Text;
// In the enumeration's order.
// clang-format off
constexpr std::array<ScreenTraits, 8> kScreens{{
    // screen        title                    subtitle                folder main               shield busy   removal
    {S::Install,     T::InstallTitle,         T::InstallSubtitle,     false, T::Install,        true,  false, false},
    {S::Permission,  T::WaitingForPermission, std::nullopt,           false, T::Install,        true,  true,  false},
    {S::Installing,  T::Installing,           std::nullopt,           false, T::Install,        true,  true,  false},
    {S::Done,        T::Installed,            std::nullopt,           true,  T::Finish,         false, false, false},
    {S::Exists,      T::AlreadyInstalled,     std::nullopt,           true,  T::OpenLauncher,   false, false, false},
    {S::Uninstall,   T::UninstallTitle,       T::UninstallSubtitle,   false, T::Uninstall,      true,  false, true},
    {S::Removing,    T::Removing,             std::nullopt,           false, T::Uninstall,      true,  true,  true},
    {S::Removed,     T::Removed,              std::nullopt,           false, T::Close,          false, false, true},
}};
// clang-format on

constexpr bool in_enumeration_order() {
    for (std::size_t i = 0; i < kScreens.size(); ++i)
        if (static_cast<std::size_t>(kScreens[i].screen) != i) return false;
    return true;
}
static_assert(in_enumeration_order(), "one row per screen, in the enumeration's order");

}  // namespace

// A value outside 0..7 gets the Install row rather than reading past the table;
// static_cast<SetupScreen>(9), for example, yields Install's traits.
const ScreenTraits& screen_traits(SetupScreen screen) {
    const auto index = static_cast<std::size_t>(screen);
    return index < kScreens.size() ? kScreens[index] : kScreens[0];
}

}  // namespace kpatch
