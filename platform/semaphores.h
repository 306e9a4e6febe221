// Semaphore objects on the handle table.
//
// An unnamed semaphore is a count with a maximum under the kernel lock. A
// named one lives in a POSIX shared-memory block ("/qvutil-<uid>-sem-..."),
// with the count guarded by a robust process-shared mutex, so it is shared
// with other processes of the same user; waits poll it. In this process all
// handles of one name share one object, so local releases wake at once.
#pragma once

#include "platform/win_types.h"

namespace plat {

HANDLE CreateSemaphoreA(void* security, LONG initial, LONG maximum, const char* name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, const char* name);
BOOL ReleaseSemaphore(HANDLE h, LONG count, LONG* previous);

}  // namespace plat
