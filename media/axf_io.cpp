// The file-layer and memory implementations of the AXF storage interface.
#include "media/axf_io.h"

#include <cstring>

#include "file/checked_close.h"
#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/file.h"

namespace axf {
namespace {

// Adapts a file-layer handle to AxfIo. The invalid handle value doubles as the closed state, so
// each method tests for it before calling the file layer. With owns_ false, neither Close nor the
// destructor touches the caller's handle.
class HandleFile final : public AxfIo {
 public:
  HandleFile(int64_t handle, bool owns) : handle_(handle), owns_(owns) {}
  ~HandleFile() override {
    if (owns_ && handle_ != QV_INVALID_FILE_HANDLE) qvOSCloseFile(handle_);
  }

  bool Size(int64_t* size) override {
    uint64_t s = 0;
    if (handle_ == QV_INVALID_FILE_HANDLE || qvOSGetFileSizeEx(handle_, &s) == 0) return false;
    // An unknown size (all ones) becomes negative, which callers refuse.
    *size = static_cast<int64_t>(s);
    return true;
  }

  bool Seek(uint64_t pos) override {
    if (handle_ == QV_INVALID_FILE_HANDLE || pos > static_cast<uint64_t>(INT64_MAX)) {
      plat::SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // A seek that lands anywhere but at pos counts as a failure, so a later read or write cannot
    // run at a wrong position.
    return qvOSSeek(handle_, static_cast<int64_t>(pos)) == static_cast<int64_t>(pos);
  }

  bool Read(void* buf, uint32_t n, uint32_t* got) override {
    *got = 0;
    return handle_ != QV_INVALID_FILE_HANDLE && qvOSReadFile(handle_, buf, n, got, nullptr) != 0;
  }

  bool Write(const void* buf, uint32_t n, uint32_t* put) override {
    *put = 0;
    return handle_ != QV_INVALID_FILE_HANDLE && qvOSWriteFile(handle_, buf, n, put, nullptr) != 0;
  }

  bool Close() override {
    if (handle_ == QV_INVALID_FILE_HANDLE) return false;
    int64_t h = handle_;
    // The handle is forgotten before the close is tried: even when that close fails, the
    // destructor will not close the same handle again, and a second Close answers false.
    handle_ = QV_INVALID_FILE_HANDLE;
    // The exported close answers 1 whatever the storage says; the checked
    // one tells a failed close (a deferred write error, a cloud object that
    // could not be committed).
    return !owns_ || qv_file::CloseFileChecked(h) != 0;
  }

 private:
  int64_t handle_;
  bool owns_;
};

class MemoryFile final : public AxfIo {
 public:
  MemoryFile(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}

  bool Size(int64_t* size) override {
    *size = static_cast<int64_t>(size_);
    return true;
  }
  bool Seek(uint64_t pos) override {
    // Positions beyond the end of the buffer are accepted here; the next Read then reports success
    // with zero bytes.
    if (pos > static_cast<uint64_t>(INT64_MAX)) return false;
    pos_ = pos;
    return true;
  }
  bool Read(void* buf, uint32_t n, uint32_t* got) override {
    *got = 0;
    if (pos_ >= size_) return true;
    // Cannot wrap, because pos_ is below size_ here. With 100 bytes, position 90 and a request for
    // 64, left is 10 and just 10 bytes are copied.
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

std::unique_ptr<AxfIo> Open(const char* path, uint32_t access, uint32_t share, uint32_t disposition) {
  if (!path || !*path) {
    plat::SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  int64_t h = qvOSCreateFile(path, access, share, nullptr, disposition, 0, 0);
  if (h == QV_INVALID_FILE_HANDLE) return nullptr;
  return AxfIoOnHandle(h, true);
}

}  // namespace

std::unique_ptr<AxfIo> AxfIoOpenRead(const char* path) {
  return Open(path, QV_GENERIC_READ, QV_FILE_SHARE_READ | QV_FILE_SHARE_WRITE, QV_OPEN_EXISTING);
}

std::unique_ptr<AxfIo> AxfIoCreate(const char* path) {
  return Open(path, QV_GENERIC_READ | QV_GENERIC_WRITE, QV_FILE_SHARE_READ, QV_CREATE_ALWAYS);
}

std::unique_ptr<AxfIo> AxfIoOnHandle(int64_t handle, bool owns) {
  // Nothing is closed on this path, even with owns: ownership passes only for a handle that is
  // neither zero nor the invalid value.
  if (handle == QV_INVALID_FILE_HANDLE || handle == 0) return nullptr;
  auto io = std::unique_ptr<AxfIo>(new (std::nothrow) HandleFile(handle, owns));
  // The caller has already given the handle away, so when no object could be allocated to hold it,
  // it must be closed here or it would leak.
  if (!io && owns) qvOSCloseFile(handle);
  return io;
}

std::unique_ptr<AxfIo> AxfIoOpenMemory(const void* data, size_t size) {
  return std::make_unique<MemoryFile>(data, size);
}

void AxfIoSetSourceOpenerForTest(AxfIoOpener opener) { g_source_opener = opener; }

// Both routes give the caller an owned object or null; the replaced opener affects sources only,
// since AxfIoOpenRead itself never consults it.
std::unique_ptr<AxfIo> AxfIoOpenSource(const char* path) {
  return g_source_opener ? g_source_opener(path) : AxfIoOpenRead(path);
}

}  // namespace axf
