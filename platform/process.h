// Process objects on the handle table, process creation without a shell,
// enumeration from /proc and the modules of the calling process.
//
// A process object is signalled once the process has ended; waits poll it
// (every 2 ms), since nothing in this process announces the end. Children
// started here are reaped by the object; one whose handle is closed before
// it ended is reaped by later calls, so no zombie stays for long.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/win_types.h"

namespace plat {

constexpr DWORD IDLE_PRIORITY_CLASS = 0x40;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x400;

struct ProcessInformation {
  HANDLE process;
  HANDLE thread;
  DWORD process_id;
  DWORD thread_id;
};

// The calling process (behind the pseudo handle -1), with one more reference.
KernelObject* CurrentProcessObject();
// Under the kernel lock: the exit code, 259 while the process runs.
DWORD ProcessExitCodeLocked(KernelObject* process);

// Splits a command line by the Windows C runtime's rules: white space
// separates arguments outside quotes; 2n backslashes before a quote give n
// backslashes and the quote toggles quoting, 2n+1 give n and a literal
// quote; "" inside quotes is a literal quote; other backslashes are
// literal. The program name (first argument) ends at the first white space
// outside quotes and takes no backslash escapes.
std::vector<std::string> SplitCommandLine(const char* line);

// CreateProcessA: starts the program with posix_spawn (never a shell). The
// program is `application` when given, else the first argument of the
// command line, searched in PATH when it has no slash. `environment` is a
// block of "NAME=value\0" strings ending with an empty one. Without
// `inherit_handles` the child keeps only descriptors 0 to 2.
BOOL CreateProcessA(const char* application, const char* command_line, BOOL inherit_handles, DWORD flags,
                    const void* environment, const char* current_directory, ProcessInformation* info);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
DWORD GetCurrentProcessId();
DWORD GetPriorityClass(HANDLE h);
BOOL SetPriorityClass(HANDLE h, DWORD priority_class);
BOOL EnumProcesses(DWORD* pids, DWORD bytes, DWORD* bytes_returned);
// Only the calling process's modules can be listed.
BOOL EnumProcessModules(HANDLE h, HMODULE* modules, DWORD bytes, DWORD* bytes_needed);
// The file name of a module of the calling process (null: the program), in
// UTF-16; answers the number of units copied (the text is cut to fit).
DWORD GetModuleBaseNameW(HANDLE h, HMODULE module, char16_t* name, DWORD size);

}  // namespace plat
