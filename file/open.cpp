// The open dispatch, the release of a record by its kind, byte ranges on a
// record and the idle-handle cache.
//
// Lock order: the handle-cache lock comes before the error list's. Back-end
// closes of evicted records run under the cache lock and may report, which
// takes the error list's lock inside it. The other way round never happens:
// the cache lock is not taken by a thread inside a report, and the names
// that no caching kind recognises (every local path: logs, backups and the
// configuration file are local) never take it.
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cloud/redact.h"
#include "diag/error_list.h"
#include "diag/errout.h"
#include "file/checked_close.h"
#include "file/file_record.h"
#include "file/file_settings.h"
#include "file/path_forms.h"
#include "file/remote_hooks.h"
#include "platform/critical_section.h"
#include "platform/last_error.h"
#include "qvutil/os.h"
#include "qvutil/text.h"
#include "runtime/lifecycle.h"

namespace qv_file {

namespace {

// ---- the kinds, in the order the open tries them; local files take
// every path that no other kind recognises ----

constexpr size_t kMaxKinds = 16;
const FileKind* g_kinds[kMaxKinds] = {&kMemoryFileKind, &kS3FileKind,   &kAzureFileKind,
                                      &kGcsFileKind,    &kHttpFileKind, &kLocalFileKind};
size_t g_kind_count = 6;

// ---- the handle cache ----

// While it holds more than this many records, closes evict idle ones.
constexpr size_t kCacheLimit = 100;
constexpr uint32_t kNeverEvicted = 0xFFFFFFFFu;

enum : uint32_t { kLockNone, kLockMaking, kLockMade, kLockDeleted };

struct HandleCache {
  FileRecord** items;
  size_t count;
  size_t capacity;
  CRITICAL_SECTION lock;
  std::atomic<uint32_t> lock_state;
};

constinit HandleCache g_cache{nullptr, 0, 0, {}, {kLockNone}};

void EnsureCacheLock() {
  uint32_t state = g_cache.lock_state.load(std::memory_order_acquire);
  if (state == kLockMade || state == kLockDeleted) return;
  uint32_t expected = kLockNone;
  if (g_cache.lock_state.compare_exchange_strong(expected, kLockMaking, std::memory_order_acq_rel)) {
    plat::InitializeCriticalSectionAndSpinCount(&g_cache.lock, 4000);
    g_cache.lock_state.store(kLockMade, std::memory_order_release);
    return;
  }
  while (g_cache.lock_state.load(std::memory_order_acquire) == kLockMaking) sched_yield();
}

// The cache lock, or nothing: before it is made, after unload, and on a
// thread that is inside a report (which may hold the error list's lock).
class CacheLock {
 public:
  CacheLock()
      : entered_(!errlog::InReport() && g_cache.lock_state.load(std::memory_order_acquire) == kLockMade &&
                 plat::EnterCriticalSection(&g_cache.lock)) {}
  ~CacheLock() {
    if (entered_) plat::LeaveCriticalSection(&g_cache.lock);
  }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

bool CacheAppendLocked(FileRecord* r) {
  if (g_cache.count == g_cache.capacity) {
    size_t cap = g_cache.capacity == 0 ? 128 : g_cache.capacity * 2;
    void* p = std::realloc(g_cache.items, cap * sizeof(FileRecord*));
    if (p == nullptr) return false;
    g_cache.items = static_cast<FileRecord**>(p);
    g_cache.capacity = cap;
  }
  g_cache.items[g_cache.count++] = r;
  return true;
}

void CacheRemoveAtLocked(size_t i) {
  std::memmove(g_cache.items + i, g_cache.items + i + 1, (g_cache.count - i - 1) * sizeof(FileRecord*));
  --g_cache.count;
}

size_t CacheFindLocked(const FileRecord* r) {
  for (size_t i = 0; i < g_cache.count; ++i)
    if (g_cache.items[i] == r) return i;
  return g_cache.count;
}

bool RangeMatches(const FileRecord* r, const FileByteRange& range) {
  if ((r->ranged != 0) != (range.present != 0)) return false;
  if (r->ranged == 0) return true;
  uint64_t offset = range.has_offset ? range.offset : 0;
  if (r->rangeOffset != offset || (r->rangeHasLength != 0) != (range.has_length != 0)) return false;
  return r->rangeHasLength == 0 || r->rangeLength == range.length;
}

// An idle record opened with the same arguments, now held by the caller.
FileRecord* CacheTakeIdle(const FileOpenArgs& a, const FileByteRange& range) {
  FileRecord* hit = nullptr;
  {
    CacheLock lock;
    if (!lock.entered()) return nullptr;
    for (size_t i = 0; i < g_cache.count && hit == nullptr; ++i) {
      FileRecord* r = g_cache.items[i];
      if (r == nullptr || r->cacheInUse > 0 || r->access != a.access || r->share != a.share ||
          r->disposition != a.disposition || std::strcmp(r->path, a.redirected_path) != 0 || !RangeMatches(r, range))
        continue;
      hit = r;
      hit->cacheInUse = 1;
      hit->position = hit->ranged ? hit->rangeOffset : 0;
      hit->previousPosition = hit->position;
    }
  }
  if (hit == nullptr) return nullptr;
  const FileKind* kind = FindFileKind(hit->kind);
  if (kind != nullptr && kind->handle->drain != nullptr) kind->handle->drain(hit);
  if (hit->dataOwned != 0 && hit->data != hit->aux[0]) std::free(hit->data);
  hit->data = nullptr;
  hit->dataOwned = 0;
  return hit;
}

void CacheEnter(FileRecord* r) {
  r->cacheInUse = 1;
  CacheLock lock;
  // A record that cannot be listed is released at its close like any other.
  if (lock.entered()) CacheAppendLocked(r);
}

// Releases idle records, the one closed longest ago first, while the list
// holds more than the limit. Runs under the cache lock.
void EvictIdleLocked() {
  uint32_t now = static_cast<uint32_t>(qvOSGetMs());
  while (g_cache.count > kCacheLimit) {
    size_t pick = g_cache.count;
    uint32_t pick_age = 0;
    for (size_t i = 0; i < g_cache.count; ++i) {
      FileRecord* r = g_cache.items[i];
      if (r == nullptr || r->cacheInUse > 0 || r->lastCloseMs == kNeverEvicted) continue;
      // Ages are unsigned differences, so the choice survives the wrap of
      // the 32-bit millisecond count.
      uint32_t age = now - r->lastCloseMs;
      if (pick == g_cache.count || age > pick_age) {
        pick = i;
        pick_age = age;
      }
    }
    if (pick == g_cache.count) return;
    FileRecord* victim = g_cache.items[pick];
    CacheRemoveAtLocked(pick);
    FileRelease(victim);
  }
}

bool AnyCachingKindRecognises(const char* name) {
  for (size_t i = 0; i < g_kind_count; ++i) {
    const FileKind* k = g_kinds[i];
    if ((k->traits & kKindCachesReadRecords) != 0 && k->storage->recognise(name)) return true;
  }
  return false;
}

}  // namespace

const FileKind* FindFileKind(uint32_t code) {
  for (size_t i = 0; i < g_kind_count; ++i)
    if (g_kinds[i]->code == code) return g_kinds[i];
  return nullptr;
}

void RegisterFileKindForTest(const FileKind* kind) {
  if (kind == nullptr || g_kind_count >= kMaxKinds) return;
  // Local files stay last: they take every path.
  g_kinds[g_kind_count] = g_kinds[g_kind_count - 1];
  g_kinds[g_kind_count - 1] = kind;
  ++g_kind_count;
}

FileRecord* FileRecordNew(uint32_t kind, const FileOpenArgs& a, const char* path) {
  auto* r = static_cast<FileRecord*>(std::calloc(1, sizeof(FileRecord)));
  if (r == nullptr) return nullptr;
  r->kind = kind;
  r->access = a.access;
  r->share = a.share;
  r->security = a.security;
  r->disposition = a.disposition;
  r->flags = a.flags;
  r->templateFile = a.template_file;
  r->rangeLength = kUnknownSize;
  if (path != nullptr) {
    size_t n = strnlen(path, sizeof r->path - 1);
    std::memcpy(r->path, path, n);
  }
  return r;
}

void FileRecordFree(FileRecord* r) {
  if (r == nullptr) return;
  for (void* p : r->aux) std::free(p);
  std::free(r);
}

int32_t FileRelease(FileRecord* r) {
  if (r == nullptr || HandleOf(r) == -1) return 0;
  const FileKind* kind = FindFileKind(r->kind);
  if (kind == nullptr) return 0;
  return kind->handle->release(r);
}

void FileApplyRange(FileRecord* r, const FileByteRange& range) {
  if (r == nullptr || range.present == 0) return;
  const uint64_t offset = range.has_offset ? range.offset : 0;
  const bool size_known = r->size != kUnknownSize;
  uint64_t length = kUnknownSize;
  if (range.has_length)
    length = range.length;
  else if (size_known && offset < r->size)
    length = r->size - offset;
  if (size_known) {
    if (offset >= r->size)
      length = 0;
    else if (length == kUnknownSize || length > r->size - offset)
      length = r->size - offset;
  }
  r->ranged = 1;
  r->rangeHasLength = range.has_length;
  r->rangeOffset = offset;
  r->rangeLength = length;
  uint64_t end = 0;
  r->size = (length != kUnknownSize && !__builtin_add_overflow(offset, length, &end)) ? end : kUnknownSize;
  r->position = offset;
  r->previousPosition = offset;
  const FileKind* kind = FindFileKind(r->kind);
  if (kind != nullptr && kind->handle->set_position != nullptr && !kind->handle->set_position(r, offset))
    plat::SetLastError(ERROR_BAD_COMMAND);
}

int32_t FileSeekInRange(FileRecord* r, uint64_t offset) {
  if (r == nullptr) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return 0;
  }
  uint64_t target = offset;
  if (r->ranged != 0 && __builtin_add_overflow(offset, r->rangeOffset, &target)) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return 0;
  }
  const FileKind* kind = FindFileKind(r->kind);
  if (kind != nullptr && kind->handle->set_position != nullptr && !kind->handle->set_position(r, target)) return 0;
  r->position = target;
  return 1;
}

