// HLS media playlists and JSON segment manifests read as one virtual file.
//
// A playlist is read whole at open and every segment is sized then. A
// manifest has its first segment opened at open; a segment-opening thread
// sizes the rest and then follows the manifest while it grows. The host's
// thread and the opener share the segment list under one lock per virtual
// file. Sized segments form a prefix of the list and are never removed
// before the close, so the reader can locate a position by binary search
// and keep using a segment after leaving the lock; segments dropped from
// the unsized tail are kept until the close as well.
#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diag/redact.h"
#include "file/hls_parse.h"
#include "qvutil/diag.h"
#include "qvutil/file.h"
#include "qvutil/os.h"

namespace {

using qv_hls::ManifestEntry;
using qv_hls::NameBase;

constexpr uint32_t kShareReadWrite = QV_FILE_SHARE_READ | QV_FILE_SHARE_WRITE;
constexpr uint64_t kUnknownSize = UINT64_MAX;
constexpr auto kReadWait = std::chrono::seconds(30);  // a read waiting for the opener
constexpr int kFollowIdleSeconds = 30;
constexpr double kMaxFollowWaitSeconds = 30;
constexpr const char* kThreadName = "_m3U8OpenThread";

// The one place a segment address reaches a log line.
std::string LogName(const std::string& name) { return qv_diag::RedactUrlForLog(name.c_str()); }

struct M3u8Segment {
  double start_time = 0;
  double duration = 0;
  std::string name;
  uint64_t file_offset = 0;    // first byte in the named file
  uint64_t virtual_start = 0;  // first byte in the virtual file
  uint64_t size = 0;
  int64_t handle = -1;                 // changed under the lock; used by the host's thread only once sized
  uint64_t handle_pos = kUnknownSize;  // host's thread only: where the next read of handle starts
};

struct M3u8VirtualFile {
  std::mutex mu;
  // Signalled when segments are sized, the opener ends, or a stop is asked.
  std::condition_variable changed;
  std::vector<std::unique_ptr<M3u8Segment>> segments;  // [0, sized): sized, in order; then unsized
  size_t sized = 0;
  uint64_t total_size = 0;
  double duration_sum = 0;  // of the segments in the list
  std::vector<std::unique_ptr<M3u8Segment>> dropped;
  std::deque<M3u8Segment*> open_lru;  // sized segments holding a handle, oldest first
  size_t window = 8;

  std::atomic<bool> opener_running{false};
  std::atomic<bool> opener_done{true};
  void* thread = nullptr;

  uint64_t position = 0;  // the host's thread only

  // Fixed at open; the opener's own after that.
  std::string path;
  NameBase base;
  uint64_t manifest_length = 0;  // bytes of the manifest text last parsed
  size_t entries_seen = 0;
  bool have_last_start = false;
  double last_start = 0;
  double reference_duration = -1;  // the follower's wait is this + 1 s
};

M3u8VirtualFile* FromHandle(int64_t h) {
  if (h == 0 || h == -1) return nullptr;
  return reinterpret_cast<M3u8VirtualFile*>(static_cast<uintptr_t>(h));
}

// Descriptors are a process-wide budget: a virtual file keeps at most a
// small window of segments open however long its list is.
size_t OpenWindow() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 16;
  return std::clamp<size_t>(static_cast<size_t>(rl.rlim_cur / 64), 2, 16);
}

int64_t OpenSegmentFile(const std::string& name) {
  // A listed segment exists or it does not: waiting out FileWaitTimeout on
  // each missing one would stall the opener and the close behind it.
  return qvOSCreateFile(name.c_str(), QV_GENERIC_READ, kShareReadWrite, nullptr, QV_OPEN_EXISTING, QVOS_FILE_NO_WAIT,
                        -1);
}

bool IsPresigned(const std::string& name) {
  return name.find("X-Amz-Credential") != std::string::npos || name.find("AWSAccessKeyId=") != std::string::npos;
}

