/*
 * Opens the file only to choose the thread's last error: the returned value is TRUST_E_NOSIGNATURE
 * on every path, and the release step has no state to free.
 */
#include "platform/win_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace plat {

int32_t WinVerifyTrustFile(const char* native_path) {
  {
    const int fd = open(native_path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWindows(errno));
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // A directory opens read-only without error, so its mode is what tells it apart here.
      SetLastError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_INVALID_FUNCTION);
    } else {
      SetLastError(TRUST_E_NOSIGNATURE);
    }
    if (fd >= 0) close(fd);
  }
  return static_cast<int32_t>(TRUST_E_NOSIGNATURE);
}

int32_t WinVerifyTrustRelease() { return 0; }

}  // namespace plat
