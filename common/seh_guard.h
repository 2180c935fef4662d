// A structured-exception guard for calls into code we do not own (graphics drivers): a
// hardware fault inside becomes a result instead of ending the process.
#pragma once

#include <windows.h>

namespace kpatch {

using GuardedCall = void (*)(void* context);

// Runs fn(context) under a frame-based SEH handler. Returns true when fn returned; false
// when an exception of error severity (access violation, illegal instruction, stack
// overflow, an escaped foreign exception...) left it, with its code in *exception_code.
// Handlers inside fn see the exception first; warnings and this program's own C++
// exceptions pass through.
//
// fn is left by an unwind without running C++ destructors of its frames: guarded code keeps
// only plain data in them and writes its results into context. Any thread.
bool run_guarded(GuardedCall fn, void* context, DWORD* exception_code);

}  // namespace kpatch