// Reads the whole list at path into text. 27 as last error for one above
// the cap; false for a missing, empty or unreadable one.
bool ReadList(const char* path, uint32_t open_flags, std::string* text) {
  int64_t h = qvOSCreateFile(path, QV_GENERIC_READ, kShareReadWrite, nullptr, QV_OPEN_EXISTING, open_flags, -1);
  if (h == -1 || h == 0) return false;
  uint64_t size = kUnknownSize;
  if (qvOSGetFileSizeEx(h, &size) == 0) size = kUnknownSize;
  bool ok = true;
  if (size == 0) {
    ok = false;
  } else if (size != kUnknownSize && size > qv_hls::kMaxListBytes) {
    qvOSSetLastError(27);
    ok = false;
  } else {
    text->clear();
    char buf[65536];
    // A known size ends the read there: remote kinds answer a read at the
    // end with a failure rather than with no bytes.
    while (size == kUnknownSize || text->size() < size) {
      uint32_t n = 0;
      if (qvOSReadFile(h, buf, sizeof buf, &n, nullptr) == 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      text->append(buf, n);
      if (text->size() > qv_hls::kMaxListBytes) {
        qvOSSetLastError(27);
        ok = false;
        break;
      }
    }
    if (ok && text->empty()) ok = false;
  }
  qvOSCloseFile(h);
  return ok;
}

// Gives a freshly sized segment its handle when the window has room, else
// answers the handle to be closed by the caller. Under the lock.
int64_t KeepOrReturn(M3u8VirtualFile* vf, M3u8Segment* seg, int64_t h) {
  if (vf->open_lru.size() >= vf->window) return h;
  seg->handle = h;
  seg->handle_pos = kUnknownSize;
  vf->open_lru.push_back(seg);
  return -1;
}

void CloseIfValid(int64_t h) {
  if (h != -1 && h != 0) qvOSCloseFile(h);
}

enum class Walk {
  kFirst,   // the open: stop at the first segment that is sized
  kAll,     // size everything listed
  kOpener,  // the same, stopping as soon as the close asks
};

// Sizes the unsized segments in order. A segment that cannot be opened or
// has no size is dropped and reported; the second such failure of a plain
// (not presigned) address in one walk ends it and drops the rest, so that
// a manifest of dead addresses is not tried address by address.
void m3u8SizeListed(M3u8VirtualFile* vf, Walk walk) {
  bool plain_failure = false;
  for (;;) {
    std::string name;
    M3u8Segment* seg = nullptr;
    {
      std::lock_guard<std::mutex> lock(vf->mu);
      if (walk == Walk::kOpener && !vf->opener_running.load()) return;
      if (vf->sized >= vf->segments.size()) return;
      seg = vf->segments[vf->sized].get();
      name = seg->name;
    }
    int64_t h = OpenSegmentFile(name);
    uint64_t size = 0;
    if (h != -1 && h != 0 && qvOSGetFileSizeEx(h, &size) == 0) size = 0;
    const bool ok = h != -1 && h != 0 && size != 0 && size != kUnknownSize;
    int64_t to_close = ok ? -1 : h;
    size_t dropped_rest = 0;
    {
      std::lock_guard<std::mutex> lock(vf->mu);
      if (ok) {
        seg->virtual_start = vf->total_size;
        seg->size = size;
        vf->total_size += size;
        ++vf->sized;
        to_close = KeepOrReturn(vf, seg, h);
        vf->changed.notify_all();
      } else {
        const bool stop = !IsPresigned(name) && plain_failure;
        if (!IsPresigned(name)) plain_failure = true;
        auto first = vf->segments.begin() + static_cast<std::ptrdiff_t>(vf->sized);
        auto last = stop ? vf->segments.end() : first + 1;
        dropped_rest = static_cast<size_t>(last - first) - 1;
        for (auto it = first; it != last; ++it) {
          vf->duration_sum -= (*it)->duration;
          vf->dropped.push_back(std::move(*it));
        }
        vf->segments.erase(first, last);
        // A read waiting for this segment may now be at the end.
        vf->changed.notify_all();
      }
    }
    CloseIfValid(to_close);
    if (!ok) {
      ErrOut("qvOSOpenM3U8: segment <%s> cannot be opened or is empty; left out\n", LogName(name).c_str());
      if (dropped_rest > 0)
        ErrOut("qvOSOpenM3U8: %zu further segments left out after repeated failures\n", dropped_rest);
    }
    if (ok && walk == Walk::kFirst) return;
  }
}

// Appends the entries of a manifest parse that are new: after the latest
// start time taken so far when the entry has a timerange, else past the
// entries that earlier parses held. Under the lock. Answers how many.
size_t AppendNewEntries(M3u8VirtualFile* vf, const std::vector<ManifestEntry>& entries) {
  size_t added = 0;
  // Judged against what earlier parses held, so that entries of this one
  // sharing a start time are all taken.
  const bool had_start = vf->have_last_start;
  const double prev_start = vf->last_start;
  const size_t prev_seen = vf->entries_seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ManifestEntry& e = entries[i];
    const bool is_new = e.has_timerange && had_start ? e.start > prev_start : i >= prev_seen;
    if (!is_new) continue;
    std::string name;
    for (const std::string& a : e.addresses) {
      // S3 objects of a manifest come with a web address beside them; the
      // bare bucket form needs credentials the manifest does not carry.
      if (strncasecmp(a.c_str(), "s3://", 5) == 0) continue;
      if (qv_hls::ResolveSegmentName(vf->base, a, &name)) break;
      name.clear();
    }
    if (e.has_timerange && (!vf->have_last_start || e.start > vf->last_start)) {
      vf->have_last_start = true;
      vf->last_start = e.start;
    }
    if (name.empty()) continue;
    auto seg = std::make_unique<M3u8Segment>();
    seg->name = std::move(name);
    if (e.has_timerange) {
      seg->start_time = e.start;
      seg->duration = e.length;
    }
    vf->duration_sum += seg->duration;
    vf->reference_duration = seg->duration;
    vf->segments.push_back(std::move(seg));
    ++added;
  }
  vf->entries_seen = entries.size();
  return added;
}

