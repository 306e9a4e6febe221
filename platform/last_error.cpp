/*
 * Keeps one last-error code per thread and translates errno values into Windows codes.
 * SetLastErrorFromErrno looks its argument up in a constant table and stores the result in the
 * calling thread's slot, where GetLastError finds it until the next store. Nothing here resets the
 * slot when a call succeeds, so a value may stem from an earlier failure.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace plat {

namespace {
thread_local DWORD t_last_error = 0;

struct ErrnoRow {
  int err;
  DWORD code;
};

// Several errno values may share one code, so the mapping cannot be reversed: ENOSPC and EDQUOT
// both give ERROR_DISK_FULL.
constexpr ErrnoRow kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {EPERM, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ESRCH, ERROR_INVALID_HANDLE},
    {EINTR, ERROR_OPERATION_ABORTED},
    {EIO, ERROR_IO_DEVICE},
    {ENXIO, ERROR_NOT_READY},
    {E2BIG, ERROR_INSUFFICIENT_BUFFER},
    {ENOEXEC, ERROR_BAD_COMMAND},
    {EBADF, ERROR_INVALID_HANDLE},
    {EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EACCES, ERROR_ACCESS_DENIED},
    {EFAULT, ERROR_NOACCESS},
    {EBUSY, ERROR_BUSY},
    {EEXIST, ERROR_FILE_EXISTS},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENODEV, ERROR_INVALID_DRIVE},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {ENOSPC, ERROR_DISK_FULL},
    {ESPIPE, ERROR_SEEK},
    {EROFS, ERROR_WRITE_PROTECT},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},
    {EDEADLK, ERROR_LOCK_VIOLATION},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {EOVERFLOW, ERROR_FILE_TOO_LARGE},
    {EDQUOT, ERROR_DISK_FULL},
};
}  // namespace

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD code) { t_last_error = code; }

DWORD ErrnoToWindows(int err) {
  for (const ErrnoRow& row : kErrnoTable)
    if (row.err == err) return row.code;
  // Reached by errno values without a row; 0 has its own and gives ERROR_SUCCESS.
  return ERROR_GEN_FAILURE;
}

void SetLastErrorFromErrno(int err) { t_last_error = ErrnoToWindows(err); }

}  // namespace plat
