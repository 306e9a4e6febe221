#include "platform/sibling_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

namespace {

constexpr const char kTempTag[] = ".tmp";
constexpr size_t kTempTagLen = sizeof kTempTag - 1;
constexpr size_t kRandomLen = 6;  // mkostemp's XXXXXX

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True while `name` still names the file open on fd.
bool NameIsFile(const std::string& name, int fd) {
  struct stat by_fd {
  }, by_name{};
  return ::fstat(fd, &by_fd) == 0 && ::lstat(name.c_str(), &by_name) == 0 && SameFile(by_fd, by_name);
}

bool LockExclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void SplitFolder(const std::string& path, std::string* folder, std::string* base) {
  const size_t sep = path.rfind('/');
  if (sep == std::string::npos) {
    *folder = ".";
    *base = path;
  } else {
    *folder = sep == 0 ? "/" : path.substr(0, sep);
    *base = path.substr(sep + 1);
  }
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool IsSiblingTempName(const std::string& target_base, const std::string& name) {
  if (name.size() != target_base.size() + kTempTagLen + kRandomLen) return false;
  if (name.compare(0, target_base.size(), target_base) != 0) return false;
  if (name.compare(target_base.size(), kTempTagLen, kTempTag) != 0) return false;
  for (size_t i = target_base.size() + kTempTagLen; i < name.size(); i++) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

SiblingTemp::~SiblingTemp() {
  if (fd_ < 0) return;
  const int err = errno;  // callers report the failure that led here
  // Removed while still locked: nobody can have taken it for stale.
  if (!committed_) ::unlink(name_.c_str());
  ::close(fd_);
  errno = err;
}

bool SiblingTemp::Create(const std::string& target) {
  target_ = target;
  // A cleaner can lock and remove the new file in the instant between its
  // creation and our lock; the name then no longer leads to it, and another
  // name is taken.
  for (int attempt = 0; attempt < 8; attempt++) {
    std::string name = target + kTempTag + std::string(kRandomLen, 'X');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    if (!LockExclusive(fd)) {
      const int err = errno;
      ::unlink(name.c_str());
      ::close(fd);
      errno = err;
      return false;
    }
    if (NameIsFile(name, fd)) {
      fd_ = fd;
      name_ = std::move(name);
      return true;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return false;
}

bool SiblingTemp::WriteAll(const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t put = ::write(fd_, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

bool SiblingTemp::Commit() {
  if (fd_ < 0 || committed_) {
    errno = EBADF;
    return false;
  }
  if (::fsync(fd_) != 0) return false;
  if (::rename(name_.c_str(), target_.c_str()) != 0) return false;
  committed_ = true;
  // The data was synced before the rename: a late close error says nothing
  // about what the target now holds.
  ::close(fd_);
  fd_ = -1;
  std::string folder, base;
  SplitFolder(target_, &folder, &base);
  SyncFolder(folder);
  return true;
}

void RemoveStaleSiblingTemps(const std::string& target) {
  std::string folder, base;
  SplitFolder(target, &folder, &base);
  if (base.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsSiblingTempName(base, name)) continue;
    // Never follow a link or wait on a device or pipe of that name.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Unlocked: its writer is gone. Removed only while the name still
      // leads to the file that was found unlocked.
      struct stat by_name {};
      if (::fstatat(dir_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, by_name))
        ::unlinkat(dir_fd, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace plat
