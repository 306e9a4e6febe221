// Thread objects on the handle table.
//
// A thread started here runs through a trampoline that records its kernel
// thread id, waits at a start gate while it is suspended, runs the routine
// and finally marks its object ended (signalled) with the exit code. The
// thread holds its own reference to the object, so the handle may be closed
// while the thread runs and the handle stays valid after the thread ended.
//
// Linux cannot stop a running thread from outside or kill it safely, so
// SuspendThread works only on a thread still at its start gate and
// TerminateThread only on one that never ran (or has ended); both fail with
// ERROR_NOT_SUPPORTED otherwise. pthread_cancel is never used.
#pragma once

#include <cstddef>

#include "platform/handles.h"
#include "platform/win_types.h"

namespace plat {

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD MAXIMUM_SUSPEND_COUNT = 127;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using ThreadStart = DWORD (*)(void*);

// Starts a thread. On failure returns null and stores the C runtime's error
// number (EAGAIN, EINVAL, ...) in *err; the last error is set as well.
HANDLE CreateThread(size_t stack_size, ThreadStart start, void* arg, DWORD flags, DWORD* thread_id, int* err);

BOOL GetExitCodeThread(HANDLE h, DWORD* code);
DWORD SuspendThread(HANDLE h);
DWORD ResumeThread(HANDLE h);
BOOL TerminateThread(HANDLE h, DWORD code);
int GetThreadPriority(HANDLE h);
BOOL SetThreadPriority(HANDLE h, int priority);
BOOL SetThreadPriorityBoost(HANDLE h, BOOL disable);
DWORD_PTR SetThreadAffinityMask(HANDLE h, DWORD_PTR mask);

DWORD GetCurrentThreadId();
// True when the handle (or the pseudo handle -2) names the calling thread.
bool IsCurrentThread(HANDLE h);
// Ends the calling thread with the code (pthread_exit: the stack unwinds).
[[noreturn]] void ExitThread(DWORD code);

// A thread object for a thread this layer did not start (the main thread
// of a child process, or the calling thread behind the pseudo handle).
// With `process` set, the thread counts as ended when that object is
// signalled; the thread object keeps a reference to it.
KernelObject* NewForeignThreadObject(DWORD tid, KernelObject* process);

}  // namespace plat
