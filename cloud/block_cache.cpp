// The block read cache: read-ahead, eviction and the checks every block's
// response must pass before its bytes count as the file's.
#include "cloud/block_cache.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/diag.h"

namespace qv_cloud {
namespace {

constexpr uint32_t kErrorSeverity = 0xC0000000u;
// A reader waiting for transfers looks again at least this often, so that a
// fetcher driven from the reader's thread keeps moving and a very long
// deadline never reaches the clock's limits.
constexpr std::chrono::milliseconds kWaitSlice{1000};
// What the eviction waits for a block to finish before it gives up.
constexpr std::chrono::milliseconds kEvictWait{4000};
// A covering block in flight is waited for 2 ms per 256 bytes of its range
// (about 2 s for a full block) before the read gives up on it.
constexpr uint64_t kCoverWaitBytesPerStep = 256;
constexpr std::chrono::milliseconds kCoverWaitStep{2};
// Bytes of an oversized delivery quoted in the error line.
constexpr size_t kQuotedBytes = 64;

constexpr uint64_t kNoOffset = ~0ull;
// Buffers of evicted blocks kept for later blocks: the read-ahead evicts one
// block for each it starts, so a couple suffice.
constexpr size_t kSpareBufferLimit = 2;
constexpr size_t kHugePage = size_t{2} << 20;

// The block transfer limits, read by each Submit on any reader's thread.
const BlockTransferLimits kDefaultTransferLimits;
std::atomic<int64_t> g_total_ms{kDefaultTransferLimits.total.count()};
std::atomic<uint32_t> g_low_speed_bytes{kDefaultTransferLimits.low_speed_bytes};
std::atomic<int64_t> g_low_speed_s{kDefaultTransferLimits.low_speed_time.count()};

using Clock = std::chrono::steady_clock;

void CacheError(const char* text) { ErrFmtOut(kErrorSeverity, nullptr, 0, "ERROR(qvCache): %s\n", text); }

// The wait of one pass of a waiting loop: what is left until the deadline,
// in whole milliseconds, within one slice.
std::chrono::milliseconds Slice(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), kWaitSlice);
}

// The text from the last "." is ".mxf" in any letter case.
bool IsMxfPath(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.size() - dot != 4) return false;
  static constexpr char kExt[] = ".mxf";
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(path[dot + i])) != kExt[i]) return false;
  return true;
}

}  // namespace

BlockTransferLimits CurrentBlockTransferLimits() {
  BlockTransferLimits l;
  l.total = std::chrono::milliseconds(g_total_ms.load(std::memory_order_relaxed));
  l.low_speed_bytes = g_low_speed_bytes.load(std::memory_order_relaxed);
  l.low_speed_time = std::chrono::seconds(g_low_speed_s.load(std::memory_order_relaxed));
  return l;
}

void SetBlockTransferLimitsForTest(const BlockTransferLimits& limits) {
  g_total_ms.store(limits.total.count(), std::memory_order_relaxed);
  g_low_speed_bytes.store(limits.low_speed_bytes, std::memory_order_relaxed);
  g_low_speed_s.store(limits.low_speed_time.count(), std::memory_order_relaxed);
}

void CompletionSignal::Notify() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++generation_;
  }
  cv_.notify_all();
}

void CompletionSignal::WaitChange(uint64_t seen, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_until(lock, std::min(deadline, Clock::now() + kWaitSlice), [&] { return generation_ != seen; });
}

CacheBlock::CacheBlock(uint64_t start, uint64_t end, Buffer data, uint64_t object_size, uint32_t retry_limit,
                       std::shared_ptr<CompletionSignal> signal)
    : start_(start),
      end_(end),
      object_size_(object_size),
      retry_limit_(retry_limit),
      data_(std::move(data)),
      signal_(std::move(signal)) {}

void BlockBufferRelease::operator()(uint8_t* bytes) const { std::free(bytes); }

bool CacheBlock::Acceptable() const {
  if (!responded_) return false;
  if (response_.range_by_protocol) return true;
  if (response_.status == 206) return response_.has_content_range && response_.range_first == start_;
  // A server that ignores Range answers 200 with the whole object: those
  // bytes are this block's only when the block is the whole object.
  if (response_.status == 200) return start_ == 0 && (end_ == object_size_ || object_size_ == kCacheUnknownSize);
  return false;
}

