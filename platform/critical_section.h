// Critical sections: re-entrant for their owner (a plain pthread mutex, the
// owning thread's tag and a nesting count) inside the C-visible record
// that hosts embed (QV_CRITICAL_SECTION, see include/qvutil/types.h).
#pragma once

#include <pthread.h>

#include "platform/win_types.h"
#include "qvutil/types.h"

using CRITICAL_SECTION = QV_CRITICAL_SECTION;

namespace plat {

// Value of QV_CRITICAL_SECTION::magic while the section is usable.
constexpr uint32_t kCriticalSectionMagic = 0x43534543u;  // "CSEC"

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin_count);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

inline bool CriticalSectionValid(const CRITICAL_SECTION* cs) {
  return cs != nullptr && __atomic_load_n(&cs->magic, __ATOMIC_ACQUIRE) == kCriticalSectionMagic;
}

// A value unique to the calling thread among live threads: its thread
// pointer, read without a call.
inline uintptr_t CurrentThreadTag() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

// Reports a refused entry through the last error (6, or the lock's own).
bool RefuseEntry(int error);

// Unlike Windows, entering reports whether the section was entered: a
// deleted or never initialised section is refused with false (and last
// error 6) instead of running the caller unprotected.
//
// Re-entry by the holder only counts: `owner` is written by the holder alone
// (set after taking the mutex, cleared before releasing it), so a thread
// reads its own tag there only while it holds the section.
inline bool EnterCriticalSection(CRITICAL_SECTION* cs) {
  if (!CriticalSectionValid(cs)) return RefuseEntry(0);
  const uintptr_t self = CurrentThreadTag();
  if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) == self) {
    cs->recursion++;
    return true;
  }
  const int rc = pthread_mutex_lock(&cs->mutex);
  if (rc != 0) return RefuseEntry(rc);
  __atomic_store_n(&cs->owner, self, __ATOMIC_RELAXED);
  cs->recursion = 1;
  return true;
}

// Leaving a section the thread does not hold does nothing.
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (!CriticalSectionValid(cs) || __atomic_load_n(&cs->owner, __ATOMIC_RELAXED) != CurrentThreadTag()) return;
  if (--cs->recursion == 0) {
    __atomic_store_n(&cs->owner, uintptr_t{0}, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&cs->mutex);
  }
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);

// Scoped entry; `entered()` says whether the section was taken.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CRITICAL_SECTION* cs) : cs_(cs), entered_(EnterCriticalSection(cs)) {}
  ~CriticalSectionGuard() {
    if (entered_) LeaveCriticalSection(cs_);
  }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  CRITICAL_SECTION* cs_;
  bool entered_;
};

}  // namespace plat
