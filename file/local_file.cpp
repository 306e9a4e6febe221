// Local files: the Windows file-creation rules carried onto open(2), and
// reads and writes that move the whole count.
//
// The record's `handle` is the file descriptor. Reads and writes loop over
// partial transfers and interruptions, so a short count means the end of
// the file (or a full disk). Calls with an overlapped complete before they
// return. A no-buffering open uses O_DIRECT where the file system has it
// and falls back to buffered I/O where it is refused, at the open or at a
// transfer whose buffer or length does not meet its alignment.
#include "file/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "diag/errout.h"
#include "diag/redact.h"
#include "file/file_record.h"
#include "file/file_settings.h"
#include "file/native_path.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "qvutil/os.h"

namespace qv_file {

namespace {

constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kFileReadData = 0x1;
constexpr uint32_t kFileWriteData = 0x2;
constexpr uint32_t kFileAppendData = 0x4;
constexpr DWORD kIoPending = ERROR_IO_PENDING;
constexpr DWORD kUnexpectedNetError = ERROR_UNEXP_NET_ERR;

// The Windows SECURITY_ATTRIBUTES record: only the inheritance flag means
// something here.
struct SecurityAttributes {
  uint32_t length;
  void* descriptor;
  int32_t inherit;
};

std::atomic<LocalReadFn> g_read_hook{nullptr};

int Fd(const FileRecord* r) { return static_cast<int>(r->handle); }

void SleepMs(uint32_t ms) {
  struct timespec ts {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waiting for a file that may appear: every second until `seconds` have
// passed, counted as an unsigned difference of the millisecond clock.
class WaitRule {
 public:
  explicit WaitRule(bool may_wait) {
    uint32_t seconds = 0;
    if (may_wait && ReadFileWaitTimeout(&seconds) && seconds > 0) {
      uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
      limit_ms_ = ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(ms);
      start_ = static_cast<uint32_t>(qvOSGetMs());
    }
  }
  bool waits() const { return limit_ms_ != 0; }
  // Sleeps up to a second and answers true while time is left for another
  // try (the last try comes at the deadline itself).
  bool SleepAgain() const {
    if (limit_ms_ == 0) return false;
    uint32_t elapsed = static_cast<uint32_t>(qvOSGetMs()) - start_;
    if (elapsed >= limit_ms_) return false;
    uint32_t left = limit_ms_ - elapsed;
    SleepMs(left < 1000 ? left : 1000);
    return true;
  }

 private:
  uint32_t limit_ms_ = 0;
  uint32_t start_ = 0;
};

// Every report below is made under plat::KeepLastError: the caller is about
// to read the last error of the failure, not the report's.
DWORD CodeForErrno(int err) {
  switch (err) {
    case ESTALE:
    case EREMOTEIO:
    case ENETDOWN:
    case ENETRESET:
    case EHOSTDOWN:
      return kUnexpectedNetError;
    default:
      return plat::ErrnoToWindows(err);
  }
}

bool DropDirectIo(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || (fl & O_DIRECT) == 0) return false;
  return fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0;
}

// Moves count bytes; answers the bytes moved and leaves the errno of a
// failure in *err (0 when the transfer ended at the end of the file).
template <class Op>
size_t Transfer(int fd, size_t count, int* err, Op op) {
  size_t got = 0;
  *err = 0;
  while (got < count) {
    ssize_t n = op(got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EINVAL && DropDirectIo(fd)) continue;
    *err = errno;
    break;
  }
  return got;
}

ssize_t SysRead(int fd, void* buf, size_t n, int64_t offset) {
  if (LocalReadFn hook = g_read_hook.load(std::memory_order_relaxed)) return hook(fd, buf, n, offset);
  return offset >= 0 ? pread(fd, buf, n, offset) : read(fd, buf, n);
}

uint64_t OverlappedOffset(const QV_OVERLAPPED* ov) {
  return (static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset;
}

// ---- open ----

int OpenFlags(const FileOpenArgs& a, bool* ok) {
  *ok = true;
  const bool rd = (a.access & (QV_GENERIC_READ | kGenericAll | kFileReadData)) != 0;
  const bool wr = (a.access & (QV_GENERIC_WRITE | kGenericAll | kFileWriteData | kFileAppendData)) != 0;
  int o = wr ? (rd ? O_RDWR : O_WRONLY) : O_RDONLY;
  const auto* sa = static_cast<const SecurityAttributes*>(a.security);
  if (sa == nullptr || sa->inherit == 0) o |= O_CLOEXEC;
  if ((a.flags & QV_FILE_FLAG_WRITE_THROUGH) != 0) o |= O_DSYNC;
  if ((a.flags & QV_FILE_FLAG_NO_BUFFERING) != 0) o |= O_DIRECT;
  switch (a.disposition) {
    case QV_CREATE_NEW:
    case QV_CREATE_ALWAYS:
    case QV_OPEN_ALWAYS:
      o |= O_CREAT | O_EXCL;
      break;
    case QV_OPEN_EXISTING:
      break;
    case QV_TRUNCATE_EXISTING:
      if (!wr) *ok = false;
      o |= O_TRUNC;
      break;
    default:
      *ok = false;
  }
  return o;
}

int OpenOnce(const char* native, int oflags, mode_t mode) {
  for (;;) {
    int fd = open(native, oflags, mode);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno == EINVAL && (oflags & O_DIRECT) != 0) {
      oflags &= ~O_DIRECT;
      continue;
    }
    return -1;
  }
}

// What the open learns of the file behind a descriptor.
enum class FileForm { kPositional, kStream, kFolder };

// One zero-byte positional read tells the three forms apart without the
// cost of a stat (the dearer half of an open that only reads): a folder
// answers EISDIR, a pipe or another file without a position ESPIPE, and a
// file with a position 0 (or EBADF when opened for writing only, which is
// checked after the position). A zero-byte read has no other effect: the
// kernel returns before touching the file or its access time. Anything
// else is asked of fstat.
FileForm FormOf(int fd, bool* known) {
  *known = true;
  char none;
  if (pread(fd, &none, 0, 0) == 0) return FileForm::kPositional;
  switch (errno) {
    case EBADF:
      return FileForm::kPositional;
    case EISDIR:
      return FileForm::kFolder;
    case ESPIPE:
      return FileForm::kStream;
    default:
      break;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *known = false;
    return FileForm::kPositional;
  }
  if (S_ISDIR(st.st_mode)) return FileForm::kFolder;
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ? FileForm::kPositional : FileForm::kStream;
}

// One try of the open; the descriptor, or -1 with the last error set.
int TryOpen(const char* native, const FileOpenArgs& a, FileForm* form) {
  bool ok;
  int oflags = OpenFlags(a, &ok);
  if (!ok) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const mode_t mode = (a.flags & QV_FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  bool existed = false;
  int fd = OpenOnce(native, oflags, mode);
  if (fd < 0 && errno == EEXIST && (a.disposition == QV_CREATE_ALWAYS || a.disposition == QV_OPEN_ALWAYS)) {
    // The file is there: open it as it is (or emptied), with the creating
    // open tried again should it vanish in between.
    int again = (oflags & ~(O_CREAT | O_EXCL)) | (a.disposition == QV_CREATE_ALWAYS ? O_TRUNC : 0);
    for (int tries = 0; fd < 0 && tries < 8; ++tries) {
      fd = OpenOnce(native, again, mode);
      if (fd >= 0) {
        existed = true;
        break;
      }
      if (errno != ENOENT) break;
      fd = OpenOnce(native, oflags, mode);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    SetLastErrorForPath(errno, native);
    return -1;
  }
  bool known;
  *form = FormOf(fd, &known);
  if (!known) {
    plat::SetLastErrorFromErrno(errno);
    close(fd);
    return -1;
  }
  // A folder opens only with backup semantics, as on Windows.
  if (*form == FileForm::kFolder && (a.flags & QV_FILE_FLAG_BACKUP_SEMANTICS) == 0) {
    close(fd);
    plat::SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  if ((a.flags & QV_FILE_FLAG_SEQUENTIAL_SCAN) != 0) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if ((a.flags & QV_FILE_FLAG_RANDOM_ACCESS) != 0) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (a.disposition == QV_CREATE_ALWAYS || a.disposition == QV_OPEN_ALWAYS)
    plat::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return fd;
}

void ReportOpenFailure(const FileOpenArgs& a) {
  DWORD code = plat::GetLastError();
  const char* text = plat::SystemMessageText(code);
  // The path may come from a redirection setting: it is shown as every
  // other logged path is, with any credentials hidden.
  const std::string shown = qv_diag::RedactUrlForLog(a.redirected_path);
  {
    plat::KeepLastError keep;
    ErrOut("qvOSCreateFile(%s,0x%08X,0x%08X,0x%08X,0x%08X)-FAIL=0x%08X(%d)(%s) ", shown.c_str(), a.access, a.share,
           a.disposition, a.flags, code, static_cast<int>(code), text != nullptr ? text : "");
  }
}

bool IsLocalPath(const char* /*path*/) { return true; }

// The local kind's state behind each record.
struct LocalState {
  // 1 for pipes and devices: they are read and written as streams, at no
  // position of the library's own.
  uint32_t streaming;
};

FileRecord* LocalOpen(const FileOpenArgs& a) {
  NativePath native(a.redirected_path);
  if (!native.ok()) {
    ReportOpenFailure(a);
    return nullptr;
  }
  FileForm form;
  int fd = TryOpen(native.c_str(), a, &form);
  if (fd < 0) {
    // The wait setting matters only once a try has failed: an open that
    // succeeds at once reads no setting.
    const WaitRule wait(!a.no_wait);
    while (wait.SleepAgain() && (fd = TryOpen(native.c_str(), a, &form)) < 0) {
    }
  }
  if (fd < 0) {
    ReportOpenFailure(a);
    return nullptr;
  }
  // The size is asked of the system only for a byte range, which needs it
  // now; every size call of a local handle asks the system anyway.
  uint64_t size = kUnknownSize;
  struct stat st;
  if (a.ranged && fstat(fd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
  DWORD open_error = plat::GetLastError();
  FileRecord* r = FileRecordNew(a, a.stripped_path);
  if (r != nullptr && (a.flags & QV_FILE_FLAG_DELETE_ON_CLOSE) != 0) {
    r->aux[0] = strdup(native.c_str());
    if (r->aux[0] == nullptr) {
      FileRecordFree(r);
      r = nullptr;
    }
  }
  if (r == nullptr) {
    close(fd);
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  r->handle = fd;
  if (a.template_file == -1) r->templateFile = 0;
  r->size = size;
  KindState<LocalState>(r).streaming = form == FileForm::kStream ? 1 : 0;
  plat::SetLastError(open_error);
  return r;
}

// ---- handle operations ----
//
// A regular file's position is the record's `position`: every transfer is
// positional (pread, pwrite), so a read costs one system call and a seek
// none. Pipes and devices have no position and are read and written as
// streams.

bool Streaming(FileRecord* r) { return KindState<LocalState>(r).streaming != 0; }

// The position of a move, or false (last error 131) for one before the
// start or beyond the 63-bit range.
bool MoveTarget(FileRecord* r, int64_t distance, uint32_t method, uint64_t* out) {
  int64_t base = 0;
  if (method == QV_FILE_CURRENT) {
    base = static_cast<int64_t>(r->position);
  } else if (method == QV_FILE_END) {
    struct stat st;
    if (fstat(Fd(r), &st) != 0) {
      plat::SetLastError(CodeForErrno(errno));
      return false;
    }
    base = st.st_size;
  }
  int64_t target;
  if (base < 0 || __builtin_add_overflow(base, distance, &target) || target < 0) {
    plat::SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  *out = static_cast<uint64_t>(target);
  return true;
}

// Streams have no position: every move is refused as the system refuses it.
bool StreamMove() {
  plat::SetLastError(ERROR_SEEK);
  return false;
}

int32_t LocalRead(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED* ov, uint64_t at) {
  const int fd = Fd(r);
  auto* out = static_cast<uint8_t*>(buffer);
  bool network_retried = false;
  for (;;) {
    // The wait setting is read at the first failed try: a read that
    // succeeds reads no setting.
    std::optional<WaitRule> wait;
    for (;;) {
      int64_t offset = -1;
      if (!Streaming(r)) {
        if (at != kNoOffset)
          offset = static_cast<int64_t>(at);
        else if (ov != nullptr)
          offset = static_cast<int64_t>(OverlappedOffset(ov));
        else
          offset = static_cast<int64_t>(r->position);
      }
      int err;
      size_t got = Transfer(fd, count, &err, [&](size_t from, size_t n) {
        return SysRead(fd, out + from, n, offset >= 0 ? offset + static_cast<int64_t>(from) : -1);
      });
      if (err == 0 || got > 0) {
        // Like the system's synchronous read at an offset: the position ends
        // after the bytes read.
        r->position = (offset >= 0 ? static_cast<uint64_t>(offset) : r->position) + got;
        if (done != nullptr) *done = static_cast<uint32_t>(got);
        CompleteOverlapped(ov, static_cast<uint32_t>(got));
        return 1;
      }
      DWORD code = CodeForErrno(err);
      plat::SetLastError(code);
      const int handle_low = static_cast<int>(static_cast<uint32_t>(HandleOf(r)));
      if (code == kUnexpectedNetError && !network_retried) {
        network_retried = true;
        {
          plat::KeepLastError keep;
          ErrOut("qvOSReadFile An unexpected network error occurred. (%d %d)-FAIL=0x%08X(%d)\n", handle_low,
                 static_cast<int>(count), code, static_cast<int>(code));
        }
        break;  // starts over with a new deadline
      }
      if (code > 0 && code != kIoPending) {
        plat::KeepLastError keep;
        ErrOut("qvOSReadFile(%d %d)-FAIL=0x%08X(%d)\n", handle_low, static_cast<int>(count), code,
               static_cast<int>(code));
      }
      if (!wait) wait.emplace(true);
      if (!wait->SleepAgain()) return 0;
    }
  }
}

int32_t LocalWrite(FileRecord* r, const void* buffer, uint32_t count, uint32_t* done, const void* extra) {
  const int fd = Fd(r);
  auto* ov = static_cast<QV_OVERLAPPED*>(const_cast<void*>(extra));
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t offset = -1;
  if (!Streaming(r)) offset = static_cast<int64_t>(ov != nullptr ? OverlappedOffset(ov) : r->position);
  int err;
  size_t put = Transfer(fd, count, &err, [&](size_t from, size_t n) {
    return offset >= 0 ? pwrite(fd, in + from, n, offset + static_cast<int64_t>(from)) : write(fd, in + from, n);
  });
  if (err == 0 && put < count) err = ENOSPC;
  r->position = (offset >= 0 ? static_cast<uint64_t>(offset) : r->position) + put;
  if (r->position > r->size) r->size = r->position;
  if (done != nullptr) *done = static_cast<uint32_t>(put);
  CompleteOverlapped(ov, static_cast<uint32_t>(put));
  if (err == 0) return 1;
  DWORD code = CodeForErrno(err);
  plat::SetLastError(code);
  if (code == 0 || static_cast<int32_t>(code) < 0 || code == kIoPending) return 0;
  char text[1024];
  std::snprintf(text, sizeof text, "qvOSWriteFile(%p %d)-FAIL=0x%08X(%d) ", static_cast<void*>(r),
                static_cast<int>(count), code, static_cast<int>(code));
  {
    plat::KeepLastError keep;
    ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvFile): %s\n", text);
  }
  return 0;
}

bool LocalSetPosition(FileRecord* r, uint64_t offset) {
  if (Streaming(r)) return StreamMove();
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    plat::SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  return true;
}

// Every move of a local record: streams refuse it as the system does, a
// target before the start or beyond the 63-bit range is refused with 131,
// and an accepted one becomes the record's position.
bool LocalMove(FileRecord* r, int64_t distance, uint32_t method, uint64_t* target) {
  if (Streaming(r)) return StreamMove();
  if (!MoveTarget(r, distance, method, target)) return false;
  r->position = *target;
  return true;
}

int64_t LocalSeek(FileRecord* r, int64_t offset) {
  // A negative offset means the end, as for every other kind.
  uint64_t target;
  if (!(offset < 0 ? LocalMove(r, 0, QV_FILE_END, &target) : LocalMove(r, offset, QV_FILE_BEGIN, &target))) {
    r->position = kUnknownSize;
    return -1;
  }
  return static_cast<int64_t>(target);
}

uint32_t LocalSetPointer(FileRecord* r, int32_t low, int32_t* high, uint32_t method) {
  int32_t hi;
  if (high != nullptr)
    hi = *high;
  else
    hi = (method == QV_FILE_CURRENT || method == QV_FILE_END) && low < 0 ? -1 : 0;
  int64_t distance =
      static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(low));
  uint64_t target;
  if (!LocalMove(r, distance, method, &target)) return 0xFFFFFFFFu;
  if (high != nullptr) *high = static_cast<int32_t>(static_cast<uint32_t>(target >> 32));
  return static_cast<uint32_t>(target);
}

int32_t LocalSetPointerEx(FileRecord* r, int64_t distance, uint64_t* new_position, uint32_t method) {
  uint64_t target;
  if (!LocalMove(r, distance, method, &target)) return 0;
  if (new_position != nullptr) *new_position = target;
  return 1;
}

int64_t LocalTell(FileRecord* r) {
  if (Streaming(r)) return -1;
  return r->position > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(r->position);
}

bool LocalSize(FileRecord* r, uint64_t* size) {
  struct stat st;
  if (fstat(Fd(r), &st) != 0) {
    plat::SetLastError(CodeForErrno(errno));
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool LocalEof(FileRecord* r) {
  uint64_t size;
  int64_t pos = LocalTell(r);
  if (!LocalSize(r, &size)) return true;
  return pos >= static_cast<int64_t>(size);
}

int32_t LocalSetEnd(FileRecord* r) {
  const int64_t pos = LocalTell(r);
  if (pos >= 0 && ftruncate(Fd(r), static_cast<off_t>(pos)) == 0) {
    r->size = static_cast<uint64_t>(pos);
    return 1;
  }
  DWORD code = pos < 0 ? ERROR_SEEK : CodeForErrno(errno);
  plat::SetLastError(code);
  if (code != 0 && static_cast<int32_t>(code) > 0 && code != kIoPending) {
    plat::KeepLastError keep;
    ErrOut("qvOSSetEndOfFile(%d)-FAIL=0x%08X(%d) ", static_cast<int>(static_cast<uint32_t>(HandleOf(r))), code,
           static_cast<int>(code));
  }
  return 0;
}

int32_t LocalFlush(FileRecord* r) {
  if (fsync(Fd(r)) == 0) return 1;
  plat::SetLastError(CodeForErrno(errno));
  return 0;
}

int32_t LocalOverlappedResult(FileRecord* /*r*/, QV_OVERLAPPED* ov, uint32_t* bytes, int32_t /*wait*/) {
  if (ov == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (bytes != nullptr) *bytes = static_cast<uint32_t>(ov->InternalHigh);
  return 1;
}

int32_t LocalRelease(FileRecord* r) {
  const int fd = Fd(r);
  // Delete on close removes the name only while it still names this file.
  if (r->aux[0] != nullptr) {
    struct stat mine, named;
    const char* name = static_cast<const char*>(r->aux[0]);
    if (fstat(fd, &mine) == 0 && stat(name, &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
      unlink(name);
  }
  int32_t result = 1;
  if (close(fd) != 0) {
    DWORD code = CodeForErrno(errno);
    plat::SetLastError(code);
    result = 0;
    if (static_cast<int32_t>(code) >= 1 && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
        code != kIoPending) {
      plat::KeepLastError keep;
      ErrOut("qvOSCloseFile(%d)-FAIL=0x%08X(%d) ", static_cast<int>(static_cast<uint32_t>(HandleOf(r))), code,
             static_cast<int>(code));
    }
  }
  FileRecordFree(r);
  return result;
}

const FileStorageOps kStorage{.recognise = IsLocalPath,
                              .open = LocalOpen,
                              .probe = LocalProbe,
                              .folder_has_entry = nullptr,
                              .remove = LocalRemove};

// The local kind's positioning and size calls differ from the Record* ones
// that memory and remote records share: the system holds the file, so the
// size comes from fstat (another writer may have changed it) and seeks to
// the end use it; streams (pipes, devices) have no position; a target
// before the start is refused with 131 as the system refuses it instead of
// wrapping; tell refuses positions beyond 63 bits; set_end truncates and
// flush syncs the file; an overlapped result reports what the completed
// transfer stored in the overlapped record.
const FileHandleOps kHandle{.read = LocalRead,
                            .write = LocalWrite,
                            .set_position = LocalSetPosition,
                            .seek = LocalSeek,
                            .set_pointer = LocalSetPointer,
                            .set_pointer_ex = LocalSetPointerEx,
                            .tell = LocalTell,
                            .eof = LocalEof,
                            .set_end = LocalSetEnd,
                            .flush = LocalFlush,
                            .size = LocalSize,
                            .overlapped_result = LocalOverlappedResult,
                            .release = LocalRelease,
                            .drain = nullptr,
                            .can_seek = true};

}  // namespace

void SetLocalReadHookForTest(LocalReadFn fn) { g_read_hook.store(fn, std::memory_order_relaxed); }

extern const FileKind kLocalFileKind;
const FileKind kLocalFileKind{.code = FILE_KIND_LOCAL,
                              .name = "local",
                              .traits = 0,
                              .storage = &kStorage,
                              .handle = &kHandle,
                              .list = &kLocalListOps,
                              .state_size = sizeof(LocalState)};

}  // namespace qv_file
