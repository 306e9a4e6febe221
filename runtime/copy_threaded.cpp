// A memory copy split over worker threads.
//
// The workers are a pool of "qvCopyThread" threads started on the first
// threaded copy and kept until the library unloads: starting sixteen threads
// per call cost more than the copy gained below some tens of megabytes. A
// copy is cut into pieces that the workers and the waiting caller claim one by
// one, so a caller never waits for a worker that is slow to wake: it copies
// the pieces nobody has taken yet itself. The pool's state is plain data with
// static initialisers (nothing to destroy at exit while other threads still
// call); the threads are stopped and joined when the library unloads.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "platform/handles.h"
#include "qvutil/memory.h"
#include "qvutil/os.h"
#include "runtime/memory_ops.h"

namespace qv_mem {

namespace {

// Up to this size a request names one worker; above it sixteen.
constexpr uint32_t kSingleWorkerMaximum = 0x8B4000;
// The caller copies too, so sixteen workers are fifteen pool threads and it.
constexpr uint32_t kMaxHelpers = kMaxCopyWorkers - 1;
// Measured here: below 4 MiB a copy is over before a woken thread has done
// much, and the bytes it moves come from another core's cache, so sharing it
// is slower than the caller copying alone (0.65-0.75 of one memcpy at 1 MiB
// with one pool thread); from 4 MiB up each pool thread given a MiB or more
// pays. So the caller copies alone below 4 MiB, and one pool thread per MiB
// joins it above.
constexpr uint64_t kShareMinimum = 4u << 20;
constexpr uint64_t kBytesPerHelper = 1u << 20;
// Pieces are whole pages (alignment of the element copies is kept) and large
// enough that claiming one costs nothing beside copying it.
constexpr uint64_t kMinPiece = 64u << 10;
constexpr uint64_t kPieceAlign = 4096;
constexpr uint32_t kPiecesPerWorker = 16;

struct CopyJob {
  unsigned char* dst;
  const unsigned char* src;
  uint64_t length;  // bytes to copy: the request cut at the capacity
  uint64_t piece;
  uint64_t pieces;
  uint64_t next;         // next piece to claim (atomic)
  uint32_t max_helpers;  // pool threads this copy may use
  // Under the pool lock:
  uint32_t joined;  // pool threads that took part so far
  uint32_t users;   // pool threads inside the job now
  bool queued;
  bool owner_waiting;
  CopyJob* queue_next;
};

// The control block handed to qvOSCopyMemoryThreadedComplete: the worker
// count of the request and the copy itself.
struct CopyThreadBlock {
  uint32_t count;
  CopyJob job;
};

enum class PoolState : uint8_t { kUnstarted, kRunning, kNone, kStopped };

struct Pool {
  pthread_mutex_t lock;
  pthread_cond_t work;  // a job was queued, or the pool stops
  pthread_cond_t done;  // a pool thread left a job its owner waits for
  PoolState state;
  bool stop;
  uint32_t helpers;
  HANDLE threads[kMaxHelpers];
  uint32_t tids[kMaxHelpers];
  CopyJob* head;
  CopyJob* tail;
};

Pool g_pool = {PTHREAD_MUTEX_INITIALIZER,
               PTHREAD_COND_INITIALIZER,
               PTHREAD_COND_INITIALIZER,
               PoolState::kUnstarted,
               false,
               0,
               {},
               {},
               nullptr,
               nullptr};
static_assert(std::is_trivially_destructible_v<Pool>, "the pool must outlive exit() while other threads call");

class PoolLock {
 public:
  PoolLock() { pthread_mutex_lock(&g_pool.lock); }
  ~PoolLock() { pthread_mutex_unlock(&g_pool.lock); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
};

// Claims and copies pieces until none is left (or the pool stops, for a
// pool thread: the job's owner then copies the rest).
void RunPieces(CopyJob* job, bool pool_thread) {
  for (;;) {
    if (pool_thread && __atomic_load_n(&g_pool.stop, __ATOMIC_RELAXED)) return;
    const uint64_t i = __atomic_fetch_add(&job->next, 1, __ATOMIC_RELAXED);
    if (i >= job->pieces) return;
    const uint64_t at = i * job->piece;
    const uint64_t n = std::min(job->piece, job->length - at);
    CopyMemoryFast(job->dst + at, job->src + at, static_cast<uint32_t>(n));
  }
}

bool HasPiecesLeft(const CopyJob* job) { return __atomic_load_n(&job->next, __ATOMIC_RELAXED) < job->pieces; }

void Unqueue(CopyJob* job) {
  CopyJob** link = &g_pool.head;
  CopyJob* prev = nullptr;
  while (*link != nullptr && *link != job) {
    prev = *link;
    link = &(*link)->queue_next;
  }
  if (*link == nullptr) return;
  *link = job->queue_next;
  if (g_pool.tail == job) g_pool.tail = prev;
  job->queued = false;
  job->queue_next = nullptr;
}

// Under the lock: the oldest job that still has pieces and room for one more
// pool thread; jobs whose pieces are all claimed leave the queue.
CopyJob* FindWork() {
  for (CopyJob* job = g_pool.head; job != nullptr;) {
    CopyJob* next = job->queue_next;
    if (!HasPiecesLeft(job))
      Unqueue(job);
    else if (job->joined < job->max_helpers)
      return job;
    job = next;
  }
  return nullptr;
}

uint32_t CopyThreadProc(void*) {
  pthread_mutex_lock(&g_pool.lock);
  for (;;) {
    CopyJob* job = nullptr;
    while (!g_pool.stop && (job = FindWork()) == nullptr) pthread_cond_wait(&g_pool.work, &g_pool.lock);
    if (g_pool.stop) break;
    job->joined++;
    job->users++;
    pthread_mutex_unlock(&g_pool.lock);
    RunPieces(job, true);
    pthread_mutex_lock(&g_pool.lock);
    if (--job->users == 0 && job->owner_waiting) pthread_cond_broadcast(&g_pool.done);
  }
  pthread_mutex_unlock(&g_pool.lock);
  return 0;
}

uint32_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<uint32_t>(CPU_COUNT(&set));
  return 1;
}

// Under the lock: starts the pool once. One pool thread per processor beside
// the caller's, at most fifteen; none on a single processor.
void StartPool() {
  if (g_pool.state != PoolState::kUnstarted) return;
  const uint32_t want = std::min(kMaxHelpers, UsableProcessors() - 1);
  for (uint32_t i = 0; i < want; i++) {
    uint32_t tid = 0;
    HANDLE h = qvOSCreateThread(nullptr, 0, CopyThreadProc, nullptr, 0, &tid, "qvCopyThread");
    if (h == nullptr) break;
    g_pool.tids[g_pool.helpers] = tid;
    g_pool.threads[g_pool.helpers++] = h;
  }
  g_pool.state = g_pool.helpers ? PoolState::kRunning : PoolState::kNone;
}

// A forked child has none of the pool's threads: its copies run on the
// calling thread. The forking thread took the lock before the fork and so
// owns it in the child too: it gives it back there like in the parent
// (overwriting a held lock would leave thread checkers believing it held).
void LockBeforeFork() { pthread_mutex_lock(&g_pool.lock); }
void UnlockAfterFork() { pthread_mutex_unlock(&g_pool.lock); }
void ResetInChild() {
  pthread_mutex_unlock(&g_pool.lock);
  const pthread_cond_t fresh_cond = PTHREAD_COND_INITIALIZER;
  g_pool.work = fresh_cond;
  g_pool.done = fresh_cond;
  g_pool.helpers = 0;
  g_pool.state = PoolState::kNone;
  for (CopyJob* job = g_pool.head; job != nullptr; job = job->queue_next) job->users = 0;
}

__attribute__((constructor)) void InstallForkHandlers() {
  pthread_atfork(LockBeforeFork, UnlockAfterFork, ResetInChild);
}

// A thread object is signalled a few instructions before its thread leaves
// the library's code; the kernel forgets the thread only once it has ended.
void WaitUntilGone(uint32_t tid) {
  const pid_t pid = getpid();
  for (int i = 0; i < 20000 && tid != 0; i++) {
    if (syscall(SYS_tgkill, pid, static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH) return;
    usleep(50);
  }
}

// The pool's threads run the library's code: they end before it is unmapped.
__attribute__((destructor)) void StopPool() {
  uint32_t count;
  {
    PoolLock hold;
    if (g_pool.state != PoolState::kRunning) {
      g_pool.state = PoolState::kStopped;
      return;
    }
    __atomic_store_n(&g_pool.stop, true, __ATOMIC_RELAXED);
    g_pool.state = PoolState::kStopped;
    count = g_pool.helpers;
    pthread_cond_broadcast(&g_pool.work);
  }
  for (uint32_t i = 0; i < count; i++) {
    plat::WaitForSingleObject(g_pool.threads[i], INFINITE);
    plat::CloseHandle(g_pool.threads[i]);
    g_pool.threads[i] = nullptr;
    WaitUntilGone(g_pool.tids[i]);
  }
  PoolLock hold;
  g_pool.helpers = 0;
}

}  // namespace

uint32_t PoolThreadsFor(uint64_t length) {
  if (length < kShareMinimum) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(kMaxHelpers, length / kBytesPerHelper));
}

uint32_t ThreadedCopyWorkers(uint32_t n) {
  if (n < kThreadedCopyMinimum) return 0;
  return n <= kSingleWorkerMaximum ? 1 : kMaxCopyWorkers;
}

void* StartThreadedCopy(void* dst, const void* src, uint32_t n, uint32_t capacity, uint32_t workers,
                        bool caller_waits) {
  // The request's slots are contiguous and each is cut at the capacity, so
  // together they copy the first min(n, capacity) bytes.
  const uint64_t length = std::min(n, capacity);
  if (workers == 0 || workers > kMaxCopyWorkers) {
    CopyMemoryFast(dst, src, static_cast<uint32_t>(length));
    return nullptr;
  }
  auto* block = static_cast<CopyThreadBlock*>(std::calloc(1, sizeof(CopyThreadBlock)));
  if (block == nullptr) {
    CopyMemoryFast(dst, src, static_cast<uint32_t>(length));
    return nullptr;
  }
  block->count = workers;
  CopyJob& job = block->job;
  job.dst = static_cast<unsigned char*>(dst);
  job.src = static_cast<const unsigned char*>(src);
  job.length = length;
  // A caller that does not wait hands even a small copy to a pool thread.
  job.max_helpers = std::max(PoolThreadsFor(length), caller_waits ? 0u : 1u);
  const uint64_t share = length / ((job.max_helpers + 1) * kPiecesPerWorker);
  job.piece = std::max(kMinPiece, (share + kPieceAlign - 1) / kPieceAlign * kPieceAlign);
  job.pieces = (length + job.piece - 1) / job.piece;

  bool queued = false;
  {
    PoolLock hold;
    if (job.max_helpers > 0) StartPool();
    if (g_pool.state == PoolState::kRunning && job.max_helpers > 0 && job.pieces > 0) {
      job.queued = true;
      if (g_pool.tail != nullptr)
        g_pool.tail->queue_next = &job;
      else
        g_pool.head = &job;
      g_pool.tail = &job;
      queued = true;
      const uint32_t wake = static_cast<uint32_t>(std::min<uint64_t>(job.max_helpers, job.pieces));
      if (wake >= g_pool.helpers)
        pthread_cond_broadcast(&g_pool.work);
      else
        for (uint32_t i = 0; i < wake; i++) pthread_cond_signal(&g_pool.work);
    }
  }
  // Without pool threads the copy is made here, so that it is complete
  // whether or not the caller waits.
  if (!queued) RunPieces(&job, false);
  return block;
}

}  // namespace qv_mem

