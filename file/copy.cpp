// The system copy and move: whole local files, never replacing by accident.
#include "file/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file/native_path.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace qv_file {

namespace {

// Owns one descriptor and closes it on every return path. A negative value, as a failed open
// gives, is held but not closed, so callers test get() first.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
  // nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Returns 0 at end of input, else an errno value. Both loops use the descriptors' own file
// positions, so when copy_file_range gives up, read and write carry on from the byte it reached.
int CopyData(int in, int out) {
  bool plain = false;
  for (;;) {
    ssize_t n;
    if (!plain) {
      n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      continue;
    }
    char buf[1 << 16];
    n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // write may take less than asked: of 65536 bytes read, a first write of 40000 leaves done at
    // 40000, and the next asks for 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

}  // namespace

int CopyNative(const char* source, const char* dest, CopyTarget target) {
  Fd in(open(source, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat st;
  if (fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EISDIR;
  mode_t mode = st.st_mode & 07777;
  // No O_TRUNC here: open would empty the file before the device and inode comparison below could
  // find that it is the source.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (target == CopyTarget::kFresh) {
    if (unlink(dest) != 0 && errno != ENOENT) return errno;
    // If the name reappears after the unlink, O_EXCL makes open fail with EEXIST instead of
    // writing into that file.
    flags |= O_EXCL | O_NOFOLLOW;
  } else if (target == CopyTarget::kFailIfExists) {
    flags |= O_EXCL;
  }
  Fd out(open(dest, flags, mode | S_IWUSR));
  if (out.get() < 0) return errno;
  // Only O_EXCL proves that this call made the file, so under kReplace a failure never deletes the
  // target.
  bool created = (flags & O_EXCL) != 0;
  int err = 0;
  struct stat dst;
  if (fstat(out.get(), &dst) != 0) {
    err = errno;
  } else if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
    // Truncating the target would destroy the source.
    return EBUSY;
  }
  if (err == 0 && !created && ftruncate(out.get(), 0) != 0) err = errno;
  if (err == 0) err = CopyData(in.get(), out.get());
  // The umask may have cut the mode given to open, and an existing target kept its own. A 0444
  // source is created as 0644, less the umask, and becomes 0444 here.
  if (err == 0 && fchmod(out.get(), mode) != 0) err = errno;
  if (err == 0) {
    // Set after the data, since each write moves the modification time.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.get(), times) != 0) err = errno;
  }
  // Closed by hand because close can report a late write error; an earlier error is kept.
  if (close(out.release()) != 0 && err == 0) err = errno;
  if (err != 0 && created) unlink(dest);
  return err;
}

// The errno of renameat2 picks the road: EINVAL tries a hard link, EXDEV copies, anything else is
// returned.
int MoveNoReplace(const char* source, const char* dest) {
  if (renameat2(AT_FDCWD, source, AT_FDCWD, dest, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  struct stat st;
  if (err == EINVAL) {
    // A file system without RENAME_NOREPLACE: a hard link refuses an
    // existing name just as well.
    if (lstat(source, &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (link(source, dest) != 0) return errno;
      // Both names now reach one file, so dropping the new one restores the starting state.
      if (unlink(source) != 0) {
        int e = errno;
        unlink(dest);
        return e;
      }
      return 0;
    }
    return err;
  }
  if (err != EXDEV) return err;
  if (lstat(source, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EXDEV;
  err = CopyNative(source, dest, CopyTarget::kFailIfExists);
  if (err != 0) return err;
  {
    Fd out(open(dest, O_RDONLY | O_CLOEXEC));
    // The data must be on disk before the source, its only other copy, is removed.
    if (out.get() < 0 || fsync(out.get()) != 0) {
      err = errno;
      unlink(dest);
      return err;
    }
  }
  if (unlink(source) != 0) {
    err = errno;
    unlink(dest);
    return err;
  }
  return 0;
}

}  // namespace qv_file

namespace {

int32_t CopyOrMove(const char* source, const char* dest, int (*op)(const char*, const char*, bool), bool flag) {
  if (source == nullptr || dest == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  qv_file::NativePath src(source);
  if (!src.ok()) return 0;
  qv_file::NativePath dst(dest);
  if (!dst.ok()) return 0;
  int err = op(src.c_str(), dst.c_str(), flag);
  if (err == 0) return 1;
  if (err == EBUSY)
    plat::SetLastError(ERROR_SHARING_VIOLATION);
  else
    qv_file::SetLastErrorForPath(err, err == EEXIST ? dst.c_str() : src.c_str());
  return 0;
}

int CopyOp(const char* s, const char* d, bool fail) {
  return qv_file::CopyNative(s, d, fail ? qv_file::CopyTarget::kFailIfExists : qv_file::CopyTarget::kReplace);
}

int MoveOp(const char* s, const char* d, bool) { return qv_file::MoveNoReplace(s, d); }

}  // namespace

int32_t qvOSCopyFile(const char* source, const char* dest, int32_t fail_if_exists) {
  return CopyOrMove(source, dest, CopyOp, fail_if_exists != 0);
}

int32_t qvOSMoveFile(const char* source, const char* dest) { return CopyOrMove(source, dest, MoveOp, false); }
