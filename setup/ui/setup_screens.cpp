#include "setup/ui/setup_screens.h"

#include <array>

namespace kpatch {
namespace {

using S = SetupScreen;
// In the enumeration's order.
// clang-format off
constexpr std::array<ScreenTraits, 8> kScreens{{
    // screen        title subtitle         main  shield busy   removal
    {S::Install,     103,  104,             116,  true,  false, false},
    {S::Permission,  118,  0,               116,  true,  true,  false},
    {S::Installing,  117,  0,               116,  true,  true,  false},
    {S::Done,        121,  kSubtitleFolder, 123,  false, false, false},
    {S::Exists,      124,  kSubtitleFolder, 125,  false, false, false},
    {S::Uninstall,   133,  134,             139,  true,  false, true},
    {S::Removing,    140,  0,               139,  true,  true,  true},
    {S::Removed,     142,  0,               143,  false, false, true},
}};
// clang-format on

constexpr bool in_enumeration_order() {
    for (std::size_t i = 0; i < kScreens.size(); ++i)
        if (static_cast<std::size_t>(kScreens[i].screen) != i) return false;
    return true;
}
static_assert(in_enumeration_order(), "one row per screen, in the enumeration's order");

}  // namespace

const ScreenTraits& screen_traits(SetupScreen screen) {
    const auto index = static_cast<std::size_t>(screen);
    return index < kScreens.size() ? kScreens[index] : kScreens[0];
}

}  // namespace kpatch
