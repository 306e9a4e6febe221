// Event objects and waits.
#include "platform/events.h"

#include "platform/handles.h"
#include "qvutil/os.h"

// Forwards each event call to the platform layer with its arguments unchanged and hands back that
// layer's result as it comes. A handle from the create or open call is what the set, reset, pulse
// and wait calls take, until the close call gives it up.
void* qvOSCreateEvent(void* security, int32_t manual_reset, int32_t initial_state, const char* name) {
  return plat::CreateEventA(security, manual_reset, initial_state, name);
}

void* qvOSOpenEvent(uint32_t access, int32_t inherit, const char* name) {
  return plat::OpenEventA(access, inherit, name);
}

int32_t qvOSSetEvent(void* event) { return plat::SetEvent(event); }
int32_t qvOSResetEvent(void* event) { return plat::ResetEvent(event); }
int32_t qvOSPulseEvent(void* event) { return plat::PulseEvent(event); }

uint32_t qvOSWaitForEvent(void* handle, uint32_t timeout_ms) { return plat::WaitForSingleObject(handle, timeout_ms); }

uint32_t qvOSWaitForMultipleEvents(uint32_t count, void* const* handles, int32_t wait_all, uint32_t timeout_ms) {
  return plat::WaitForMultipleObjects(count, handles, wait_all, timeout_ms);
}

int32_t qvOSCloseEvent(void* handle) { return plat::CloseHandle(handle); }
