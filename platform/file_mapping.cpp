#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/last_error.h"
#include "platform/shared_names.h"

namespace plat {

namespace {

void SleepMs(long ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// Whether the name still refers to the object open on fd (a closer may have
// removed it, and another process made a new one, meanwhile).
bool NameRefersTo(const std::string& shm, int fd) {
  struct stat mine {
  }, named{};
  if (fstat(fd, &mine) != 0) return false;
  const int other = shm_open(shm.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (other < 0) return false;
  const bool same = fstat(other, &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
  close(other);
  return same;
}

off_t SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Fails with the Windows code of errno, closing fd.
int Fail(int fd, int err) {
  if (fd >= 0) close(fd);
  SetLastErrorFromErrno(err);
  return -1;
}

// Opens or makes the object; returns the descriptor holding a shared lock.
int OpenObject(const std::string& shm, size_t size, bool* existed) {
  for (int attempt = 0; attempt < 100; attempt++) {
    int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Locked before it is sized: an opener that sees a size also sees a user.
      if (flock(fd, LOCK_SH) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const int err = errno;
        shm_unlink(shm.c_str());
        return Fail(fd, err);
      }
      // An opener may have taken it for memory left behind while this
      // process stalled before locking it: then it is nobody's, start over.
      if (!NameRefersTo(shm, fd)) {
        close(fd);
        continue;
      }
      *existed = false;
      return fd;
    }
    if (errno != EEXIST) return Fail(-1, errno);
    fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // its last user closed it meanwhile
      return Fail(-1, errno);
    }
    // The maker may still be sizing it.
    for (int i = 0; i < 1000 && SizeOf(fd) == 0; i++) SleepMs(1);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // No process holds it: left behind by one that ended without closing
      // (or died before sizing it). Its contents belong to nobody.
      if (NameRefersTo(shm, fd)) shm_unlink(shm.c_str());
      close(fd);
      continue;
    }
    // Waits only while a closer holds the exclusive lock to remove the name.
    if (flock(fd, LOCK_SH) != 0) return Fail(fd, errno);
    if (!NameRefersTo(shm, fd)) {
      close(fd);
      continue;
    }
    const off_t have = SizeOf(fd);
    if (have <= 0) {
      close(fd);
      SetLastError(ERROR_BUSY);
      return -1;
    }
    if (static_cast<uint64_t>(have) < size) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return -1;
    }
    *existed = true;
    return fd;
  }
  SetLastError(ERROR_BUSY);
  return -1;
}

// Drops this description's lock; the last user removes the name.
void Release(int fd, const std::string& shm) {
  flock(fd, LOCK_UN);
  // Two last users closing at once: each drops its lock before it tries, so
  // at least one of them finds none left.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && NameRefersTo(shm, fd)) shm_unlink(shm.c_str());
}

}  // namespace

SharedMapping* SharedMapping::Open(const char* name, size_t size, bool* existed) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string key = ObjectName(name);
  std::string shm;
  if (key.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (!SharedObjectName("map", key, &shm)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  bool found = false;
  const int fd = OpenObject(shm, size, &found);
  if (fd < 0) return nullptr;
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    const int err = errno;
    Release(fd, shm);
    close(fd);
    SetLastErrorFromErrno(err);
    return nullptr;
  }
  // A new object is zero-filled by the kernel: nothing to clear.
  auto* m = new (std::nothrow) SharedMapping(fd, view, size, shm);
  if (m == nullptr) {
    munmap(view, size);
    Release(fd, shm);
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *existed = found;
  return m;
}

SharedMapping::~SharedMapping() {
  munmap(view_, size_);
  // A forked child shares the parent's open description (and its lock).
  if (getpid() == owner_) Release(fd_, shm_name_);
  close(fd_);
}

}  // namespace plat
