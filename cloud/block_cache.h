// The block read cache of the remote file kinds (HTTP(S)/TAMS and S3): a
// handful of byte ranges per open file, fetched asynchronously ahead of a
// sequential reader and handed out from memory.
//
// A kind's own state owns one BlockCache and one BlockFetcher. The cache
// decides what to fetch (block size, read-ahead, eviction) and checks every
// response; the fetcher only moves bytes: it is given a CacheBlock, sends
// the request for the block's range and stores what arrives into it. The
// fetcher declared before the cache in the kind's state outlives it.
//
// Threads: the cache and every fetcher call except the transfer of a block
// run on the thread that reads the file (one thread at a time per file). A
// transfer may finish inside Submit, later inside Pump, or on any other
// thread: its writes to the block are published by Complete (release) and
// seen by the reader through the block's done state (acquire); nothing else
// is shared. Blocks are shared-owned, so a block whose transfer still runs
// when the cache drops it stays alive until the transfer lets go of it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_cloud {

inline constexpr uint64_t kCacheBlockSize = 262144;
inline constexpr size_t kCacheBlockLimit = 32;
inline constexpr size_t kCacheEvictionMark = kCacheBlockLimit - 2;
inline constexpr size_t kCachePendingMark = kCacheBlockLimit / 4;
inline constexpr uint64_t kCacheAheadMark = kCacheBlockLimit / 2;
inline constexpr uint64_t kCacheTailMinimum = 65536;
inline constexpr uint64_t kCacheMxfAhead = 4 * kCacheBlockSize;
// A size of all ones: the object's length is not known.
inline constexpr uint64_t kCacheUnknownSize = ~0ull;
// How long a drain waits for transfers that cannot be cancelled.
inline constexpr std::chrono::milliseconds kCacheDrainWait{5000};

// The bounds of one attempt at a block's transfer, HTTP and S3 alike. A
// reader that missed waits for its own block without a limit of its own,
// so these are what ends the wait for a server that stops or trickles.
struct BlockTransferLimits {
  // The whole attempt, connection included.
  std::chrono::milliseconds total{300000};
  // Fewer than low_speed_bytes a second over low_speed_time ends it.
  uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
};
// The limits the next block transfer gets (process-wide).
BlockTransferLimits CurrentBlockTransferLimits();
// Tests lower the limits so that a stalled server is given up on in
// seconds; a default-made value puts the built-in limits back.
void SetBlockTransferLimitsForTest(const BlockTransferLimits& limits);

// The head of the response that answered a block's request.
struct FetchResponse {
  // The HTTP status (206, 200, 403, ...); 0 when no response arrived.
  int status = 0;
  // From the Content-Range header of a 206 ("bytes first-last/total").
  bool has_content_range = false;
  uint64_t range_first = 0;
  // Protocols that place the bytes at the asked offset themselves (FTP's
  // REST) have no status to check: the fetcher sets this instead.
  bool range_by_protocol = false;

  static FetchResponse Partial(uint64_t first) {
    FetchResponse r;
    r.status = 206;
    r.has_content_range = true;
    r.range_first = first;
    return r;
  }
  static FetchResponse Status(int status) {
    FetchResponse r;
    r.status = status;
    return r;
  }
};

class BlockCache;

// Wakes a reader waiting for transfers; shared by a cache and its blocks so
// that a completion never touches the cache itself. A condition variable
// rather than std::atomic::wait on the done flag: some waits are bounded,
// and the eviction waits for any block, not one.
class CompletionSignal {
 public:
  uint64_t generation() const {
    std::lock_guard<std::mutex> lock(mu_);
    return generation_;
  }
  void Notify();
  // Until the generation differs from seen or the deadline passes.
  void WaitChange(uint64_t seen, std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
};

// The memory of a block; it outlives the block when the cache takes it
// back for a later block.
struct BlockBufferRelease {
  void operator()(uint8_t* bytes) const;  // std::free
};
struct BlockBuffer {
  std::unique_ptr<uint8_t[], BlockBufferRelease> bytes;
  uint64_t capacity = 0;
};

// One byte range [start, end) of the object, fetched or in flight. The
// range is fixed when the block is made.
//
// What a fetcher calls, from the one thread that runs the transfer at that
// moment, between Submit and Complete: SetResponse for each response head
// (the last counts), Append for the body, Restart to begin again from an
// empty block (a retry inside the fetcher), then Complete exactly once.
// After Complete the fetcher touches the block no more; it keeps its
// shared_ptr until then.
//
// A fetcher whose transfer writes the body itself may instead let it write
// straight into body() (length() bytes) and then call Stored with the count
// after SetResponse: the bytes count only when the response is accepted.
class CacheBlock {
 public:
  using Buffer = BlockBuffer;

