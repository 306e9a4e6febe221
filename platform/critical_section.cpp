/*
 * Sets up, deletes and tries to enter the records that the header's inline functions lock and
 * leave. The magic value is written last on set-up and cleared first on deletion, so entry is
 * refused outside that span. A section must be initialised before use and deleted only when no
 * thread holds it.
 */
#include "platform/critical_section.h"

#include <pthread.h>

#include <cstring>

#include "platform/last_error.h"

namespace plat {

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin_count) {
  if (cs == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(cs, 0, sizeof(*cs));
  // pthread functions return the error number instead of setting errno.
  int rc = pthread_mutex_init(&cs->mutex, nullptr);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return FALSE;
  }
  cs->spin_count = spin_count;
  __atomic_store_n(&cs->magic, kCriticalSectionMagic, __ATOMIC_RELEASE);
  return TRUE;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (!CriticalSectionValid(cs)) return;
  __atomic_store_n(&cs->magic, 0u, __ATOMIC_RELEASE);
  pthread_mutex_destroy(&cs->mutex);
}

bool RefuseEntry(int error) {
  if (error == 0)
    SetLastError(ERROR_INVALID_HANDLE);
  else
    SetLastErrorFromErrno(error);
  return false;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  if (!CriticalSectionValid(cs)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const uintptr_t self = CurrentThreadTag();
  if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) == self) {
    cs->recursion++;
    return TRUE;
  }
  // A section held by another thread gives FALSE without touching the last error.
  if (pthread_mutex_trylock(&cs->mutex) != 0) return FALSE;
  __atomic_store_n(&cs->owner, self, __ATOMIC_RELAXED);
  cs->recursion = 1;
  return TRUE;
}

}  // namespace plat