void FileCacheEvictByName(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  if (g_cache.lock_state.load(std::memory_order_acquire) != kLockMade) return;
  if (!AnyCachingKindRecognises(name)) return;
  CacheLock lock;
  if (!lock.entered()) return;
  size_t i = 0;
  while (i < g_cache.count) {
    FileRecord* r = g_cache.items[i];
    if (r != nullptr && r->cacheInUse <= 0 && std::strcmp(r->path, name) == 0) {
      CacheRemoveAtLocked(i);
      FileRelease(r);
    } else {
      ++i;
    }
  }
}

void EvictCachedByName(const char* name) { FileCacheEvictByName(name); }

void ReleaseIdleCachedRecordsForTest() {
  CacheLock lock;
  if (!lock.entered()) return;
  size_t i = 0;
  while (i < g_cache.count) {
    FileRecord* r = g_cache.items[i];
    if (r != nullptr && r->cacheInUse <= 0) {
      CacheRemoveAtLocked(i);
      FileRelease(r);
    } else {
      ++i;
    }
  }
}

}  // namespace qv_file

namespace qv_lifecycle {

void OnUnloadHandleCacheLock() {
  using qv_file::g_cache;
  uint32_t expected = qv_file::kLockMade;
  if (!g_cache.lock_state.compare_exchange_strong(expected, qv_file::kLockDeleted, std::memory_order_acq_rel)) {
    g_cache.lock_state.store(qv_file::kLockDeleted, std::memory_order_release);
    return;
  }
  plat::DeleteCriticalSection(&g_cache.lock);
  // Idle records are not released at unload; only the list goes.
  std::free(g_cache.items);
  g_cache.items = nullptr;
  g_cache.count = 0;
  g_cache.capacity = 0;
}

}  // namespace qv_lifecycle

