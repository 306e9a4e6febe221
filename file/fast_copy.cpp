// Fast copy, extraction and verification of whole files.
//
// The fast copy streams a local source through two aligned buffers, one
// thread reading and one writing, with direct I/O at both ends. Extraction
// copies a byte range of anything the file layer opens (the road of network
// sources). Both write a new file beside a local destination and give it the
// destination's name only when it is complete and flushed: a failed copy
// never stands under that name and an existing destination survives any
// failure, a missing source included.
#include "file/fast_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/errout.h"
#include "file/copy.h"
#include "file/file_kind.h"
#include "file/native_path.h"
#include "file/path_forms.h"
#include "platform/fault.h"
#include "platform/last_error.h"
#include "qvutil/file.h"
#include "qvutil/memory.h"
#include "qvutil/os.h"

namespace qv_file {

namespace {

std::atomic<const GlacierRestoreOps*> g_glacier{nullptr};

}  // namespace

void RegisterGlacierRestore(const GlacierRestoreOps* ops) { g_glacier.store(ops, std::memory_order_release); }

int32_t CopyRestoreGlacierSource(int64_t handle, uint64_t offset, uint64_t length) {
  const GlacierRestoreOps* ops = g_glacier.load(std::memory_order_acquire);
  if (ops == nullptr || ops->is_glacier_handle(handle) == 0) return 1;
  uint64_t first = offset, last;
  if (length == 0) {
    uint64_t size = 0;
    if (qvOSGetFileSizeEx(handle, &size) == 0 || size < 1) return 0;
    first = 0;
    last = size - 1;
  } else if (__builtin_add_overflow(offset, length - 1, &last)) {
    last = UINT64_MAX;
  }
  ErrOut("qvCopyFile: Glacier source - restoring bytes %llu-%llu before copy ", static_cast<unsigned long long>(first),
         static_cast<unsigned long long>(last));
  return ops->restore_range(handle, first, last);
}

}  // namespace qv_file

