// Threads.
#include "platform/threads.h"

#include <cerrno>
#include <cstdint>

#include "diag/errout.h"
#include "platform/fault.h"
#include "platform/handles.h"
#include "platform/last_error.h"
#include "qvutil/os.h"

namespace {

constexpr uint32_t kErrorMask = 0xC0000000u;
// Takes the text of the report as its one argument; used for each error reported here.
constexpr const char* kThreadError = "ERROR(qvThread): %s\n";

// Both null and -1, the Windows invalid handle value, stand for no thread.
bool NoThread(void* h) { return h == nullptr || reinterpret_cast<intptr_t>(h) == -1; }

// The texts are string literals, so the caller frees nothing. Each starts with a newline and so
// appears on the line below the "ERROR(qvThread):" prefix.
const char* CreateErrorText(int err) {
  switch (err) {
    case EAGAIN:
      return "\nCreate Thread Error - Too many threads";
    case ENOMEM:
      return "\nCreate Thread Error - ENOMEM";
    case EACCES:
      return "\nCreate Thread Error - Insufficentt resources";
    case EINVAL:
      return "\nCreate Thread Error - Invalid Argument or stack size";
    default:
      return "\nCreate Thread Error - Unknown Error";
  }
}

}  // namespace

namespace qv_threads {
// Lets tests see the report for each error number of the thread start.
const char* CreateErrorTextForTest(int err) { return CreateErrorText(err); }
}  // namespace qv_threads

int32_t qvOSCloseThread(void* handle, const char* /*name*/) { return plat::CloseHandle(handle); }

// A failed start returns null, logs the reason and sets the id to 1, so success must be judged by
// the handle and not by the id.
void* qvOSCreateThread(void* /*security*/, uint32_t stack_size, qvOSThreadProc start, void* arg, uint32_t flags,
                       uint32_t* thread_id, const char* /*name*/) {
  int err = 0;
  void* h = plat::CreateThread(stack_size, start, arg, flags, thread_id, &err);
  if (h == nullptr) {
    ErrFmtOut(kErrorMask, nullptr, 0, kThreadError, CreateErrorText(err));
    if (thread_id != nullptr) *thread_id = 1;
  }
  return h;
}

// App Nap is a macOS feature, so there is nothing to turn off here.
void qvOSDisableAppNap(void) {}

// Only the calling thread can be ended this way. The code relies on ExitThread not returning;
// otherwise control would run on into the refusal.
void qvOSExitSpecificThread(void* handle, uint32_t code) {
  if (NoThread(handle)) return;
  if (plat::IsCurrentThread(handle)) plat::ExitThread(code);
  // Ending another thread from outside would leave its locks held and its
  // stack unfreed: refuse it.
  ErrFmtOut(kErrorMask, nullptr, 0, kThreadError, "qvOSExitSpecificThread(): the handle is not the calling thread");
  plat::SetLastError(ERROR_INVALID_PARAMETER);
}

void qvOSExitThread(uint32_t code) { plat::ExitThread(code); }

void* qvOSGetCurrentThread(void) { return plat::GetCurrentThread(); }

uint32_t qvOSGetCurrentThreadId(void) { return plat::GetCurrentThreadId(); }

// The code is cleared before the handle is tested, so a missing thread gives 0 with a code of 0
// and never leaves the caller's variable unset.
int32_t qvOSGetExitCodeThread(void* handle, uint32_t* code) {
  if (code == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *code = 0;
  if (NoThread(handle)) return 0;
  // The second function clears the code again, in case the first had already stored one, and
  // answers 1.
  return qv_fault::Guard([&] { return plat::GetExitCodeThread(handle, code); },
                         [&] {
                           *code = 0;
                           return 1;
                         });
}

// This wrapper and the next four answer 0 for a missing thread without calling the platform layer,
// so the last error stays as it was.
int32_t qvOSGetThreadPriority(void* handle) { return NoThread(handle) ? 0 : plat::GetThreadPriority(handle); }

uint32_t qvOSResumeThread(void* handle) { return NoThread(handle) ? 0 : plat::ResumeThread(handle); }

uint64_t qvOSSetThreadAffinityMask(void* handle, uint64_t mask) {
  return NoThread(handle) ? 0 : plat::SetThreadAffinityMask(handle, mask);
}

int32_t qvOSSetThreadPriority(void* handle, int32_t priority) {
  return NoThread(handle) ? 0 : plat::SetThreadPriority(handle, priority);
}

int32_t qvOSSetThreadPriorityBoost(void* handle, int32_t disable) {
  return NoThread(handle) ? 0 : plat::SetThreadPriorityBoost(handle, disable);
}

// The platform's answer is passed on unchanged. Only a failure with ERROR_NOT_SUPPORTED is logged;
// other failures are left for the caller to find in the last error.
uint32_t qvOSSuspendThread(void* handle) {
  const uint32_t prev = plat::SuspendThread(handle);
  if (prev == 0xFFFFFFFFu && plat::GetLastError() == ERROR_NOT_SUPPORTED)
    ErrFmtOut(kErrorMask, nullptr, 0, kThreadError,
              "qvOSSuspendThread(): a thread that has started cannot be suspended on this system");
  return prev;
}

uint32_t qvOSTerminateThread(void* handle, uint32_t exit_code) {
  if (NoThread(handle)) return 0;
  // Declared outside both functions below because the second one returns whatever the first had
  // read by then, or 0.
  uint32_t code = 0;  // the last exit code read
  return qv_fault::Guard(
      [&]() -> uint32_t {
        // Reading the exit code first avoids ending a thread that is already done: one that
        // finished with 7 gives 7, and exit_code goes unused. A successful termination gives 1.
        if (!plat::GetExitCodeThread(handle, &code)) return 0;
        if (code != STILL_ACTIVE) return code;  // ended already: nothing to end
        if (plat::TerminateThread(handle, exit_code)) return 1;
        if (plat::GetLastError() == ERROR_NOT_SUPPORTED)
          ErrFmtOut(kErrorMask, nullptr, 0, kThreadError,
                    "qvOSTerminateThread(): a running thread cannot be ended from outside on this system");
        return 0;
      },
      [&] {
        ErrFmtOut(kErrorMask, nullptr, 0, kThreadError, "Exception: qvOSTerminateThread()");
        return code;
      });
}
