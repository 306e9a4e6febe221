// Event objects (CreateEventA and relatives) on the handle table.
#pragma once

#include "platform/win_types.h"

namespace plat {

// Names live in a process-local namespace shared with the other named
// objects; the "Global\" and "Local\" prefixes are accepted and ignored.
HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, const char* name);
HANDLE OpenEventA(DWORD access, BOOL inherit, const char* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
BOOL PulseEvent(HANDLE h);

}  // namespace plat
