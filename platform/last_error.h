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

}  // namespace plat