bool CacheBlock::SetResponse(const FetchResponse& response) {
  response_ = response;
  responded_ = true;
  refused_ = !Acceptable();
  return !refused_;
}

size_t CacheBlock::Append(const void* bytes, size_t n) {
  if (refused_) return 0;
  const uint64_t room = length() - received_;
  if (n <= room) {
    std::memcpy(data_.bytes.get() + received_, bytes, n);
    received_ += n;
    return n;
  }
  ErrOut("Error - curl httpRequestBlock_write_callback_read buffer too small bytes %d buffer %d. <%.*s> %d.\n",
         static_cast<int>(n), static_cast<int>(room), static_cast<int>(std::min(n, kQuotedBytes)),
         static_cast<const char*>(bytes), static_cast<int>(n));
  std::memcpy(data_.bytes.get() + received_, bytes, room);
  received_ += room;
  overflowed_ = true;
  return room;
}

void CacheBlock::Stored(uint64_t n) {
  if (!refused_) received_ = std::min(n, length());
}

void CacheBlock::Restart() {
  received_ = 0;
  response_ = FetchResponse();
  responded_ = false;
  refused_ = false;
  overflowed_ = false;
  error_.clear();
}

void CacheBlock::Complete(bool transfer_ok, std::string_view error) {
  bool accepted = responded_ && !refused_;
  // With the size unknown, a 200 is the whole object only if it fitted.
  if (accepted && overflowed_ && !response_.range_by_protocol && response_.status == 200) accepted = false;
  const bool failed = !transfer_ok || !accepted;
  if (!accepted) received_ = 0;
  if (failed) {
    error_.assign(error);
    if (!accepted && responded_) {
      char text[160];
      std::snprintf(text, sizeof text, "%sresponse status %d refused for block %llu-%llu", error_.empty() ? "" : "; ",
                    response_.status, static_cast<unsigned long long>(start_), static_cast<unsigned long long>(end_));
      error_ += text;
    }
  }
  uint32_t next = kDone;
  if (failed && retries_ < retry_limit_) {
    next = kRetry;
  } else if (failed && retry_limit_ > 0) {
    ErrOut("S3Error: Failure on read block %d-%d Error: %s", static_cast<int32_t>(start_), static_cast<int32_t>(end_),
           error_.c_str());
  } else if (!accepted) {
    // A transfer failure was reported by the fetcher; a refused response
    // only the cache knows about.
    CacheError(error_.c_str());
  }
  // The reader may free the block as soon as it sees the new state (once the
  // fetcher lets go), so the signal is held apart.
  std::shared_ptr<CompletionSignal> signal = signal_;
  state_.store(next, std::memory_order_release);
  signal->Notify();
}

BlockCache::BlockCache(BlockFetcher& fetcher, std::string_view path, std::chrono::milliseconds drain_wait)
    : fetcher_(fetcher),
      mxf_(IsMxfPath(path)),
      drain_wait_(drain_wait),
      signal_(std::make_shared<CompletionSignal>()) {}

BlockCache::~BlockCache() { Drain(); }

size_t BlockCache::pending_count() const {
  return static_cast<size_t>(std::count_if(blocks_.begin(), blocks_.end(), [](const auto& b) { return !b->done(); }));
}

std::vector<std::pair<uint64_t, uint64_t>> BlockCache::block_ranges() const {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& b : blocks_) ranges.emplace_back(b->start(), b->end());
  return ranges;
}

size_t BlockCache::ServiceRetries() {
  // Done is final, so a block seen done is not looked at again: with every
  // block settled a hit costs no scan.
  if (unsettled_ == 0) return 0;
  size_t pending = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const std::shared_ptr<CacheBlock>& b = blocks_[i];
    if (b->seen_done_) continue;
    const uint32_t state = b->state_.load(std::memory_order_acquire);
    if (state == CacheBlock::kDone) {
      Settle(i);
      continue;
    }
    ++pending;
    if (state != CacheBlock::kRetry) continue;
    ErrOut("S3Warning: Retry read block %llu-%llu Error: %s", static_cast<unsigned long long>(b->start_),
           static_cast<unsigned long long>(b->end_), b->error_.c_str());
    ++b->retries_;
    b->Restart();
    b->state_.store(CacheBlock::kInFlight, std::memory_order_relaxed);
    fetcher_.Submit(b);
  }
  return pending;
}