namespace {

using qv_file::kPathSize;

constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint32_t kMethodShift = 28;
// Buffers start on this boundary at least; the device may ask for more.
constexpr uint32_t kBufferAlign = 8192;
// The direct-I/O alignment assumed where the kernel does not tell it.
constexpr uint32_t kDefaultDioAlign = 4096;
constexpr uint32_t kExtractBlock = 1u << 20;
// Blocks of the verification: several huge pages each (see AlignedBuffer).
constexpr uint32_t kVerifyBlock = 8u << 20;
constexpr uint32_t kWarningMask = 0x80000000u;

// The default (0) moves 16 MiB per request: with buffers on huge pages
// (see AlignedBuffer) each is one large request to the device.
uint32_t ChunkSize(uint32_t flags) {
  static constexpr uint32_t kSizes[8] = {0x1000000, 0x10000, 0x20000, 0x80000, 0x100000, 0x400000, 0x800000, 0x1000000};
  uint32_t v = flags & 15;
  return kSizes[v < 7 ? v : 7];
}

uint64_t Elapsed(int64_t start) { return static_cast<uint64_t>(qvOSGetMs() - start); }

// Hosts may watch the progress outputs from another thread while the copy
// runs.
void Publish(uint64_t* out, uint64_t v) {
  if (out != nullptr) __atomic_store_n(out, v, __ATOMIC_RELAXED);
}
void Publish(uint32_t* out, uint32_t v) {
  if (out != nullptr) __atomic_store_n(out, v, __ATOMIC_RELAXED);
}

// Progress while bytes are still moving stops short of 1000: that value
// means the copy is complete and stands under its name.
uint32_t RunningPerMille(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  auto pm = static_cast<uint64_t>(static_cast<unsigned __int128>(done) * 1000 / total);
  return pm > 999 ? 999 : static_cast<uint32_t>(pm);
}

uint32_t LastErrorOr(uint32_t fallback) {
  uint32_t code = qvOSGetLastError();
  return code != 0 ? code : fallback;
}

// A report must not change the last error the caller is about to read.
template <class Fn>
void KeepingLastError(Fn fn) {
  DWORD kept = plat::GetLastError();
  fn();
  plat::SetLastError(kept);
}

// ---- where a path lands ----

bool IsRemoteForm(const char* redirected) {
  return qv_file::IsS3Path(redirected) || qvOSIsNetworkSource(redirected) || qvOSFUseCurl(redirected) ||
         std::strstr(redirected, "storage.googleapis.com") != nullptr ||
         std::strstr(redirected, "storage.cloud.google.com") != nullptr;
}

// The kernel path of a local file as the file layer opens it (range
// parameters removed, redirection applied); false for memory files, remote
// objects and paths with no local meaning. Leaves the last error alone.
bool LocalNativePath(const char* path, std::string* native, bool* ranged = nullptr) {
  DWORD kept = plat::GetLastError();
  char stripped[kPathSize];
  FileByteRange range{};
  bool ok = qv_file::ParseRangeQuery(path, stripped, sizeof stripped, &range);
  if (ranged != nullptr) *ranged = ok && range.present;
  char redirected[kPathSize];
  ok = ok && !qv_file::HasPrefixNoCase(stripped, "mem://") &&
       qv_file::PathRedirect(stripped, redirected, sizeof redirected) != 0 && !IsRemoteForm(redirected);
  if (ok) {
    qv_file::NativePath n(redirected);
    ok = n.ok();
    if (ok) *native = n.c_str();
  }
  plat::SetLastError(kept);
  return ok;
}

// Whether two names reach the same file, whatever their spelling or links.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether two paths that are not local files name the same object of one
// kind (memory file, remote object) once range parameters are removed and
// the paths redirected: the same text, or what the kind says they name
// (endpoint, bucket or container, key), however each is spelled.
bool SameStoredObject(const char* a, const char* b) {
  DWORD kept = plat::GetLastError();
  char stripped[2][kPathSize], redirected[2][kPathSize];
  FileByteRange range{};
  bool same = false;
  if (qv_file::ParseRangeQuery(a, stripped[0], kPathSize, &range) &&
      qv_file::ParseRangeQuery(b, stripped[1], kPathSize, &range) &&
      qv_file::PathRedirect(stripped[0], redirected[0], kPathSize) != 0 &&
      qv_file::PathRedirect(stripped[1], redirected[1], kPathSize) != 0) {
    const qv_file::FileKind& kind = qv_file::KindForPath(stripped[0], redirected[0]);
    same = &kind == &qv_file::KindForPath(stripped[1], redirected[1]) && !qv_file::IsLocalKind(kind) &&
           qv_file::StorageSameObject(kind, redirected[0], redirected[1]);
  }
  plat::SetLastError(kept);
  return same;
}

struct DioAlignment {
  uint32_t memory = kDefaultDioAlign;
  uint32_t offset = kDefaultDioAlign;
};

// The device's direct-I/O alignment of a file; the usual sector-page
// alignment where the kernel does not say (or for non-local files).
DioAlignment DirectIoAlignment(const std::string& native) {
  DioAlignment a;
#ifdef STATX_DIOALIGN
  struct statx stx;
  if (!native.empty() && statx(AT_FDCWD, native.c_str(), 0, STATX_DIOALIGN, &stx) == 0 &&
      (stx.stx_mask & STATX_DIOALIGN) != 0 && stx.stx_dio_offset_align != 0) {
    a.memory = stx.stx_dio_mem_align != 0 ? stx.stx_dio_mem_align : 1;
    a.offset = stx.stx_dio_offset_align;
  }
#else
  (void)native;
#endif
  return a;
}

uint32_t AlignFor(uint32_t device) { return device > kBufferAlign ? device : kBufferAlign; }

// A block from QVAlloc whose usable start is aligned. A block of 2 MiB or
// more starts on a 2 MiB boundary and asks for transparent huge pages: the
// pages of a direct request are then physically contiguous, so the kernel
// sends a whole buffer to the device in a few large requests instead of
// one per 4 KiB page (a request holds a bounded number of segments), and
// direct I/O moves data faster than the page cache's read-ahead and
// write-back do.
class AlignedBuffer {
 public:
  static constexpr uint32_t kHugePage = 2u << 20;
  AlignedBuffer() = default;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() {
    if (raw_ != nullptr) QVFree(raw_);
  }
  bool Allocate(uint32_t size, uint32_t align) {
    const bool huge = size >= kHugePage && align < kHugePage;
    if (huge) align = kHugePage;
    if (size > UINT32_MAX - align) return false;
    raw_ = QVAlloc(size + align);
    if (raw_ == nullptr) return false;
    auto at = reinterpret_cast<uintptr_t>(raw_);
    data_ = reinterpret_cast<uint8_t*>((at + align - 1) / align * align);
    // Only advice: without huge pages the buffer works as well, slower.
    if (huge) (void)madvise(data_, size / kHugePage * kHugePage, MADV_HUGEPAGE);
    return true;
  }
  uint8_t* data() const { return data_; }

 private:
  void* raw_ = nullptr;
  uint8_t* data_ = nullptr;
};

class Handle {
 public:
  Handle() = default;
  explicit Handle(int64_t h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Reset(int64_t h) {
    Close();
    h_ = h;
  }
  // False when the close failed (the last error says why): for a remote
  // file that is an object never stored.
  bool Close() {
    const bool closed = !ok() || qvOSCloseFile(h_) != 0;
    h_ = QV_INVALID_FILE_HANDLE;
    return closed;
  }
  bool ok() const { return h_ != QV_INVALID_FILE_HANDLE && h_ != 0; }
  int64_t get() const { return h_; }

 private:
  int64_t h_ = QV_INVALID_FILE_HANDLE;
};

// The file a copy writes. Beside a local destination it is a new file of a
// name of its own that takes the destination's name on Commit; a memory or
// remote destination (whose back end publishes the object at its close) is
// written under its own name, an existing one deleted just before.
class Target {
 public:
  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() { Discard(); }

