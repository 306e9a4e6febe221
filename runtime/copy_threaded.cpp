// A memory copy split over worker threads.
#include <algorithm>
#include <cstdlib>

#include "diag/errout.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "qvutil/memory.h"
#include "qvutil/os.h"
#include "runtime/memory_ops.h"

namespace qv_mem {

namespace {

// Up to this size one worker copies; above it sixteen share the work.
constexpr uint32_t kSingleWorkerMaximum = 0x8B4000;
constexpr int kWaitRounds = 100;
constexpr uint32_t kRoundMs = 1000;

struct CopyThreadSlot {
  void* dst;
  const void* src;
  uint32_t length;
  uint32_t done;
  HANDLE event;
  HANDLE thread;
};

struct CopyThreadBlock {
  uint32_t count;
  CopyThreadSlot slots[kMaxCopyWorkers];
};

uint32_t CopyThreadProc(void* arg) {
  auto* slot = static_cast<CopyThreadSlot*>(arg);
  CopyMemoryFast(slot->dst, slot->src, slot->length);
  HANDLE event = slot->event;
  __atomic_store_n(&slot->done, 1u, __ATOMIC_RELEASE);
  plat::SetEvent(event);
  return 0;
}

// Starts a worker; false when no thread could be started.
bool StartWorker(CopyThreadSlot* slot) {
  slot->thread = qvOSCreateThread(nullptr, 0, CopyThreadProc, slot, 0, nullptr, "qvCopyThread");
  return slot->thread != nullptr;
}

void CloseSlot(CopyThreadSlot* slot) {
  if (slot->event != nullptr) plat::CloseHandle(slot->event);
  if (slot->thread != nullptr) plat::CloseHandle(slot->thread);
  slot->event = nullptr;
  slot->thread = nullptr;
}

}  // namespace

uint32_t ThreadedCopyWorkers(uint32_t n) {
  if (n < kThreadedCopyMinimum) return 0;
  return n <= kSingleWorkerMaximum ? 1 : kMaxCopyWorkers;
}

}  // namespace qv_mem

namespace qv_mem {

void* StartThreadedCopy(void* dst, const void* src, uint32_t n, uint32_t capacity, uint32_t workers) {
  if (workers == 0 || workers > kMaxCopyWorkers) {
    CopyMemoryFast(dst, src, std::min(n, capacity));
    return nullptr;
  }
  auto* block = static_cast<CopyThreadBlock*>(std::calloc(1, sizeof(CopyThreadBlock)));
  if (block == nullptr) {
    CopyMemoryFast(dst, src, std::min(n, capacity));
    return nullptr;
  }
  block->count = workers;
  const uint64_t chunk = n / workers;
  for (uint32_t i = 0; i < workers; i++) {
    CopyThreadSlot& slot = block->slots[i];
    const uint64_t start = i * chunk;
    uint64_t length = chunk + (i == workers - 1 ? n % workers : 0);
    // A slot never writes past dst + capacity.
    if (start >= capacity)
      length = 0;
    else if (length > capacity - start)
      length = capacity - start;
    slot.dst = static_cast<unsigned char*>(dst) + start;
    slot.src = static_cast<const unsigned char*>(src) + start;
    slot.length = static_cast<uint32_t>(length);
    slot.event = plat::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (slot.event == nullptr || !StartWorker(&slot)) {
      // No worker: make this slot's copy here.
      CopyMemoryFast(slot.dst, slot.src, slot.length);
      slot.done = 1;
      if (slot.event != nullptr) plat::SetEvent(slot.event);
    }
  }
  return block;
}

}  // namespace qv_mem

void* qvOSCopyMemoryThreaded(void* dst, const void* src, uint32_t n, uint32_t capacity, int32_t wait) {
  if (dst == nullptr || src == nullptr || n == 0 || capacity == 0) return nullptr;
  // Small copies are made at once, clipped to the destination like the
  // large ones.
  void* block = qv_mem::StartThreadedCopy(dst, src, n, capacity, qv_mem::ThreadedCopyWorkers(n));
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
  uint32_t next = 0;
  for (int round = 0; next < block->count; round++) {
    // A copy always finishes: after the rounds the wait goes on, because the
    // block must not be freed while a worker can still write to it.
    const DWORD ms = round < kWaitRounds ? kRoundMs : INFINITE;
    if (round == kWaitRounds) ErrOut("qvOSCopyMemoryThreadedComplete: workers still running after %d s\n", round);
    while (next < block->count) {
      CopyThreadSlot& slot = block->slots[next];
      if (slot.event != nullptr && plat::WaitForSingleObject(slot.event, ms) != WAIT_OBJECT_0) break;
      // The event is set just before the worker returns; the done flag,
      // stored before it, is what proves the slot is no longer touched.
      while (__atomic_load_n(&slot.done, __ATOMIC_ACQUIRE) == 0) {
      }
      CloseSlot(&slot);
      next++;
    }
  }
  std::free(block);
  return 1;
}