bool BlockCache::AwaitDone(CacheBlock& block, std::chrono::milliseconds budget) {
  const bool unlimited = budget.count() < 0;
  const Clock::time_point deadline = unlimited ? Clock::time_point::max() : Clock::now() + budget;
  for (;;) {
    // Read before looking, so that a completion after the look ends the wait.
    const uint64_t seen = signal_->generation();
    ServiceRetries();
    if (block.done()) return true;
    if (!unlimited && Clock::now() >= deadline) return false;
    if (!fetcher_.Pump(Slice(deadline))) signal_->WaitChange(seen, deadline);
  }
}

void BlockCache::Settle(size_t i) {
  CacheBlock& b = *blocks_[i];
  if (b.seen_done_) return;
  b.seen_done_ = true;
  --unsettled_;
  Span& s = spans_[i];
  s.data = b.data_.bytes.get();
  s.filled_end = b.start_ + b.received_;
  s.settled = true;
}

bool BlockCache::Covered(uint64_t offset) const {
  return std::any_of(spans_.begin(), spans_.end(), [&](const Span& s) { return s.start <= offset && offset < s.end; });
}

bool BlockCache::CopyOut(CacheCursor& cursor, uint8_t* destination, uint32_t length, uint32_t* count) {
  if (blocks_.empty()) return false;
  const uint64_t entry = cursor.position;
  uint64_t copied = 0;
  size_t i = 0;
  // Each scan first tries the span the last copy came from: every block's
  // bytes are the object's own, so which of two overlapping blocks serves
  // does not matter, and a sequential or local reader skips the scan.
  bool try_hint = true;
  while (i < spans_.size()) {
    const uint64_t pos = cursor.position;
    size_t at = i;
    if (try_hint) {
      try_hint = false;
      if (hint_ < spans_.size() && spans_[hint_].start <= pos && pos < spans_[hint_].filled_end) at = hint_;
    }
    if (pos < spans_[at].start || pos >= spans_[at].end) {
      ++i;
      continue;
    }
    if (!spans_[at].settled) {
      CacheBlock& b = *blocks_[at];
      if (!b.done() && !AwaitDone(b, kCoverWaitStep * static_cast<int64_t>(b.length() / kCoverWaitBytesPerStep))) {
        CacheError("Unable to retrieve block from S3, read never finished ");
        plat::SetLastError(ERROR_TIMEOUT);
        cursor.position = entry;
        return false;
      }
      Settle(at);
    }
    Span& s = spans_[at];
    if (pos >= s.filled_end) {
      ++i;
      continue;
    }
    const uint64_t n = std::min<uint64_t>(length - copied, s.filled_end - pos);
    std::memcpy(destination + copied, s.data + (pos - s.start), n);
    copied += n;
    cursor.position += n;
    s.last_use = Tick();
    hint_ = at;
    // A block that stops short ends the file only where the file ends; a
    // transfer cut short elsewhere leaves a gap that the next fetch fills.
    const bool at_end = cursor.size != kCacheUnknownSize && s.filled_end == cursor.size;
    if (copied >= length || at_end) {
      *count = static_cast<uint32_t>(copied);
      return true;
    }
    i = 0;
    try_hint = true;
  }
  if (copied > 0 && (cursor.size == kCacheUnknownSize || cursor.position >= cursor.size)) {
    *count = static_cast<uint32_t>(copied);
    return true;
  }
  cursor.position = entry;
  return false;
}

