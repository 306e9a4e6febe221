// Critical sections: a recursive pthread mutex inside the C-visible record
// that hosts embed (QV_CRITICAL_SECTION, see include/qvutil/types.h).
#pragma once

#include "platform/win_types.h"
#include "qvutil/types.h"

using CRITICAL_SECTION = QV_CRITICAL_SECTION;

namespace plat {

// Value of QV_CRITICAL_SECTION::magic while the section is usable.
constexpr uint32_t kCriticalSectionMagic = 0x43534543u;  // "CSEC"

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin_count);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
// Unlike Windows, entering reports whether the section was entered: a
// deleted or never initialised section is refused with false (and last
// error 6) instead of running the caller unprotected.
bool EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
bool CriticalSectionValid(const CRITICAL_SECTION* cs);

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
