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
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return FALSE;
  }
  cs->spin_count = spin_count;
  __atomic_store_n(&cs->magic, kCriticalSectionMagic, __ATOMIC_RELEASE);
  return TRUE;
}

bool CriticalSectionValid(const CRITICAL_SECTION* cs) {
  return cs != nullptr && __atomic_load_n(&cs->magic, __ATOMIC_ACQUIRE) == kCriticalSectionMagic;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (!CriticalSectionValid(cs)) return;
  __atomic_store_n(&cs->magic, 0u, __ATOMIC_RELEASE);
  pthread_mutex_destroy(&cs->mutex);
}

bool EnterCriticalSection(CRITICAL_SECTION* cs) {
  if (!CriticalSectionValid(cs)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  int rc = pthread_mutex_lock(&cs->mutex);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return false;
  }
  return true;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (!CriticalSectionValid(cs)) return;
  pthread_mutex_unlock(&cs->mutex);
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  if (!CriticalSectionValid(cs)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE;
}

}  // namespace plat