// The manifest follower: looks at the manifest again after the newest
// segment's duration plus one second (at least one second), re-reads it
// when it has grown, and stops after kFollowIdleSeconds without a new
// segment or when the close asks it to.
void m3u8RefreshSegments(M3u8VirtualFile* vf) {
  int idle = 0;
  while (idle < kFollowIdleSeconds) {
    double wait_s = 1;
    {
      std::lock_guard<std::mutex> lock(vf->mu);
      if (vf->reference_duration >= 0) wait_s = std::min(kMaxFollowWaitSeconds, std::ceil(vf->reference_duration + 1));
    }
    const int wait_whole = std::max(1, static_cast<int>(wait_s));
    {
      std::unique_lock<std::mutex> lock(vf->mu);
      vf->changed.wait_for(lock, std::chrono::seconds(wait_whole), [vf] { return !vf->opener_running.load(); });
    }
    if (!vf->opener_running.load()) return;
    idle += wait_whole;
    std::string text;
    if (!ReadList(vf->path.c_str(), QVOS_FILE_NO_WAIT, &text) || text.size() <= vf->manifest_length) continue;
    std::vector<ManifestEntry> entries;
    if (!qv_hls::ParseManifest(text, &entries)) continue;  // caught mid-write: look again later
    vf->manifest_length = text.size();
    size_t before;
    {
      std::lock_guard<std::mutex> lock(vf->mu);
      before = vf->sized;
      if (AppendNewEntries(vf, entries) == 0) vf->reference_duration = -1;
    }
    m3u8SizeListed(vf, Walk::kOpener);
    std::lock_guard<std::mutex> lock(vf->mu);
    if (vf->sized > before) idle = 0;
  }
}

uint32_t m3u8OpenThread(void* arg) {
  auto* vf = static_cast<M3u8VirtualFile*>(arg);
  try {
    m3u8SizeListed(vf, Walk::kOpener);
    m3u8RefreshSegments(vf);
  } catch (const std::exception& e) {
    // Out of memory on a huge manifest: stop following; what is sized stays.
    ErrOut("qvOSOpenM3U8(%s): following stopped: %s\n", LogName(vf->path).c_str(), e.what());
  }
  std::lock_guard<std::mutex> lock(vf->mu);
  vf->opener_running.store(false);
  vf->opener_done.store(true);
  vf->changed.notify_all();
  return 0;
}