using qv_file::FileOpenArgs;

bool qvOSCanSeekFile(int64_t handle) {
  if (handle == 0 || handle == -1) return false;
  FileRecord* r = qv_file::RecordOf(handle);
  if (r->access == QV_GENERIC_READ) return true;
  const qv_file::FileKind* kind = qv_file::FindFileKind(r->kind);
  return kind != nullptr && kind->handle->can_seek;
}

int32_t qv_file::CloseFileChecked(int64_t handle) {
  using namespace qv_file;
  if (handle == 0 || handle == -1) return 0;
  FileRecord* r = RecordOf(handle);
  const FileKind* kind = FindFileKind(r->kind);
  if ((r->access & QV_GENERIC_WRITE) != 0 || kind == nullptr || (kind->traits & kKindCachesReadRecords) == 0) {
    return FileRelease(r);
  }
  if (g_cache.lock_state.load(std::memory_order_acquire) != kLockMade) {
    // After unload the list is gone: nothing refers to the record.
    return FileRelease(r);
  }
  CacheLock lock;
  // Inside a report the record may still be listed: it is left as it is.
  if (!lock.entered()) return 1;
  size_t i = CacheFindLocked(r);
  if (i == g_cache.count) {
    return FileRelease(r);
  }
  // A second close of an idle record changes nothing, so the count never
  // goes below 0 and a later reuse is never taken as idle.
  if (r->cacheInUse <= 0) return 1;
  --r->cacheInUse;
  r->lastCloseMs = static_cast<uint32_t>(qvOSGetMs());
  if (g_cache.count > kCacheLimit) EvictIdleLocked();
  return 1;
}