  CacheBlock(uint64_t start, uint64_t end, Buffer data, uint64_t object_size, uint32_t retry_limit,
             std::shared_ptr<CompletionSignal> signal);
  CacheBlock(const CacheBlock&) = delete;
  CacheBlock& operator=(const CacheBlock&) = delete;

  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }
  // The last byte of the range, as Range headers name it.
  uint64_t last() const { return end_ - 1; }
  uint64_t length() const { return end_ - start_; }
  // Bytes stored so far. Only for the transfer's own thread while the
  // block is in flight, and for anyone once it is done.
  uint64_t received() const { return received_; }

  // Records a response head; false when the body cannot be this block's
  // bytes (an error page, a whole object for a later block, a range that
  // starts elsewhere): the fetcher then ends the transfer, and Append takes
  // nothing.
  bool SetResponse(const FetchResponse& response);
  // Stores body bytes after those received. Answers the bytes taken; fewer
  // than n (the block is full, or the response was refused) means the
  // fetcher ends the transfer.
  size_t Append(const void* bytes, size_t n);
  // The block's memory for a transfer that writes the body itself.
  uint8_t* body() { return data_.bytes.get(); }
  // Counts the first n bytes written into body() as received (at most the
  // block's length), unless the response was refused.
  void Stored(uint64_t n);
  // Empties the block for a new attempt at the same range.
  void Restart();
  // Ends the attempt. transfer_ok false: the transfer failed or was cut
  // short (what arrived under an accepted response stays usable); error is
  // the fetcher's text for the failure.
  void Complete(bool transfer_ok, std::string_view error = {});

  bool done() const { return state_.load(std::memory_order_acquire) == kDone; }

 private:
  friend class BlockCache;
  enum : uint32_t { kInFlight = 0, kDone = 1, kRetry = 2 };

  bool Acceptable() const;

  const uint64_t start_;
  const uint64_t end_;
  const uint64_t object_size_;
  const uint32_t retry_limit_;
  Buffer data_;
  uint64_t received_ = 0;
  FetchResponse response_;
  bool responded_ = false;
  bool refused_ = false;
  bool overflowed_ = false;
  std::string error_;
  std::shared_ptr<CompletionSignal> signal_;
  std::atomic<uint32_t> state_{kInFlight};

  // Written by the reader's thread only (retries_ before the block is
  // submitted again, which the completion then reads).
  uint32_t retries_ = 0;
  bool seen_done_ = false;
};

// Moves bytes for a cache. Implemented by each remote kind: HTTP over the
// record's libcurl multi handle, S3 over the client's asynchronous
// GetObject.
class BlockFetcher {
 public:
  virtual ~BlockFetcher() = default;
  // Starts the transfer of [block->start(), block->end()). Every submitted
  // block is completed (or cancelled) in bounded time: a reader that
  // missed waits for its block without limit.
  virtual void Submit(std::shared_ptr<CacheBlock> block) = 0;
  // Drives transfers on the reader's thread for at most max_wait (0: one
  // step without waiting), waiting for progress while any runs. False when
  // transfers run elsewhere; the cache then sleeps until a completion.
  virtual bool Pump(std::chrono::milliseconds max_wait) {
    (void)max_wait;
    return false;
  }
  // Stops a transfer that has not completed; after true nothing writes to
  // the block again and Complete is not called. False when it cannot stop.
  virtual bool Cancel(CacheBlock& block) {
    (void)block;
    return false;
  }
  // How many times the cache itself issues a failed block again (each
  // re-issue reported as a retry warning).
  virtual uint32_t RetryLimit() const { return 0; }
};

// Where the reader stands: the file record's fields, copied in and out by
// the kind around each read.
struct CacheCursor {
  uint64_t position = 0;
  uint64_t previous_position = 0;
  uint64_t size = kCacheUnknownSize;
};

