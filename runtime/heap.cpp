// Heap wrappers and the two allocation-tracking lists.
#include "runtime/heap.h"

#include <cstdlib>
#include <cstring>

#include "platform/critical_section.h"
#include "platform/last_error.h"
#include "qvutil/diag.h"
#include "qvutil/lists.h"
#include "qvutil/memory.h"

namespace {

constexpr size_t kTagChars = 64;

// The node must stay the first member: list nodes are cast straight back to records.
struct MemTrackRecord {
  DListNode node;
  void* block;
  void* global_handle;  // fixed blocks: the block itself (a fixed global block's handle is its address)
  // Size as the caller asked for it, so 0 stays 0 even where one byte was allocated.
  uint64_t size;
  char tag[kTagChars];  // not terminated when the tag has 64 characters or more
};

// Zero-initialised, trivially destructible: set up by MemTrackInit at load.
CRITICAL_SECTION g_heap_track_lock;
CRITICAL_SECTION g_fixed_track_lock;
DList MemTrackHeapList;
DList MemTrackFixedList;

// Records come from QVAlloc and are not tracked themselves. Clearing the record first is what
// terminates tags shorter than 64 characters. Null means no memory, and the caller still owns the
// block.
MemTrackRecord* NewRecord(void* block, void* global_handle, uint64_t size, const char* tag) {
  auto* rec = static_cast<MemTrackRecord*>(QVAlloc(sizeof(MemTrackRecord)));
  if (rec == nullptr) return nullptr;
  std::memset(rec, 0, sizeof *rec);
  rec->block = block;
  rec->global_handle = global_handle;
  rec->size = size;
  if (tag != nullptr) std::memcpy(rec->tag, tag, strnlen(tag, kTagChars));  // unterminated at 64
  return rec;
}

// Linear search from the head, where new records are added, so recent blocks are found soonest.
// The caller holds the lock of the list. A null block matches nothing, since only successful
// allocations get a record.
MemTrackRecord* FindRecord(DList* list, const void* block) {
  for (DListNode* n = d_ListHead(list); n != nullptr; n = d_ListNext(n)) {
    auto* rec = reinterpret_cast<MemTrackRecord*>(n);
    if (rec->block == block) return rec;
  }
  return nullptr;
}

// UINT32_MAX itself passes; 0x100000000, which a cast to 32 bits would turn into 0, is refused
// with the last error set.
bool SizeFits(uint64_t size) {
  if (size <= UINT32_MAX) return true;
  plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  _DbgOut("Error allocating %llu bytes %d 0x%08X", static_cast<unsigned long long>(size),
          static_cast<int>(plat::GetLastError()), plat::GetLastError());
  return false;
}

}  // namespace

void* QVAlloc(uint32_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    _DbgOut("Error allocating %d bytes %d 0x%08X", static_cast<int>(size), static_cast<int>(plat::GetLastError()),
            plat::GetLastError());
  }
  return p;
}

void QVFree(void* block) { std::free(block); }

// On failure the result is null and the old block stays valid, so keep the old pointer until the
// result is checked. Tracked blocks must not be resized here: their record would keep the old
// address.
void* QVReAlloc(void* block, uint32_t size) { return std::realloc(block, size); }

void* _hbxAlloc(uint64_t size, const char* tag) {
  // The block is allocated with a 32-bit size: a larger request must not
  // come back as a short block.
  if (!SizeFits(size)) return nullptr;
  // Held until the record is linked, so another thread sees the list either without the block or
  // with its complete record.
  plat::CriticalSectionGuard guard(&g_heap_track_lock);
  if (!guard.entered()) return nullptr;
  void* block = QVAlloc(static_cast<uint32_t>(size));
  if (block == nullptr) return nullptr;
  MemTrackRecord* rec = NewRecord(block, nullptr, size, tag);
  if (rec == nullptr) {
    // An untracked block would outlive the unload sweep: give it back.
    QVFree(block);
    return nullptr;
  }
  d_ListAddHead(&MemTrackHeapList, &rec->node);
  return block;
}