int32_t qvOSCloseFile(int64_t handle) {
  if (handle == 0 || handle == -1) return 0;
  // Whatever the release reports: its own report is the trace.
  qv_file::CloseFileChecked(handle);
  return 1;
}

int64_t qvOSCreateFile(const char* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                       uint32_t flags, int64_t template_file) {
  using namespace qv_file;
  EnsureCacheLock();
  const bool no_wait = (flags & QVOS_FILE_NO_WAIT) != 0;
  flags &= ~QVOS_FILE_NO_WAIT;
  if (path == nullptr) {
    plat::SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  char stripped[kPathSize];
  FileByteRange range;
  if (!ParseRangeQuery(path, stripped, sizeof stripped, &range)) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return -1;
  }
  if (range.present && ((access & QV_GENERIC_WRITE) != 0 || disposition != QV_OPEN_EXISTING)) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return -1;
  }
  char redirected[kPathSize];
  PathRedirect(stripped, redirected, sizeof redirected);
  if (redirected[0] == '\0') return -1;
  if ((access & QV_GENERIC_WRITE) != 0 && (share & QV_FILE_SHARE_WRITE) != 0) {
    DWORD keep = plat::GetLastError();
    ErrOut("Writing <%s> being open for write with write share enabled!",
           qv_cloud::RedactUrlForLog(redirected).c_str());
    plat::SetLastError(keep);
  }
  if (WriteShareSwitch() != 0) share &= ~QV_FILE_SHARE_WRITE;

  const FileOpenArgs args{stripped, redirected, access, share, security, disposition, flags, template_file, no_wait};
  for (size_t i = 0; i < g_kind_count; ++i) {
    const FileKind* kind = g_kinds[i];
    const char* tested = (kind->traits & kKindTestsStrippedPath) != 0 ? stripped : redirected;
    if (!kind->storage->recognise(tested)) continue;
    const bool cached = (kind->traits & kKindCachesReadRecords) != 0 && (access & QV_GENERIC_WRITE) == 0;
    if (cached) {
      if (FileRecord* hit = CacheTakeIdle(args, range)) return HandleOf(hit);
    }
    FileRecord* r = kind->storage->open(args);
    if (r == nullptr) return -1;
    FileApplyRange(r, range);
    if (cached) CacheEnter(r);
    return HandleOf(r);
  }
  return -1;
}

int64_t qvOSCreateFileW(const char16_t* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                        uint32_t flags, int64_t template_file) {
  if (path == nullptr || path[0] == 0) return -1;
  const auto* units = reinterpret_cast<const uint16_t*>(path);
  size_t len = qvwstrlen(path);
  if (len >= 0x3FFFFFFF) {
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  int need = qvStr_UTF16_to_UTF8(nullptr, units, static_cast<int>(len + 1));
  char* utf8 = static_cast<char*>(std::malloc(static_cast<size_t>(need)));
  if (utf8 == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  qvStr_UTF16_to_UTF8(utf8, units, need);
  int64_t h = qvOSCreateFile(utf8, access, share, security, disposition, flags, template_file);
  DWORD keep = plat::GetLastError();
  std::free(utf8);
  plat::SetLastError(keep);
  return h;
}
