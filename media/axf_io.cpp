// Local-file and memory implementations of the AXF storage interface.
#include "media/axf_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace axf {
namespace {

// Positioned transfers keep the position in the object, so a signal or a
// short transfer never leaves the descriptor's own offset half-moved.
class PosixFile final : public AxfIo {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Size(int64_t* size) override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      plat::SetLastErrorFromErrno(fd_ < 0 ? EBADF : errno);
      return false;
    }
    *size = static_cast<int64_t>(st.st_size);
    return true;
  }

  bool Seek(uint64_t pos) override {
    if (fd_ < 0 || pos > static_cast<uint64_t>(INT64_MAX)) {
      plat::SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    pos_ = pos;
    return true;
  }

  bool Read(void* buf, uint32_t n, uint32_t* got) override {
    *got = 0;
    auto* p = static_cast<unsigned char*>(buf);
    while (*got < n) {
      ssize_t r = ::pread(fd_, p + *got, n - *got, static_cast<off_t>(pos_));
      if (r < 0) {
        if (errno == EINTR) continue;
        plat::SetLastErrorFromErrno(errno);
        return false;
      }
      if (r == 0) break;  // end of file
      *got += static_cast<uint32_t>(r);
      pos_ += static_cast<uint64_t>(r);
    }
    return true;
  }

  bool Write(const void* buf, uint32_t n, uint32_t* put) override {
    *put = 0;
    auto* p = static_cast<const unsigned char*>(buf);
    while (*put < n) {
      ssize_t r = ::pwrite(fd_, p + *put, n - *put, static_cast<off_t>(pos_));
      if (r < 0) {
        if (errno == EINTR) continue;
        plat::SetLastErrorFromErrno(errno);
        return false;
      }
      if (r == 0) break;  // nothing taken and no error: the caller sees the short count
      *put += static_cast<uint32_t>(r);
      pos_ += static_cast<uint64_t>(r);
    }
    return true;
  }

  bool Close() override {
    if (fd_ < 0) return false;
    int fd = fd_;
    fd_ = -1;
    // close() may report a deferred write error (NFS, quota); EINTR still
    // releases the descriptor on Linux, so it is not retried.
    if (::close(fd) != 0 && errno != EINTR) {
      plat::SetLastErrorFromErrno(errno);
      return false;
    }
    return true;
  }

 private:
  int fd_;
  uint64_t pos_ = 0;
};

class MemoryFile final : public AxfIo {
 public:
  MemoryFile(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}

  bool Size(int64_t* size) override {
    *size = static_cast<int64_t>(size_);
    return true;
  }
  bool Seek(uint64_t pos) override {
    if (pos > static_cast<uint64_t>(INT64_MAX)) return false;
    pos_ = pos;
    return true;
  }
  bool Read(void* buf, uint32_t n, uint32_t* got) override {
    *got = 0;
    if (pos_ >= size_) return true;
    uint64_t left = size_ - pos_;
    uint32_t k = left < n ? static_cast<uint32_t>(left) : n;
    if (k) std::memcpy(buf, data_ + pos_, k);
    pos_ += k;
    *got = k;
    return true;
  }
  bool Write(const void*, uint32_t, uint32_t* put) override {
    *put = 0;
    plat::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  bool Close() override { return true; }

 private:
  const unsigned char* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

AxfIoOpener g_source_opener = nullptr;

int OpenPath(const char* path, int flags) {
  if (!path || !*path) {
    plat::SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    plat::SetLastErrorFromErrno(errno);
    return -1;
  }
}

}  // namespace

std::unique_ptr<AxfIo> AxfIoOpenRead(const char* path) {
  int fd = OpenPath(path, O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // a folder is no file to read
    ::close(fd);
    plat::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

std::unique_ptr<AxfIo> AxfIoCreate(const char* path) {
  int fd = OpenPath(path, O_RDWR | O_CREAT | O_TRUNC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd);
}

std::unique_ptr<AxfIo> AxfIoOpenMemory(const void* data, size_t size) {
  return std::make_unique<MemoryFile>(data, size);
}

void AxfIoSetSourceOpenerForTest(AxfIoOpener opener) { g_source_opener = opener; }

std::unique_ptr<AxfIo> AxfIoOpenSource(const char* path) {
  return g_source_opener ? g_source_opener(path) : AxfIoOpenRead(path);
}

}  // namespace axf