void* qvOSCopyMemoryThreaded(void* dst, const void* src, uint32_t n, uint32_t capacity, int32_t wait) {
  if (dst == nullptr || src == nullptr || n == 0 || capacity == 0) return nullptr;
  // Small copies are made at once, clipped to the destination like the
  // large ones.
  uint32_t workers = qv_mem::ThreadedCopyWorkers(n);
  // A waiting caller that no pool thread would join copies alone at once.
  if (wait && qv_mem::PoolThreadsFor(std::min(n, capacity)) == 0) workers = 0;
  void* block = qv_mem::StartThreadedCopy(dst, src, n, capacity, workers, wait != 0);
  if (wait && block != nullptr) {
    qvOSCopyMemoryThreadedComplete(block);
    return nullptr;
  }
  return block;
}

int32_t qvOSCopyMemoryThreadedComplete(void* block_ptr) {
  using namespace qv_mem;
  auto* block = static_cast<CopyThreadBlock*>(block_ptr);
  if (block == nullptr) return 1;
  CopyJob* job = &block->job;
  // The caller copies what no worker has taken; then it waits only for the
  // pieces in flight. The block is freed once no worker can touch it.
  RunPieces(job, false);
  {
    PoolLock hold;
    if (job->queued) Unqueue(job);
    job->owner_waiting = true;
    while (job->users != 0) pthread_cond_wait(&g_pool.done, &g_pool.lock);
  }
  std::free(block);
  return 1;
}