void ReleaseVirtualFile(M3u8VirtualFile* vf) {
  for (auto& s : vf->segments) CloseIfValid(s->handle);
  delete vf;
}

bool OpenPlaylist(M3u8VirtualFile* vf, const std::string& text) {
  qv_hls::PlaylistResult list;
  if (!qv_hls::ParsePlaylist(text, &list)) return false;
  if (list.bad_ranges > 0)
    ErrOut("qvOSOpenM3U8(%s): %u segments with an unusable #EXT-X-BYTERANGE left out\n", LogName(vf->path).c_str(),
           list.bad_ranges);
  double start = 0;
  for (const qv_hls::PlaylistEntry& e : list.entries) {
    auto seg = std::make_unique<M3u8Segment>();
    const double this_start = start;
    start += e.duration;
    if (!qv_hls::ResolveSegmentName(vf->base, e.name, &seg->name)) {
      ErrOut("qvOSOpenM3U8(%s): segment <%s> is no network address; left out\n", LogName(vf->path).c_str(),
             LogName(e.name).c_str());
      continue;
    }
    seg->start_time = this_start;
    seg->duration = e.duration;
    if (e.ranged) {
      seg->size = e.range_length;
      seg->file_offset = e.range_offset;
    } else {
      int64_t h = OpenSegmentFile(seg->name);
      uint64_t size = 0;
      if (h != -1 && h != 0 && qvOSGetFileSizeEx(h, &size) == 0) size = 0;
      if (size == 0 || size == kUnknownSize) {
        CloseIfValid(h);
        ErrOut("qvOSOpenM3U8: segment <%s> cannot be opened or is empty; left out\n", LogName(seg->name).c_str());
        continue;
      }
      seg->size = size;
      CloseIfValid(KeepOrReturn(vf, seg.get(), h));
    }
    seg->virtual_start = vf->total_size;
    vf->total_size += seg->size;
    vf->duration_sum += seg->duration;
    vf->segments.push_back(std::move(seg));
  }
  vf->sized = vf->segments.size();
  return vf->sized > 0;
}

bool OpenManifest(M3u8VirtualFile* vf, const std::string& text) {
  const int64_t t0 = qvOSGetMs();
  std::vector<ManifestEntry> entries;
  if (!qv_hls::ParseManifest(text, &entries)) return false;
  vf->manifest_length = text.size();
  {
    std::lock_guard<std::mutex> lock(vf->mu);
    AppendNewEntries(vf, entries);
  }
  // The first segment is opened here, so that a manifest none of whose
  // segments opens fails the open.
  m3u8SizeListed(vf, Walk::kFirst);
  if (vf->sized == 0) return false;
  vf->opener_running.store(true);
  vf->opener_done.store(false);
  uint32_t tid = 0;
  vf->thread = qvOSCreateThread(nullptr, 0, m3u8OpenThread, vf, 0, &tid, kThreadName);
  if (vf->thread == nullptr) {
    // No follower without a thread: size what is listed now and stop.
    m3u8SizeListed(vf, Walk::kAll);
    vf->opener_running.store(false);
    vf->opener_done.store(true);
  }
  ErrOut("\nRead(%d elems) in %d ms", static_cast<int>(entries.size()), static_cast<int>(qvOSGetMs() - t0));
  return true;
}

enum class Locate { kFound, kEnd, kTimedOut };

// Finds the sized segment holding the position, waiting (when allowed) for
// the opener while segments it has listed are still being sized. With none
// left to size, a position at or past the total size is the end at once: a
// live manifest's follower may go on looking for half a minute, and a host
// that reads until it gets no bytes must not wait on it (it asks again
// later, and the file has grown by then). Host's thread.
Locate m3u8LocateSegment(M3u8VirtualFile* vf, bool wait, M3u8Segment** out) {
  std::unique_lock<std::mutex> lock(vf->mu);
  const auto holds = [vf] {
    return vf->position < vf->total_size || vf->opener_done.load() || vf->sized >= vf->segments.size();
  };
  if (!holds()) {
    if (!wait) return Locate::kEnd;
    if (!vf->changed.wait_for(lock, kReadWait, holds)) return Locate::kTimedOut;
  }
  if (vf->position >= vf->total_size) return Locate::kEnd;
  const auto first = vf->segments.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(vf->sized);
  auto it = std::upper_bound(first, last, vf->position, [](uint64_t pos, const std::unique_ptr<M3u8Segment>& s) {
    return pos < s->virtual_start;
  });
  *out = (it - 1)->get();
  return Locate::kFound;
}