class BlockCache {
 public:
  // path decides the read-ahead policy (".mxf" in any case reads ahead
  // 1 MiB at a time).
  BlockCache(BlockFetcher& fetcher, std::string_view path, std::chrono::milliseconds drain_wait = kCacheDrainWait);
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // Reads up to length bytes at cursor.position; on true count holds the
  // bytes copied and the position has advanced by them. False when nothing
  // could be read (the position then stays).
  bool Read(CacheCursor& cursor, void* destination, uint32_t length, uint32_t* count);

  // Ends every transfer and forgets every block, so that a record handed
  // out again starts empty. Transfers that cannot be cancelled get the
  // drain wait to finish; one still running after it keeps its block.
  void Drain();

  // Called before each block of a Glacier-class object is fetched, with the
  // block's first and last byte; false (a restore that failed or timed
  // out) fails that block and every later one at once until a Drain.
  using RestoreHook = std::function<bool(uint64_t first, uint64_t last)>;
  void SetRestoreHook(RestoreHook hook) { restore_hook_ = std::move(hook); }

  // For tests and diagnostics.
  size_t block_count() const { return blocks_.size(); }
  size_t pending_count() const;
  std::vector<std::pair<uint64_t, uint64_t>> block_ranges() const;
  std::pair<uint64_t, uint64_t> last_fetched() const { return {last_fetch_start_, last_fetch_end_}; }

 private:
  bool CopyOut(CacheCursor& cursor, uint8_t* destination, uint32_t length, uint32_t* count);
  std::shared_ptr<CacheBlock> FetchBlock(const CacheCursor& cursor, uint64_t start, uint64_t length);
  bool Prefetch(const CacheCursor& cursor, uint64_t offset);
  bool EvictOldest();
  void EvictDownToMark();
  // Memory for a block of `length` bytes: an evicted block's when one is
  // large enough, so that a long read does not fault in fresh pages for
  // every block.
  CacheBlock::Buffer TakeBuffer(uint64_t length);
  void KeepBuffer(CacheBlock::Buffer buffer);
  // Issues again the blocks whose failed attempt asked for a retry, and
  // answers how many blocks are not done.
  size_t ServiceRetries();
  // An ordinal for least-recently-used choices (millisecond stamps tie).
  uint64_t Tick() { return ++use_clock_; }
  // Waits until the block is done; a negative budget waits without limit.
  bool AwaitDone(CacheBlock& block, std::chrono::milliseconds budget);
  bool Covered(uint64_t offset) const;
  // Records in spans_[i] what the reader, having seen blocks_[i] done, may
  // copy from it.
  void Settle(size_t i);

  BlockFetcher& fetcher_;
  const bool mxf_;
  const std::chrono::milliseconds drain_wait_;
  std::shared_ptr<CompletionSignal> signal_;
  std::vector<std::shared_ptr<CacheBlock>> blocks_;
  // The blocks' ranges side by side, with what a hit needs of a block
  // once the reader has seen it done (its memory and how far its bytes
  // reach), so that a hit reads this one small array and never the blocks
  // themselves. spans_[i] belongs to blocks_[i].
  struct Span {
    uint64_t start;
    uint64_t end;
    uint64_t last_use = 0;
    // start until settled, then start + the bytes received.
    uint64_t filled_end = start;
    const uint8_t* data = nullptr;
    bool settled = false;
  };
  std::vector<Span> spans_;
  uint64_t last_fetch_start_ = 0;
  uint64_t last_fetch_end_ = 0;
  // The size of the ranges read ahead: that of the last miss, in whole
  // blocks, so that a reader of large pieces has one of its pieces on the
  // way while it copies the one before.
  uint64_t ahead_size_ = kCacheBlockSize;
  // Buffers of evicted blocks, kept for the next blocks.
  std::vector<CacheBlock::Buffer> spare_;
  uint64_t use_clock_ = 0;
  // Blocks not yet seen done, and the block the last copy came from.
  size_t unsettled_ = 0;
  size_t hint_ = 0;
  RestoreHook restore_hook_;
  bool restore_failed_ = false;
};

}  // namespace qv_cloud