  // False (last error 87, or 22 for a range query) for a path that cannot
  // be written.
  bool Prepare(const char* dest) {
    dest_ = dest;
    bool ranged = false;
    local_ = LocalNativePath(dest, &native_, &ranged);
    if (dest[0] == '\0' || ranged) {
      plat::SetLastError(ranged ? ERROR_BAD_COMMAND : ERROR_INVALID_PARAMETER);
      return false;
    }
    return true;
  }
  bool local() const { return local_; }
  const char* path() const { return dest_; }
  const std::string& native() const { return native_; }
  bool Exists() const { return qvOSFileExists(dest_); }

  // Opens the file the bytes go to. flags: of the open; disposition: that
  // of a remote destination.
  bool Open(uint32_t flags, uint32_t remote_disposition) {
    if (!local_) {
      if (qvOSFileExists(dest_)) qvOSDeleteFile(dest_);
      handle_.Reset(
          qvOSCreateFile(dest_, QV_GENERIC_WRITE, QV_FILE_SHARE_READ, nullptr, remote_disposition, flags, -1));
      created_ = handle_.ok();
      return created_;
    }
    for (int tries = 0; tries < 64; ++tries) {
      if (!NameStaged()) return false;
      handle_.Reset(qvOSCreateFile(staged_.c_str(), QV_GENERIC_WRITE, QV_FILE_SHARE_READ, nullptr, QV_CREATE_NEW,
                                   flags | QVOS_FILE_NO_WAIT, -1));
      if (handle_.ok()) {
        created_ = true;
        return true;
      }
      if (qvOSGetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
  }
  int64_t handle() const { return handle_.get(); }
  // The new local file as the kernel sees it, for a copy that writes it by
  // another road; its handles are closed first.
  const std::string& ReleaseStaged() {
    buffered_.Close();
    handle_.Close();
    return staged_native_;
  }
  // The direct-I/O alignment of the file written; offset 0 for a remote one
  // (no unaligned tail needs another road there).
  DioAlignment Alignment() const { return local_ ? DirectIoAlignment(staged_native_) : DioAlignment{1, 0}; }

  // A second, buffered handle on the new local file, for a tail that
  // direct I/O cannot write; opened on first use.
  int64_t Buffered() {
    if (!buffered_.ok())
      buffered_.Reset(qvOSCreateFile(staged_.c_str(), QV_GENERIC_WRITE, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING,
                                     QVOS_FILE_NO_WAIT, -1));
    return buffered_.get();
  }

  // Puts the finished file under the destination's name. 0, or the Windows
  // code of the failed step (also the last error).
  uint32_t Commit(bool no_replace) {
    buffered_.Close();
    if (!local_) {
      // A remote back end stores the object at its close: a failed close is
      // a failed copy, and Discard removes whatever it left.
      if (!handle_.Close()) return LastErrorOr(ERROR_WRITE_FAULT);
      created_ = false;
      return 0;
    }
    // Flushed before the rename, so that the name never stands for a file
    // whose data may still be lost.
    if (handle_.ok() ? qvOSFlushFileBuffers(handle_.get()) == 0 : !SyncStaged()) return LastErrorOr(ERROR_WRITE_FAULT);
    if (!handle_.Close()) return LastErrorOr(ERROR_WRITE_FAULT);
    int err = no_replace ? qv_file::MoveNoReplace(staged_native_.c_str(), native_.c_str())
                         : (rename(staged_native_.c_str(), native_.c_str()) == 0 ? 0 : errno);
    if (err != 0) {
      plat::SetLastErrorFromErrno(err);
      return LastErrorOr(kFailed);
    }
    created_ = false;
    return 0;
  }

  // Removes what a failed copy wrote.
  void Discard() {
    buffered_.Close();
    handle_.Close();
    if (!created_) return;
    created_ = false;
    KeepingLastError([&] {
      if (local_)
        unlink(staged_native_.c_str());
      else
        qvOSDeleteFile(dest_);
    });
  }

 private:
  // A fresh name in the destination's folder, hidden and marked as a copy
  // in progress, in the caller's spelling and as the kernel sees it.
  bool NameStaged() {
    uint8_t rnd[6];
    if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
      plat::SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".qvcopy-%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                  rnd[5]);
    std::string spelled(dest_);
    const size_t sep = spelled.find_last_of("/\\");
    const size_t name_at = sep == std::string::npos ? 0 : sep + 1;
    std::string name = spelled.substr(name_at);
    // The whole name must stay within a folder entry's 255 bytes; cut on a
    // character boundary.
    size_t keep = name.size() > 200 ? 200 : name.size();
    while (keep > 0 && keep < name.size() && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80) --keep;
    staged_ = spelled.substr(0, name_at) + "." + name.substr(0, keep) + suffix;
    if (!LocalNativePath(staged_.c_str(), &staged_native_)) {
      plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    return true;
  }

  bool SyncStaged() const {
    int fd = open(staged_native_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      plat::SetLastErrorFromErrno(errno);
      return false;
    }
    const bool ok = fsync(fd) == 0;
    if (!ok) plat::SetLastErrorFromErrno(errno);
    close(fd);
    return ok;
  }

  const char* dest_ = "";
  bool local_ = false;
  bool created_ = false;
  std::string native_;
  std::string staged_;
  std::string staged_native_;
  Handle handle_;
  Handle buffered_;
};

// Whether a copy would write over its own source: the same text, the same
// local file under any name or link, or the same stored object however its
// path is spelled. Nothing is opened, so neither is touched.
bool DestinationIsSource(const char* source, const std::string& source_native, bool source_local,
                         const Target& target) {
  if (std::strcmp(source, target.path()) == 0) return true;
  if (source_local != target.local()) return false;
  return source_local ? SameFile(source_native, target.native()) : SameStoredObject(source, target.path());
}

// ---- threads handing buffers on ----

// Every change another thread may wait for bumps the epoch, which waiters
// sleep on (an atomic wait, no polling): a change made between a waiter's
// test and its sleep has moved the epoch already, so no wake-up is lost.
class Baton {
 public:
  void Signal() {
    epoch_.fetch_add(1);
    epoch_.notify_all();
  }
  template <class Ready>
  void WaitUntil(Ready ready) {
    for (;;) {
      const uint32_t seen = epoch_.load();
      if (ready()) return;
      epoch_.wait(seen);
    }
  }

 private:
  std::atomic<uint32_t> epoch_{0};
};

// Ends a thread of the library and releases its handle; whatever it
// shares may go afterwards.
void Join(void* thread, const char* name) {
  if (thread == nullptr) return;
  qvOSWaitForEvent(thread, QV_INFINITE);
  qvOSCloseThread(thread, name);
}

// ---- the library's own copy ----

enum BufferState : uint32_t { kFree = 0, kReading = 1, kFull = 2, kWriting = 4 };

// Shared by the caller and its two threads. A buffer's count and contents
// belong to whoever holds it; they change hands with its state.
struct FastCopyState {
  uint8_t* buffers[2] = {nullptr, nullptr};
  std::atomic<uint32_t> buffer_state[2] = {kFree, kFree};
  uint32_t buffer_count[2] = {0, 0};
  int64_t source = QV_INVALID_FILE_HANDLE;
  std::atomic<uint32_t> reader_done{0};
  int64_t destination = QV_INVALID_FILE_HANDLE;
  std::atomic<uint32_t> writer_done{0};
  std::atomic<uint32_t> error{0};
  std::atomic<uint32_t> stop{0};
  Baton baton;
  uint32_t chunk_size = 0;
  uint32_t read_align = kDefaultDioAlign;
  uint32_t write_align = 0;
  Target* target = nullptr;
  uint64_t bytes_written = 0;
  uint64_t total = 0;
  uint64_t* bytes_output = nullptr;
  uint32_t* per_mille_output = nullptr;
};

void Signal(FastCopyState* s) { s->baton.Signal(); }

template <class Ready>
void WaitUntil(FastCopyState* s, Ready ready) {
  s->baton.WaitUntil(ready);
}

bool Stopping(const FastCopyState* s) { return s->stop.load() != 0 || s->error.load() != 0; }

void RecordError(FastCopyState* s, uint32_t code) {
  uint32_t none = 0;
  s->error.compare_exchange_strong(none, code != 0 ? code : kFailed);
  Signal(s);
}

uint32_t CopyFastReadThread(void* arg) {
  auto* s = static_cast<FastCopyState*>(arg);
  uint64_t done = 0;
  for (int i = 0;; i ^= 1) {
    WaitUntil(s, [&] { return Stopping(s) || s->buffer_state[i].load() == kFree; });
    if (Stopping(s)) break;
    s->buffer_state[i].store(kReading);
    // What is left, rounded up to the direct-I/O alignment; the count
    // handed on is cut to exactly what was asked for.
    const uint64_t left = s->total - done;
    uint64_t want = s->chunk_size;
    if (left < want) want = (left + s->read_align - 1) / s->read_align * s->read_align;
    if (want > s->chunk_size) want = s->chunk_size;
    uint32_t got = 0;
    if (qvOSReadFile(s->source, s->buffers[i], static_cast<uint32_t>(want), &got, nullptr) == 0) {
      s->buffer_state[i].store(kFree);
      RecordError(s, LastErrorOr(kFailed));
      break;
    }
    const uint32_t count = got < left ? got : static_cast<uint32_t>(left);
    s->buffer_count[i] = count;
    done += count;
    s->buffer_state[i].store(count > 0 ? kFull : kFree);
    Signal(s);
    if (got < want || done >= s->total) break;
  }
  s->reader_done.store(1);
  Signal(s);
  return 0;
}

// Writes count bytes at offset at: whole direct-I/O blocks on the direct
// handle, an unaligned rest through the buffered one. Each handle is
// placed before it writes, so neither writes over what the other wrote.
bool WriteBlock(FastCopyState* s, const uint8_t* data, uint32_t count, uint64_t at) {
  uint32_t direct = count;
  if (s->write_align != 0) direct = count / s->write_align * s->write_align;
  uint32_t put = 0;
  if (direct > 0 && s->write_align != 0 &&
      qvOSSeek(s->destination, static_cast<int64_t>(at)) != static_cast<int64_t>(at))
    return false;
  if (direct > 0 && (qvOSWriteFile(s->destination, data, direct, &put, nullptr) == 0 || put != direct)) return false;
  if (direct == count) return true;
  const int64_t tail = s->target->Buffered();
  if (tail == QV_INVALID_FILE_HANDLE) return false;
  const uint64_t tail_at = at + direct;
  if (qvOSSeek(tail, static_cast<int64_t>(tail_at)) != static_cast<int64_t>(tail_at)) return false;
  return qvOSWriteFile(tail, data + direct, count - direct, &put, nullptr) != 0 && put == count - direct;
}

uint32_t CopyFastWriteThread(void* arg) {
  auto* s = static_cast<FastCopyState*>(arg);
  uint64_t written = 0;
  for (int i = 0;; i ^= 1) {
    // The reader hands buffers on in turn and ends after its last one, so
    // once it is done a buffer that is not full will stay empty.
    WaitUntil(s, [&] { return Stopping(s) || s->buffer_state[i].load() == kFull || s->reader_done.load() != 0; });
    if (Stopping(s) || s->buffer_state[i].load() != kFull) break;
    s->buffer_state[i].store(kWriting);
    const uint32_t count = s->buffer_count[i];
    if (!WriteBlock(s, s->buffers[i], count, written)) {
      RecordError(s, LastErrorOr(kFailed));
      break;
    }
    written += count;
    Publish(s->bytes_output, written);
    Publish(s->per_mille_output, RunningPerMille(written, s->total));
    s->buffer_count[i] = 0;
    s->buffer_state[i].store(kFree);
    Signal(s);
  }
  s->bytes_written = written;
  s->writer_done.store(1);
  Signal(s);
  return 0;
}

struct Outputs {
  uint64_t* bytes;
  uint64_t* milliseconds;
  uint32_t* per_mille;
  int64_t start;
};

// Runs the two threads over an open source and target.
uint32_t RunThreads(FastCopyState* s) {
  uint32_t tid = 0;
  void* reader = qvOSCreateThread(nullptr, 0, CopyFastReadThread, s, 0, &tid, "CopyFastReadThread");
  void* writer = reader != nullptr
                     ? qvOSCreateThread(nullptr, 0, CopyFastWriteThread, s, 0, &tid, "CopyFastWriteThread")
                     : nullptr;
  uint32_t result;
  if (writer == nullptr) {
    s->stop.store(1);
    Signal(s);
    result = kFailed;
  } else {
    WaitUntil(s, [&] { return s->error.load() != 0 || (s->reader_done.load() != 0 && s->writer_done.load() != 0); });
    // Whoever is still running stops; both end before the state goes.
    s->stop.store(1);
    Signal(s);
    result = s->error.load();
  }
  // The shared state may only go once both threads have ended.
  Join(reader, "qvFastFileCopy::Read");
  Join(writer, "qvFastFileCopy::Write");
  return result;
}

uint32_t OwnCopy(const char* source, const std::string& source_native, Target* target, uint32_t options, uint64_t limit,
                 const Outputs& out) {
  Handle src(qvOSCreateFile(source, QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING,
                            QV_FILE_FLAG_NO_BUFFERING, -1));
  if (!src.ok() || qv_file::CopyRestoreGlacierSource(src.get(), 0, 0) == 0) return kFailed;
  uint64_t size = 0;
  if (qvOSGetFileSizeEx(src.get(), &size) == 0) return kFailed;
  if (!target->Open(QV_FILE_FLAG_NO_BUFFERING, QV_CREATE_NEW)) return kFailed;

  FastCopyState s;
  s.source = src.get();
  s.destination = target->handle();
  s.target = target;
  s.total = limit != 0 ? limit : size;
  s.chunk_size = ChunkSize(options);
  const DioAlignment in = DirectIoAlignment(source_native), to = target->Alignment();
  s.read_align = in.offset;
  s.write_align = to.offset;
  s.bytes_output = out.bytes;
  s.per_mille_output = out.per_mille;
  const uint32_t align = AlignFor(in.memory > to.memory ? in.memory : to.memory);
  AlignedBuffer raw[2];
  if (!raw[0].Allocate(s.chunk_size, align) || !raw[1].Allocate(s.chunk_size, align)) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kFailed;
  }
  s.buffers[0] = raw[0].data();
  s.buffers[1] = raw[1].data();

  uint32_t result = s.total == 0 ? 0 : RunThreads(&s);
  src.Close();
  if (result == 0) result = target->Commit((options & QV_COPY_FAIL_IF_EXISTS) != 0);
  Publish(out.milliseconds, Elapsed(out.start));
  Publish(out.bytes, s.bytes_written);
  if (result != 0) return result;
  Publish(out.per_mille, 1000u);
  return 0;
}

// The system's copy of the file (its mode and times kept) on the paths the
// file layer resolves.
uint32_t SystemCopy(const std::string& source_native, Target* target, bool no_replace) {
  if (!target->local() || source_native.empty()) {
    plat::SetLastError(ERROR_NOT_SUPPORTED);
    return kFailed;
  }
  if (!target->Open(0, QV_CREATE_NEW)) return kFailed;
  int err = qv_file::CopyNative(source_native.c_str(), target->ReleaseStaged().c_str(), qv_file::CopyTarget::kReplace);
  if (err != 0) {
    plat::SetLastErrorFromErrno(err);
    return kFailed;
  }
  return target->Commit(no_replace) == 0 ? 0 : kFailed;
}

bool NetworkSize(const char* source, uint64_t* size) {
  Handle src(qvOSCreateFile(source, QV_GENERIC_READ, QV_FILE_SHARE_READ | QV_FILE_SHARE_WRITE, nullptr,
                            QV_OPEN_EXISTING, 0, -1));
  *size = 0;
  return src.ok() && qvOSGetFileSizeEx(src.get(), size) != 0 && *size != 0 && *size != UINT64_MAX;
}

uint32_t CopyFileFast(const char* source, const char* dest, uint32_t flags, uint64_t* bytes, const Outputs& out) {
  // Read before anything is written to it: with QV_COPY_OWN a nonzero value
  // is the number of bytes to copy.
  const uint64_t limit = (flags & QV_COPY_OWN) != 0 && bytes != nullptr ? *bytes : 0;
  const uint32_t options = (flags & QV_COPY_OWN) != 0 ? flags & 0x0FFFFFFFu : flags;
  const uint32_t method = options >> kMethodShift;
  if (method > 2) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return kFailed;
  }
  Target target;
  if (!target.Prepare(dest)) return kFailed;
  std::string source_native;
  const bool source_local = LocalNativePath(source, &source_native);
  if ((options & QV_COPY_FAIL_IF_EXISTS) != 0 && target.Exists()) {
    plat::SetLastError(ERROR_FILE_EXISTS);
    return kFailed;
  }
  if (DestinationIsSource(source, source_native, source_local, target)) {
    plat::SetLastError(ERROR_SHARING_VIOLATION);
    return kFailed;
  }
  const bool no_replace = (options & QV_COPY_FAIL_IF_EXISTS) != 0;

  if (method != 0) {
    uint32_t result = SystemCopy(source_local ? source_native : std::string(), &target, no_replace);
    Publish(out.milliseconds, Elapsed(out.start));
    Handle src(qvOSCreateFile(source, QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING,
                              QV_FILE_FLAG_NO_BUFFERING, -1));
    uint64_t size = 0;
    if (src.ok() && qvOSGetFileSizeEx(src.get(), &size) != 0) Publish(out.bytes, size);
    return method == 1 ? result : 0;
  }

  if (qvOSIsNetworkFile(source)) {
    uint64_t size;
    if (!NetworkSize(source, &size)) return kFailed;
    return qvOSExtractFileFast(source, dest, options, 0, size, 0, bytes, out.milliseconds, out.per_mille) == 1
               ? 0
               : kFailed;
  }
  uint32_t result = OwnCopy(source, source_local ? source_native : std::string(), &target, options, limit, out);
  if (result != 0) {
    target.Discard();
    if (result != kFailed) plat::SetLastError(result);
  }
  return result;
}

// ---- extraction ----

void ReportExtractFailure() {
  const uint32_t code = qvOSGetLastError();
  KeepingLastError([&] { ErrOut("\nERROR:qvOSExtractFileFast(%d, 0x%08X) ", static_cast<int>(code), code); });
}

bool ExtractLoop(int64_t src, int64_t dst, uint64_t length, uint8_t* buffer, uint64_t* bytes, const Outputs& out) {
  uint64_t done = 0;
  while (done < length) {
    const uint64_t left = length - done;
    const uint32_t want = left < kExtractBlock ? static_cast<uint32_t>(left) : kExtractBlock;
    uint32_t got = 0;
    if (qvOSReadFile(src, buffer, want, &got, nullptr) == 0) {
      const uint32_t code = qvOSGetLastError();
      KeepingLastError([&] { ErrOut("qvOSExtractFileFast Read FAILED %d 0x%X ", static_cast<int>(code), code); });
      return false;
    }
    if (got == 0) {
      // The source ended before the range did.
      plat::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    uint32_t put = 0;
    if (qvOSWriteFile(dst, buffer, got, &put, nullptr) == 0 || put != got) {
      const uint32_t code = LastErrorOr(ERROR_WRITE_FAULT);
      plat::SetLastError(code);
      KeepingLastError([&] { ErrOut("qvOSExtractFileFast Write FAILED %d 0x%X ", static_cast<int>(code), code); });
      return false;
    }
    done += got;
    Publish(bytes, done);
    Publish(out.per_mille, RunningPerMille(done, length));
    Publish(out.milliseconds, Elapsed(out.start));
  }
  return true;
}

bool SeekTo(int64_t handle, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    plat::SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  return qvOSSeek(handle, static_cast<int64_t>(offset)) >= 0;
}

int32_t ExtractFileFast(const char* source, const char* dest, uint32_t flags, uint64_t source_offset, uint64_t length,
                        uint64_t dest_offset, uint64_t* bytes, const Outputs& out) {
  Target target;
  if (!target.Prepare(dest)) return 0;
  if ((flags & QV_COPY_FAIL_IF_EXISTS) != 0 && target.Exists()) {
    plat::SetLastError(ERROR_FILE_EXISTS);
    return 0;
  }
  std::string source_native;
  const bool source_local = LocalNativePath(source, &source_native);
  if (DestinationIsSource(source, source_native, source_local, target)) {
    plat::SetLastError(ERROR_SHARING_VIOLATION);
    return 0;
  }
  Handle src(qvOSCreateFile(source, QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, -1));
  if (!src.ok()) return 0;
  bool ok = target.Open(0, QV_OPEN_ALWAYS) &&
            qv_file::CopyRestoreGlacierSource(src.get(), source_offset, length) != 0 &&
            SeekTo(src.get(), source_offset) && SeekTo(target.handle(), dest_offset);
  AlignedBuffer buffer;
  if (ok && !buffer.Allocate(kExtractBlock, kBufferAlign)) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    ok = false;
  }
  if (ok) {
    ok = qv_fault::Guard([&] { return ExtractLoop(src.get(), target.handle(), length, buffer.data(), bytes, out); },
                         [&] {
                           ErrFmtOut(kWarningMask, nullptr, 0, "WARNING(qvCopyFile): %s\n",
                                     "Exception: qvOSExtractFileFast()");
                           return false;
                         });
  }
  src.Close();
  if (ok && target.Commit((flags & QV_COPY_FAIL_IF_EXISTS) != 0) != 0) ok = false;
  Publish(out.milliseconds, Elapsed(out.start));
  if (!ok) {
    target.Discard();
    ReportExtractFailure();
    return 0;
  }
  Publish(out.per_mille, 1000u);
  return 1;
}

// ---- verification ----

// Reads a file block by block on a thread of its own, up to two blocks
// ahead of the comparison, so that both files are read at once. Without
// the thread the blocks are read when asked for.
class BlockPrefetch {
 public:
  BlockPrefetch() = default;
  BlockPrefetch(const BlockPrefetch&) = delete;
  BlockPrefetch& operator=(const BlockPrefetch&) = delete;
  ~BlockPrefetch() {
    stop_.store(1);
    baton_.Signal();
    Join(thread_, "qvVerifyFile::Read");
  }

