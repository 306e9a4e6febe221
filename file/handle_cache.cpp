// The idle-handle cache (see file/handle_cache.h).
#include "file/handle_cache.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "diag/error_list.h"
#include "file/file_record.h"
#include "platform/critical_section.h"
#include "qvutil/os.h"
#include "runtime/lifecycle.h"

namespace qv_file {

namespace {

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

}  // namespace

void EnsureHandleCacheLock() {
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

namespace {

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

}  // namespace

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
  const FileKind* kind = KindOfCode(hit->kind);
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

int32_t CacheClose(FileRecord* r) {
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
