#include "common/seh_guard.h"

#include <excpt.h>

namespace {

thread_local DWORD t_exception_code = 0;

}  // namespace

// The filter of the scope entry that __try1 adds for __C_specific_handler; called as
// filter(exception pointers, establisher frame) during the search phase.
extern "C" LONG kest_seh_filter(EXCEPTION_POINTERS* pointers, void*) {
    DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if ((code & 0xC0000000u) != 0xC0000000u) return EXCEPTION_CONTINUE_SEARCH;
    t_exception_code = code;
    return EXCEPTION_EXECUTE_HANDLER;
}

namespace kpatch {

// mingw's __try1/__except1 emit one scope entry with fixed local labels, so there is exactly
// one guarded region in this file and every guarded call goes through it. After the
// handler has run, control resumes at __except1 with only this frame's non-volatile
// registers restored, so the outcome travels through memory.
__attribute__((noinline)) bool run_guarded(GuardedCall fn, void* context, DWORD* exception_code) {
    volatile bool returned = false;
    t_exception_code = 0;
    __asm__ __volatile__("" ::: "memory");
    __try1(kest_seh_filter) fn(context);
    returned = true;
    __except1 __asm__ __volatile__("" ::: "memory");
    if (exception_code) *exception_code = returned ? 0 : t_exception_code;
    return returned;
}

}  // namespace kpatch
