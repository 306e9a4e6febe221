// The thread's last-error value, holding Windows error codes.
#pragma once

#include "platform/win_types.h"

namespace plat {

DWORD GetLastError();
void SetLastError(DWORD code);

// Maps an errno value to the Windows code that the same failure gets there.
DWORD ErrnoToWindows(int err);

// SetLastError(ErrnoToWindows(err)).
void SetLastErrorFromErrno(int err);

// Keeps the thread's last error across its scope, so that a report or a
// release made inside it leaves the value the caller is about to read.
class KeepLastError {
 public:
  KeepLastError() : kept_(GetLastError()) {}
  ~KeepLastError() { SetLastError(kept_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD kept_;
};

}  // namespace plat
