// Internal parts of the fast memory operations, visible to tests and the
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv_mem {

enum class CopyPath { k64BitElements, k32BitElements, kBytes };

// The element copy the fast copy picks for these addresses and length.
CopyPath ChooseCopyPath(const void* dst, const void* src, uint32_t n);

// Worker count of a threaded copy of n bytes (0 = copied on the caller's
// thread).
uint32_t ThreadedCopyWorkers(uint32_t n);

// Pool threads that join a waiting caller's copy of `length` bytes.
uint32_t PoolThreadsFor(uint64_t length);

// Starts a copy of a request for `workers` workers (0: copies at once and
// answers null); the answer goes to qvOSCopyMemoryThreadedComplete, where a
// waiting caller copies the pieces no pool thread has taken. The pool threads
// that share it depend on the size (none below 4 MiB when the caller waits).
void* StartThreadedCopy(void* dst, const void* src, uint32_t n, uint32_t capacity, uint32_t workers, bool caller_waits);

// Copies below this size are made on the calling thread.
constexpr uint32_t kThreadedCopyMinimum = 0x100000;
constexpr uint32_t kMaxCopyWorkers = 16;

}  // namespace qv_mem