std::shared_ptr<CacheBlock> BlockCache::FetchBlock(const CacheCursor& cursor, uint64_t start, uint64_t length) {
  const uint64_t size = cursor.size;
  if (start >= size) return nullptr;
  const uint64_t end = length > size - start ? size : start + length;
  if (end == size && end - start < kCacheTailMinimum) start = size > kCacheTailMinimum ? end - kCacheTailMinimum : 0;
  if (end <= start) return nullptr;
  if (restore_hook_ && !restore_failed_ && !restore_hook_(start, end - 1)) {
    restore_failed_ = true;
    char text[200];
    std::snprintf(text, sizeof text, "Glacier restore of bytes %llu-%llu failed; reads of this file fail",
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(end - 1));
    CacheError(text);
  }
  if (restore_failed_) return nullptr;
  CacheBlock::Buffer data = TakeBuffer(end - start);
  if (!data.bytes) {
    CacheError("Unable to allocate cache block");
    return nullptr;
  }
  last_fetch_start_ = start;
  last_fetch_end_ = end;
  auto block = std::make_shared<CacheBlock>(start, end, std::move(data), size, fetcher_.RetryLimit(), signal_);
  blocks_.push_back(block);
  spans_.push_back({.start = start, .end = end, .last_use = Tick()});
  ++unsettled_;
  fetcher_.Submit(block);
  return block;
}

bool BlockCache::EvictOldest() {
  if (blocks_.empty()) return false;
  const Clock::time_point deadline = Clock::now() + kEvictWait;
  for (;;) {
    const uint64_t seen = signal_->generation();
    fetcher_.Pump(std::chrono::milliseconds(0));
    ServiceRetries();
    size_t chosen = blocks_.size();
    for (size_t i = 0; i < blocks_.size(); ++i)
      if (blocks_[i]->done() && (chosen == blocks_.size() || spans_[i].last_use < spans_[chosen].last_use)) chosen = i;
    if (chosen < blocks_.size()) {
      if (!blocks_[chosen]->seen_done_) --unsettled_;
      // Done, so its transfer has let go of the memory; a fetcher may still
      // hold the block itself for a while.
      KeepBuffer(std::move(blocks_[chosen]->data_));
      blocks_[chosen] = std::move(blocks_.back());
      blocks_.pop_back();
      spans_[chosen] = spans_.back();
      spans_.pop_back();
      return true;
    }
    if (Clock::now() >= deadline) return false;
    if (!fetcher_.Pump(Slice(deadline))) signal_->WaitChange(seen, deadline);
  }
}

CacheBlock::Buffer BlockCache::TakeBuffer(uint64_t length) {
  auto best = spare_.end();
  for (auto it = spare_.begin(); it != spare_.end(); ++it)
    if (it->capacity >= length && (best == spare_.end() || it->capacity < best->capacity)) best = it;
  if (best != spare_.end()) {
    CacheBlock::Buffer b = std::move(*best);
    spare_.erase(best);
    return b;
  }
  CacheBlock::Buffer b;
  // Blocks of the size of large reads start on a huge page boundary and ask
  // for huge pages, so that filling a fresh one faults in a few huge pages
  // instead of a thousand small ones (where the system grants them).
  const bool huge = length >= kHugePage;
  const size_t rounded = huge ? (length + kHugePage - 1) / kHugePage * kHugePage : length;
  void* raw = huge ? std::aligned_alloc(kHugePage, rounded) : std::malloc(length);
  if (raw == nullptr) return b;
  if (huge) (void)madvise(raw, rounded, MADV_HUGEPAGE);
  b.bytes.reset(static_cast<uint8_t*>(raw));
  b.capacity = length;
  return b;
}

void BlockCache::KeepBuffer(CacheBlock::Buffer buffer) {
  if (!buffer.bytes) return;
  spare_.push_back(std::move(buffer));
  if (spare_.size() <= kSpareBufferLimit) return;
  // The smallest goes: the larger serve any later block.
  auto smallest = std::min_element(spare_.begin(), spare_.end(),
                                   [](const auto& a, const auto& b) { return a.capacity < b.capacity; });
  spare_.erase(smallest);
}

void BlockCache::EvictDownToMark() {
  while (blocks_.size() > kCacheEvictionMark && EvictOldest()) {
  }
}