// Gives a sized segment an open handle, closing the least recently used
// others beyond the window. Host's thread.
bool EnsureOpen(M3u8VirtualFile* vf, M3u8Segment* seg) {
  std::vector<int64_t> to_close;
  {
    std::lock_guard<std::mutex> lock(vf->mu);
    if (seg->handle != -1) {
      auto it = std::find(vf->open_lru.begin(), vf->open_lru.end(), seg);
      if (it != vf->open_lru.end()) {
        vf->open_lru.erase(it);
        vf->open_lru.push_back(seg);
      }
      return true;
    }
  }
  int64_t h = OpenSegmentFile(seg->name);
  if (h == -1 || h == 0) {
    ErrOut("qvOSReadM3U8: segment <%s> cannot be opened\n", LogName(seg->name).c_str());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(vf->mu);
    while (vf->open_lru.size() >= vf->window && !vf->open_lru.empty()) {
      M3u8Segment* old = vf->open_lru.front();
      vf->open_lru.pop_front();
      to_close.push_back(old->handle);
      old->handle = -1;
    }
    seg->handle = h;
    seg->handle_pos = kUnknownSize;
    vf->open_lru.push_back(seg);
  }
  for (int64_t c : to_close) CloseIfValid(c);
  return true;
}

// Reads up to want bytes of the segment from offset (relative to the
// segment). Host's thread; the segment's handle is only ever used here.
uint32_t ReadSegment(M3u8Segment* seg, uint64_t offset, uint8_t* dst, uint32_t want, bool* failed) {
  const uint64_t file_pos = seg->file_offset + offset;
  if (seg->handle_pos != file_pos) {
    if (qvOSSeek(seg->handle, static_cast<int64_t>(file_pos)) != static_cast<int64_t>(file_pos)) {
      seg->handle_pos = kUnknownSize;
      *failed = true;
      return 0;
    }
  }
  uint32_t done = 0;
  while (done < want) {
    uint32_t n = 0;
    if (qvOSReadFile(seg->handle, dst + done, want - done, &n, nullptr) == 0) {
      *failed = true;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  seg->handle_pos = *failed ? kUnknownSize : file_pos + done;
  return done;
}

int64_t OpenVirtualFile(const char* path) {
  std::string text;
  if (!ReadList(path, 0, &text)) return -1;
  // Released through the close, which also stops an opener that started.
  const auto release = [](M3u8VirtualFile* p) { qvOSCloseM3U8(reinterpret_cast<int64_t>(p)); };
  std::unique_ptr<M3u8VirtualFile, decltype(release)> vf(new M3u8VirtualFile, release);
  vf->path = path;
  vf->base = qv_hls::MakeNameBase(path);
  vf->window = OpenWindow();
  const bool playlist = std::strstr(path, ".m3u8") != nullptr || std::strstr(path, ".M3U8") != nullptr;
  // The opener may be running by now: only the answer of the open tells.
  if (!(playlist ? OpenPlaylist(vf.get(), text) : OpenManifest(vf.get(), text))) return -1;
  return reinterpret_cast<int64_t>(vf.release());
}

}  // namespace

extern "C" {

int32_t qvOSCloseM3U8(int64_t handle) {
  M3u8VirtualFile* vf = FromHandle(handle);
  if (vf == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(vf->mu);
    vf->opener_running.store(false);
    vf->changed.notify_all();
  }
  if (vf->thread != nullptr) {
    // The thread's end, not only its done flag, is what makes the record
    // safe to free: it still leaves the lock after setting done.
    qvOSWaitForEvent(vf->thread, QV_INFINITE);
    qvOSCloseThread(vf->thread, kThreadName);
  }
  ReleaseVirtualFile(vf);
  return 0;
}

uint64_t qvOSFileSizeM3U8(int64_t handle) {
  M3u8VirtualFile* vf = FromHandle(handle);
  if (vf == nullptr) return 0;
  std::lock_guard<std::mutex> lock(vf->mu);
  return vf->total_size;
}

uint64_t qvOSFindNearestM3U8(int64_t handle, double time, double* offset) {
  M3u8VirtualFile* vf = FromHandle(handle);
  if (vf == nullptr || offset == nullptr) return 0;
  std::lock_guard<std::mutex> lock(vf->mu);
  // Only sized segments have a place in the virtual file.
  for (size_t i = 0; i < vf->sized; ++i) {
    M3u8Segment* s = vf->segments[i].get();
    if (s->start_time <= time && time < s->start_time + s->duration) {
      *offset = time - s->start_time;
      vf->position = s->virtual_start;
      break;
    }
  }
  return vf->position;
}

uint64_t qvOSLengthM3U8(int64_t handle, uint32_t numerator, uint32_t denominator) {
  M3u8VirtualFile* vf = FromHandle(handle);
  if (vf == nullptr || denominator == 0) return 0;
  std::lock_guard<std::mutex> lock(vf->mu);
  const double count = static_cast<double>(vf->segments.size());
  const double segment_duration = vf->segments.size() >= 2 ? vf->duration_sum / count : vf->duration_sum;
  const double v = count * segment_duration * numerator / denominator;
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

int64_t qvOSOpenM3U8(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    qvOSSetLastError(22);
    return -1;
  }
  try {
    return OpenVirtualFile(path);
  } catch (const std::exception& e) {
    ErrOut("qvOSOpenM3U8(%s): %s\n", LogName(path).c_str(), e.what());
    return -1;
  }
}

int32_t qvOSReadM3U8(int64_t handle, void* buffer, uint32_t count, uint32_t* bytes_read) {
  M3u8VirtualFile* vf = FromHandle(handle);
  if (vf == nullptr || bytes_read == nullptr || (buffer == nullptr && count > 0)) {
    qvOSSetLastError(22);
    return 0;
  }
  *bytes_read = 0;
  auto* dst = static_cast<uint8_t*>(buffer);
  uint32_t delivered = 0;
  while (delivered < count) {
    M3u8Segment* seg = nullptr;
    // Only a read that has nothing yet waits for the opener: bytes in hand
    // are delivered at once.
    const Locate where = m3u8LocateSegment(vf, delivered == 0, &seg);
    if (where == Locate::kEnd) break;
    if (where == Locate::kTimedOut) return 0;
    if (!EnsureOpen(vf, seg)) break;
    const uint64_t offset = vf->position - seg->virtual_start;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(count - delivered, seg->size - offset));
    bool failed = false;
    const uint32_t got = ReadSegment(seg, offset, dst + delivered, want, &failed);
    vf->position += got;
    delivered += got;
    *bytes_read = delivered;
    if (got < want) {
      ErrOut("qvOSReadM3U8: segment <%s> %s at %" PRIu64 " of %" PRIu64 " bytes\n", LogName(seg->name).c_str(),
             failed ? "failed" : "ended", offset + got, seg->size);
      return delivered > 0 ? 1 : 0;
    }
  }
  if (delivered == 0 && count > 0) {
    // Nothing delivered: the end (1), or a segment that failed to open (0).
    std::lock_guard<std::mutex> lock(vf->mu);
    return vf->position >= vf->total_size ? 1 : 0;
  }
  return 1;
}

uint64_t qvOSSeekM3U8(int64_t handle, uint64_t position) {
  M3u8VirtualFile* vf = FromHandle(handle);
  if (vf == nullptr) return 0;
  vf->position = position;
  return position;
}

uint64_t qvOSTellM3U8(int64_t handle) {
  M3u8VirtualFile* vf = FromHandle(handle);
  return vf == nullptr ? 0 : vf->position;
}

}  // extern "C"
