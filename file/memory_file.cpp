// "mem://" files: the contents live in the record's buffer.
//
// The first `size` bytes of `data` are the file; `dataLength` is the
// largest size it ever had and `dataCapacity` what is allocated. Every open
// makes a new, empty file; the rest of the name is only kept in `path`.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "file/file_record.h"
#include "qvutil/memory.h"

namespace qv_file {

namespace {

// Room a new file starts with and the step it grows by beyond the need,
// which keeps reallocations rare.
constexpr uint64_t kGrowStep = 0x200000;

bool IsMemoryPath(const char* path) { return HasPrefixNoCase(path, "mem://"); }

FileRecord* MemoryOpen(const FileOpenArgs& a) {
  FileRecord* r = FileRecordNew(a, a.stripped_path);
  if (r == nullptr) return nullptr;
  r->data = static_cast<uint8_t*>(std::malloc(kGrowStep));
  if (r->data == nullptr) {
    FileRecordFree(r);
    return nullptr;
  }
  r->dataCapacity = kGrowStep;
  r->dataOwned = 1;
  return r;
}

// The largest buffer a memory file may have: the machine's memory. A
// larger one could be reserved but never filled, and zero-filling a gap
// in it would exhaust the machine.
uint64_t MaxCapacity() {
  static const uint64_t max = [] {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : (1ull << 40);
  }();
  return max;
}

int32_t MemoryRead(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED* /*ov*/,
                   uint64_t /*at*/) {
  uint64_t end;
  if (__builtin_add_overflow(r->position, count, &end) || end > r->size) {
    if (r->position >= r->size) return 0;
    count = static_cast<uint32_t>(r->size - r->position);
  }
  CopyMemoryFast(buffer, r->data + r->position, count);
  r->previousPosition = r->position;
  r->position += count;
  if (done != nullptr) *done = count;
  return 1;
}

int32_t MemoryWrite(FileRecord* r, const void* buffer, uint32_t count, uint32_t* done, const void* /*extra*/) {
  const uint64_t pos = r->position;
  uint64_t end;
  if (__builtin_add_overflow(pos, count, &end)) return 0;
  if (end > r->dataCapacity || r->data == nullptr) {
    uint64_t capacity;
    if (__builtin_add_overflow(end, kGrowStep, &capacity) || capacity >= MaxCapacity()) return 0;
    void* grown = std::realloc(r->data, capacity + 1);
    if (grown == nullptr) return 0;
    r->data = static_cast<uint8_t*>(grown);
    r->dataCapacity = capacity;
    r->dataOwned = 1;
  }
  // A write beyond the end leaves a gap that reads as zeros, never as what
  // the heap held there.
  if (pos > r->size) std::memset(r->data + r->size, 0, pos - r->size);
  CopyMemoryFast(r->data + pos, buffer, count);
  r->previousPosition = pos;
  r->position = end;
  if (end > r->size) r->size = end;
  if (r->size > r->dataLength) r->dataLength = r->size;
  if (done != nullptr) *done = count;
  return 1;
}

int32_t MemoryRelease(FileRecord* r) {
  if (r->dataOwned != 0) std::free(r->data);
  FileRecordFree(r);
  return 1;
}

// A memory file lives only in its record: nothing is stored under its name
// for a probe, a remove or a listing to find.
const FileStorageOps kStorage{
    .recognise = IsMemoryPath, .open = MemoryOpen, .probe = nullptr, .folder_has_entry = nullptr, .remove = nullptr};

constexpr FileHandleOps kHandle = RecordHandleOps(MemoryRead, MemoryWrite, MemoryRelease, true);

}  // namespace

extern const FileKind kMemoryFileKind;
const FileKind kMemoryFileKind{.code = FILE_KIND_MEMORY,
                               .name = "memory",
                               .traits = kKindTestsStrippedPath,
                               .storage = &kStorage,
                               .handle = &kHandle,
                               .list = nullptr,
                               .state_size = 0};

}  // namespace qv_file
