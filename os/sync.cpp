// Semaphores, critical sections, interlocked operations and the OpenGL lock.
#include <pthread.h>

#include <atomic>
#include <thread>

#include "diag/errout.h"
#include "platform/critical_section.h"
#include "platform/handles.h"
#include "platform/last_error.h"
#include "platform/semaphores.h"
#include "qvutil/os.h"

namespace {

// The OpenGL lock: made once, safely against concurrent first calls.
QV_CRITICAL_SECTION g_gl_lock;
std::atomic<int> g_gl_state{0};  // 0 not made, 1 being made, 2 made

// The acquire load pairs with the release store in MakeGlLock, so a thread that reads 2 also sees
// the fully initialized section.
bool GlLockMade() { return g_gl_state.load(std::memory_order_acquire) == 2; }

// Exactly one caller moves the state from 0 to 1 and initializes the section; the others yield
// until it reads 2. Either way the section is ready on return. The state never goes back, so the
// lock is made once per process.
void MakeGlLock() {
  int expected = 0;
  if (g_gl_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    plat::InitializeCriticalSectionAndSpinCount(&g_gl_lock, 0);
    // This must follow the initialization: a thread that saw 2 earlier could enter a half-made
    // section.
    g_gl_state.store(2, std::memory_order_release);
    return;
  }
  while (!GlLockMade()) std::this_thread::yield();
}

}  // namespace

int32_t qvOSCloseSemaphore(void* handle) { return plat::CloseHandle(handle); }

void* qvOSCreateSemaphore(void* security, int32_t initial, int32_t maximum, const char* name) {
  return plat::CreateSemaphoreA(security, initial, maximum, name);
}

void qvOSDeleteCriticalSection(QV_CRITICAL_SECTION* section) { plat::DeleteCriticalSection(section); }

int32_t qvOSEnterCriticalSection(QV_CRITICAL_SECTION* section) {
  if (plat::EnterCriticalSection(section)) return 1;
  plat::KeepLastError keep;
  ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvThread): %s\n",
            "qvOSEnterCriticalSection(): the section is deleted or damaged; not entered");
  return 0;
}

int32_t qvOSInitializeCriticalSection(QV_CRITICAL_SECTION* section) {
  return plat::InitializeCriticalSectionAndSpinCount(section, 0);
}

// On a mismatch the builtin writes the value it found into comparand, and on a match comparand
// already equals it. With a target of 5, comparand 5 and exchange 9, the target becomes 9 and 5 is
// returned; with a target of 7 it stays 7 and 7 is returned. The swap happened exactly when the
// result equals the comparand passed in.
uint32_t qvOSInterlockedCompareExchange(volatile uint32_t* target, int32_t exchange, uint32_t comparand) {
  __atomic_compare_exchange_n(target, &comparand, static_cast<uint32_t>(exchange), false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;  // the old value either way
}

uint64_t qvOSInterlockedCompareExchangePointer(volatile uint64_t* target, uint64_t exchange, uint64_t comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Returns the new value, so a count going from 1 to 0 yields 0. Decrementing 0 wraps to
// 4294967295.
uint32_t qvOSInterlockedDecrement(volatile uint32_t* target) {
  return __atomic_sub_fetch(target, 1u, __ATOMIC_SEQ_CST);
}

// Unlike the increment and decrement, this returns the value held before the call.
uint32_t qvOSInterlockedExchange(volatile uint32_t* target, int32_t value) {
  return __atomic_exchange_n(target, static_cast<uint32_t>(value), __ATOMIC_SEQ_CST);
}

uint64_t qvOSInterlockedExchangePointer(volatile uint64_t* target, uint64_t value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

uint32_t qvOSInterlockedIncrement(volatile uint32_t* target) {
  return __atomic_add_fetch(target, 1u, __ATOMIC_SEQ_CST);
}

void qvOSLeaveCriticalSection(QV_CRITICAL_SECTION* section) { plat::LeaveCriticalSection(section); }

void qvOSLockOpenGL(void) {
  if (!GlLockMade()) MakeGlLock();
  qvOSEnterCriticalSection(&g_gl_lock);
}

void* qvOSOpenSemaphore(uint32_t access, int32_t inherit, const char* name) {
  return plat::OpenSemaphoreA(access, inherit, name);
}

int32_t qvOSReleaseSemaphore(void* handle, int32_t count, int32_t* previous) {
  return plat::ReleaseSemaphore(handle, count, previous);
}

int32_t qvOSTryEnterCriticalSection(QV_CRITICAL_SECTION* section) { return plat::TryEnterCriticalSection(section); }

void qvOSUnlockOpenGL(void) {
  // Before the first qvOSLockOpenGL there is no section to leave, so the call does nothing.
  if (GlLockMade()) plat::LeaveCriticalSection(&g_gl_lock);
}

uint32_t qvOSWaitForSingleSemaphore(void* handle, uint32_t timeout_ms) {
  return plat::WaitForSingleObject(handle, timeout_ms);
}
