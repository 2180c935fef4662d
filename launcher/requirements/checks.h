// The requirement checks: each entry of requirements.txt against this machine, in a fixed
// order (os, arch, d3d, the DLL lines, the probe loads, the runtime's file versions).
// File-system and loader failures become results; nothing fails as a whole.
#pragma once

#include "common/system_info.h"
#include "launcher/requirements/requirements_file.h"
#include "telemetry/system_report.h"

#include <string>
#include <vector>

namespace kpatch {

// Patch worker thread. game_folder without a trailing "\".
std::vector<CheckResult> run_checks(const std::wstring& game_folder, const Requirements& req, const SystemInfo& info);

// The pure halves.
CheckResult os_check(const SystemInfo& info, const std::uint32_t (&os_min)[3]);
CheckResult arch_check(const SystemInfo& info, const std::string& required);
CheckResult d3d_check(const SystemInfo& info, std::uint32_t fl_min);
// versions: file_version of vcruntime140.dll, vcruntime140_1.dll and msvcp140.dll in the
// system folder (empty = none).
CheckResult vcrt_check(const std::string (&versions)[3], const std::string& required);
// The id of a DLL line: "import:", "delay:" or "dynamic:" + name.
std::string dll_check_id(const DllRequirement& dll);
bool is_api_set_name(const std::string& lower_name);  // "api-ms-" or "ext-ms-"

// The DLLs whose versions vcrt_check compares, in its order.
inline constexpr const wchar_t* kVcRuntimeFiles[3] = {L"vcruntime140.dll", L"vcruntime140_1.dll", L"msvcp140.dll"};

}  // namespace kpatch