  bool Allocate(uint32_t align) {
    return slots_[0].Allocate(kVerifyBlock, align) && slots_[1].Allocate(kVerifyBlock, align);
  }
  void Start(int64_t handle) {
    handle_ = handle;
    uint32_t tid = 0;
    thread_ = qvOSCreateThread(nullptr, 0, &BlockPrefetch::Run, this, 0, &tid, "qvVerifyFile::Read");
  }

  // The next block (count 0 at the end of the file); false, with the last
  // error of the failed read, when it could not be read. Each block stays
  // valid until the next call.
  bool Next(const uint8_t** data, uint32_t* count) {
    if (thread_ == nullptr) {
      *data = slots_[0].data();
      return qvOSReadFile(handle_, slots_[0].data(), kVerifyBlock, count, nullptr) != 0;
    }
    if (taken_) {
      state_[next_].store(kFree);
      baton_.Signal();
      next_ ^= 1;
    }
    taken_ = true;
    baton_.WaitUntil([&] { return state_[next_].load() != kFree; });
    if (state_[next_].load() != kFull) {
      plat::SetLastError(error_);
      return false;
    }
    *data = slots_[next_].data();
    *count = count_[next_];
    return true;
  }

 private:
  static constexpr uint32_t kFailedRead = 3;

  static uint32_t Run(void* arg) {
    auto* p = static_cast<BlockPrefetch*>(arg);
    for (int i = 0;; i ^= 1) {
      p->baton_.WaitUntil([&] { return p->stop_.load() != 0 || p->state_[i].load() == kFree; });
      if (p->stop_.load() != 0) break;
      uint32_t got = 0;
      if (qvOSReadFile(p->handle_, p->slots_[i].data(), kVerifyBlock, &got, nullptr) == 0) {
        p->error_ = LastErrorOr(ERROR_READ_FAULT);
        p->state_[i].store(kFailedRead);
        p->baton_.Signal();
        break;
      }
      p->count_[i] = got;
      p->state_[i].store(kFull);
      p->baton_.Signal();
      if (got == 0) break;
    }
    return 0;
  }

