// Runs a program as its debugger, so that a test can act at an exact point of its work:
// every debugger line the program writes (OutputDebugString) stops it until the test's
// handler returns. The elevated setup writes such a line when its checks have passed.
#pragma once

#include "common/unique_handle.h"
#include "tests/support/child_process.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kest_test {

// The program's exit code, or -1 when it did not end within the time (it is then killed).
inline long run_debugged(const std::wstring& exe, const std::vector<std::wstring>& args,
                         const std::function<void(const std::string& line)>& on_line, DWORD timeout_ms = 120000) {
    std::wstring command = quote_argument(exe);
    for (const auto& a : args) command += L" " + quote_argument(a);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        nullptr, &si, &pi))
        return -2;
    kpatch::unique_kernel_handle process(pi.hProcess), thread(pi.hThread);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 500)) continue;
        DWORD reply = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case OUTPUT_DEBUG_STRING_EVENT: {
                const auto& s = event.u.DebugString;
                size_t unit = s.fUnicode ? 2 : 1;
                std::vector<char> raw(std::min<size_t>(s.nDebugStringLength, 4096) * unit);
                SIZE_T got = 0;
                ReadProcessMemory(process.get(), s.lpDebugStringData, raw.data(), raw.size(), &got);
                std::string line;
                for (size_t i = 0; i + unit <= got; i += unit) {
                    char c = raw[i];
                    if (c == 0 && (unit == 1 || raw[i + 1] == 0)) break;
                    line.push_back(c);
                }
                on_line(line);
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    reply = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                ended = event.dwProcessId == pi.dwProcessId;
                break;
            default: break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, reply);
    }
    if (!ended) {
        TerminateProcess(process.get(), 1);
        DebugActiveProcessStop(pi.dwProcessId);
        return -1;
    }
    WaitForSingleObject(process.get(), 10000);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<long>(code);
}

}  // namespace kest_test