void* _hbxFixedAlloc(uint64_t size, const char* tag) {
  if (!SizeFits(size)) return nullptr;
  plat::CriticalSectionGuard guard(&g_fixed_track_lock);
  if (!guard.entered()) return nullptr;
  // Unlike _hbxAlloc, this returns zeroed memory. A request for 0 bytes gets one byte, so that
  // null can only mean failure.
  void* block = std::calloc(1, size == 0 ? 1 : static_cast<size_t>(size));
  if (block == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  MemTrackRecord* rec = NewRecord(block, block, size, tag);
  if (rec == nullptr) {
    std::free(block);
    return nullptr;
  }
  d_ListAddHead(&MemTrackFixedList, &rec->node);
  return block;
}

// Takes the address of the caller's pointer and clears it after freeing. A pointer that is not in
// the heap list, such as one from _hbxFixedAlloc, is neither freed nor cleared.
void _hbxFree(void** block) {
  if (block == nullptr) return;
  plat::CriticalSectionGuard guard(&g_heap_track_lock);
  if (!guard.entered()) return;
  MemTrackRecord* rec = FindRecord(&MemTrackHeapList, *block);
  if (rec == nullptr) return;
  d_ListRemove(&MemTrackHeapList, &rec->node);
  // The address is copied out because the record holding it is freed first.
  void* p = rec->block;
  QVFree(rec);
  QVFree(p);
  *block = nullptr;
}

void _hbxFixedFree(void** block) {
  if (block == nullptr) return;
  plat::CriticalSectionGuard guard(&g_fixed_track_lock);
  if (!guard.entered()) return;
  MemTrackRecord* rec = FindRecord(&MemTrackFixedList, *block);
  if (rec == nullptr) return;
  d_ListRemove(&MemTrackFixedList, &rec->node);
  // For fixed blocks the handle equals the block address, so this frees the block itself.
  std::free(rec->global_handle);
  QVFree(rec);
  *block = nullptr;
}

// Must run before the first tracked allocation or free, as those enter the locks and walk the
// lists set up here.
void MemTrackInit() {
  plat::InitializeCriticalSectionAndSpinCount(&g_heap_track_lock, 0);
  plat::InitializeCriticalSectionAndSpinCount(&g_fixed_track_lock, 0);
  d_ListInit(&MemTrackHeapList);
  d_ListInit(&MemTrackFixedList);
}

// Frees every block still tracked, with its record. It takes neither lock and deletes both at the
// end, so no other thread may be using tracked memory by then, and pointers still held by callers
// become invalid.
void MemTrackFreeLost() {
  while (d_ListCount(&MemTrackHeapList) > 0) {
    auto* rec = reinterpret_cast<MemTrackRecord*>(d_ListRemoveHead(&MemTrackHeapList));
    // Ends the sweep if the count and the chain disagree, instead of using a null record.
    if (rec == nullptr) break;
    std::free(rec->block);
    std::free(rec);
  }
  d_ListClose(&MemTrackHeapList);
  while (d_ListCount(&MemTrackFixedList) > 0) {
    auto* rec = reinterpret_cast<MemTrackRecord*>(d_ListRemoveHead(&MemTrackFixedList));
    if (rec == nullptr) break;
    if (rec->block != nullptr && rec->global_handle != nullptr) std::free(rec->global_handle);
    QVFree(rec);
  }
  d_ListClose(&MemTrackFixedList);
  plat::DeleteCriticalSection(&g_heap_track_lock);
  plat::DeleteCriticalSection(&g_fixed_track_lock);
}

// Looks only in the heap list, so fixed blocks give null. The result points into the record and
// lasts only until the block is freed, as the lock is released on return. Read at most 64
// characters of it.
const char* MemTrackTagOf(const void* block) {
  plat::CriticalSectionGuard guard(&g_heap_track_lock);
  if (!guard.entered() || block == nullptr) return nullptr;
  MemTrackRecord* rec = FindRecord(&MemTrackHeapList, block);
  return rec != nullptr ? rec->tag : nullptr;
}
