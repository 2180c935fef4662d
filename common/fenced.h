// The fence around code that runs where an exception has nowhere to go: a thread's entry
// function, a callback called by the system (window procedures, enumerations, WinHTTP).
// An exception that reaches the fence becomes a debug line and the caller's failure result,
// never std::terminate.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace kpatch {

// Writes "<where>: unexpected exception[: what]" with debug_line. Never throws.
void report_escaped(const char* where, const std::exception* error) noexcept;

// body() or, when it throws, `failure`. where names the entry point in the debug line.
template <class Body, class Result = std::invoke_result_t<Body&>>
requires(!std::is_void_v<Result>) Result run_fenced(const char* where, Result failure, Body&& body)
noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        report_escaped(where, &error);
    } catch (...) {
        report_escaped(where, nullptr);
    }
    return failure;
}

// For bodies without a result: false when one escaped.
template <class Body>
requires std::is_void_v<std::invoke_result_t<Body&>>
bool run_fenced(const char* where, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        report_escaped(where, &error);
    } catch (...) {
        report_escaped(where, nullptr);
    }
    return false;
}

}  // namespace kpatch