  int64_t handle_ = QV_INVALID_FILE_HANDLE;
  void* thread_ = nullptr;
  AlignedBuffer slots_[2];
  uint32_t count_[2] = {0, 0};
  std::atomic<uint32_t> state_[2] = {kFree, kFree};
  std::atomic<uint32_t> stop_{0};
  uint32_t error_ = 0;  // published by the state kFailedRead
  Baton baton_;
  int next_ = 0;
  bool taken_ = false;
};

uint32_t VerifyFile(const char* first, const char* second) {
  Handle a(qvOSCreateFile(first, QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING,
                          QV_FILE_FLAG_NO_BUFFERING, -1));
  if (!a.ok()) return QV_VERIFY_FIRST_NOT_OPENED;
  Handle b(qvOSCreateFile(second, QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING,
                          QV_FILE_FLAG_NO_BUFFERING, -1));
  if (!b.ok()) return QV_VERIFY_SECOND_NOT_OPENED;
  uint64_t size_a = 0, size_b = 0;
  if (qvOSGetFileSizeEx(a.get(), &size_a) == 0 || qvOSGetFileSizeEx(b.get(), &size_b) == 0)
    return QV_VERIFY_READ_FAILED;
  if (size_a == 0) return QV_VERIFY_FIRST_EMPTY;
  if (size_b == 0) return QV_VERIFY_SECOND_EMPTY;
  if (size_a != size_b) return QV_VERIFY_SIZES_DIFFER;

  std::string native;
  uint32_t align = kBufferAlign;
  for (const char* path : {first, second}) {
    if (LocalNativePath(path, &native)) {
      const uint32_t need = AlignFor(DirectIoAlignment(native).memory);
      if (need > align) align = need;
    }
  }
  // Declared after the handles: the readers end before the files close.
  BlockPrefetch read_a, read_b;
  if (!read_a.Allocate(align) || !read_b.Allocate(align)) return QV_VERIFY_NO_MEMORY;
  read_a.Start(a.get());
  read_b.Start(b.get());
  for (;;) {
    const uint8_t *block_a, *block_b;
    uint32_t got_a = 0, got_b = 0;
    if (!read_a.Next(&block_a, &got_a) || !read_b.Next(&block_b, &got_b)) return QV_VERIFY_READ_FAILED;
    // Also catches a file that grew or shrank since the sizes were taken.
    if (got_a != got_b) return QV_VERIFY_SIZES_DIFFER;
    if (got_a == 0) return 0;
    if (std::memcmp(block_a, block_b, got_a) != 0) return QV_VERIFY_CONTENT_DIFFERS;
  }
}

}  // namespace

uint32_t qvOSCopyFileFast(const char* source, const char* dest, uint32_t flags, uint64_t* bytes, uint64_t* milliseconds,
                          uint32_t* per_mille) {
  const Outputs out{bytes, milliseconds, per_mille, qvOSGetMs()};
  if (source == nullptr || dest == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return kFailed;
  }
  return qv_fault::Guard([&] { return CopyFileFast(source, dest, flags, bytes, out); },
                         [] {
                           plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                           return kFailed;
                         });
}

int32_t qvOSExtractFileFast(const char* source, const char* dest, uint32_t flags, uint64_t source_offset,
                            uint64_t length, uint64_t dest_offset, uint64_t* bytes, uint64_t* milliseconds,
                            uint32_t* per_mille) {
  const Outputs out{bytes, milliseconds, per_mille, qvOSGetMs()};
  Publish(bytes, 0);
  if (source == nullptr || dest == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return qv_fault::Guard(
      [&] { return ExtractFileFast(source, dest, flags, source_offset, length, dest_offset, bytes, out); },
      [] {
        ErrFmtOut(kWarningMask, nullptr, 0, "WARNING(qvCopyFile): %s\n", "Exception: qvOSExtractFileFast()");
        plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportExtractFailure();
        return 0;
      });
}

uint32_t qvOSVerifyFile(const char* first, const char* second) {
  if (first == nullptr) return QV_VERIFY_FIRST_NOT_OPENED;
  if (second == nullptr) return QV_VERIFY_SECOND_NOT_OPENED;
  return qv_fault::Guard([&] { return VerifyFile(first, second); }, [] { return QV_VERIFY_NO_MEMORY; });
}