bool BlockCache::Prefetch(const CacheCursor& cursor, uint64_t offset) {
  if (mxf_) {
    if (last_fetch_end_ >= cursor.size) return false;
    EvictDownToMark();
    FetchBlock(cursor, last_fetch_end_, kCacheMxfAhead);
    return true;
  }
  if (offset == kNoOffset) {
    if (last_fetch_end_ >= cursor.size) return false;
    // A reader at the newest range's very end is in it: a read that ends
    // on a block boundary (every aligned read of a block or more) would
    // otherwise start nothing and wait for each block in turn.
    if (cursor.position < last_fetch_start_ || cursor.position > last_fetch_end_) return true;
    // One range of the miss size is kept on the way beyond the one the
    // reader is in, so that the next read finds its bytes arriving while
    // a later range is already asked for.
    if (last_fetch_end_ - cursor.position > ahead_size_) return true;
    EvictDownToMark();
    FetchBlock(cursor, last_fetch_end_, ahead_size_);
    return true;
  }
  const uint64_t next = offset + kCacheBlockSize;
  if (Covered(offset) && !Covered(next)) FetchBlock(cursor, next / kCacheBlockSize * kCacheBlockSize, kCacheBlockSize);
  return true;
}

bool BlockCache::Read(CacheCursor& cursor, void* destination, uint32_t length, uint32_t* count) {
  *count = 0;
  if (length == 0) return true;
  auto* dst = static_cast<uint8_t*>(destination);
  size_t pending = ServiceRetries();
  cursor.previous_position = cursor.position;
  if (CopyOut(cursor, dst, length, count)) {
    if (pending < kCachePendingMark && (last_fetch_end_ - cursor.position) / kCacheBlockSize < kCacheAheadMark) {
      for (int i = 0; i < 6 && pending < kCacheBlockLimit; ++i) {
        if (!Prefetch(cursor, kNoOffset)) break;
        ++pending;
      }
    }
    cursor.previous_position = cursor.position;
    return true;
  }
  const uint64_t want = (static_cast<uint64_t>(length) + kCacheBlockSize - 1) / kCacheBlockSize * kCacheBlockSize;
  ahead_size_ = want;
  fetcher_.Pump(std::chrono::milliseconds(0));
  const std::shared_ptr<CacheBlock> block = FetchBlock(cursor, cursor.position, want);
  // Without a limit of its own: every attempt at the block ends within the
  // transfer limits, and the retries are counted.
  if (block && !block->done()) AwaitDone(*block, std::chrono::milliseconds(-1));
  EvictDownToMark();
  const bool result = CopyOut(cursor, dst, length, count);
  if (!result && block) {
    char text[400];
    std::snprintf(text, sizeof text, "Unable to read bytes %llu-%llu: %s",
                  static_cast<unsigned long long>(block->start()), static_cast<unsigned long long>(block->last()),
                  block->error_.empty() ? "no data arrived" : block->error_.c_str());
    CacheError(text);
    plat::SetLastError(ERROR_UNEXP_NET_ERR);
  }
  if (pending == 0) Prefetch(cursor, cursor.previous_position);
  for (int i = 0; i < 3 && pending < kCacheBlockLimit; ++i)
    if (Prefetch(cursor, kNoOffset)) ++pending;
  cursor.previous_position = cursor.position;
  return result;
}

void BlockCache::Drain() {
  std::vector<CacheBlock*> running;
  for (const auto& b : blocks_)
    if (b->state_.load(std::memory_order_acquire) == CacheBlock::kInFlight && !fetcher_.Cancel(*b))
      running.push_back(b.get());
  const Clock::time_point deadline = Clock::now() + drain_wait_;
  while (!running.empty()) {
    const uint64_t seen = signal_->generation();
    std::erase_if(running,
                  [](CacheBlock* b) { return b->state_.load(std::memory_order_acquire) != CacheBlock::kInFlight; });
    if (running.empty() || Clock::now() >= deadline) break;
    if (!fetcher_.Pump(Slice(deadline))) signal_->WaitChange(seen, deadline);
  }
  // A transfer still running holds its own reference: its block lives on
  // until the transfer lets go, and nothing here is touched by it.
  blocks_.clear();
  spans_.clear();
  unsettled_ = 0;
  last_fetch_start_ = 0;
  last_fetch_end_ = 0;
  ahead_size_ = kCacheBlockSize;
  spare_.clear();
  restore_failed_ = false;
}

}  // namespace qv_cloud
