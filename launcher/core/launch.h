// Starting the game client with its launch token, and what Play checks first.
#pragma once

#include "launcher/core/process_state.h"
#include "launcher/patch/target.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kpatch {

inline constexpr wchar_t kLaunchTokenVariable[] = L"KEST_LAUNCH_TOKEN";

// "<unix seconds>.<HMAC-SHA256 of those digits, lowercase hex>" with the compiled-in key;
// the MAC part is empty when CNG fails.
std::wstring make_launch_token();
std::wstring make_launch_token(std::int64_t unix_seconds);

// A copy of an environment block (NAME=value strings, each zero-terminated, the block
// ending in one more zero) with name set to value: an existing entry of that name (any
// letter case) is replaced, a new one goes where Windows' sorted order puts it.
std::wstring environment_with(const wchar_t* block, std::wstring_view name, std::wstring_view value);

// Starts the program at its full path (never searched for along PATH), quoted on its
// command line, with folder as its working folder. environment: a block as above, or
// nullptr for ours. Does not wait; both handles are closed.
bool start_program(const std::wstring& path, const std::wstring& folder, const wchar_t* environment);

// The game client at its full path, with a fresh launch token in its environment only:
// the launcher's own environment, and so everything else it starts, never holds one.
bool launch_game(const std::wstring& executable_path, const std::wstring& folder);

// Whether the published index of target is byte for byte the one a complete pass of this
// process applied (signature verified as in a pass).
bool is_index_current(ProcessState& state, IPatcherUI* ui, const Target& target);

// Reads unity/win/build.txt and tells the window whether V2 is published and its label.
void probe_v2_build(IPatcherUI* ui, const std::atomic<bool>* cancel = nullptr);

}  // namespace kpatch
