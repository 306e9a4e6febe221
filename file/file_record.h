// The record behind every file handle.
//
// A handle is the address of a FileRecord passed as a 64-bit value. The
// record's `kind` code leads back to its FileKind (file/file_kind.h), whose
// handle table every read, write, positioning and close goes through. The
// fields are those the file layer itself uses; a kind's own fields live in
// its state block behind the record (KindState).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "file/byte_range.h"
#include "file/file_kind.h"
#include "file/path_forms.h"
#include "qvutil/file.h"

constexpr uint64_t kUnknownSize = ~0ull;

struct FileRecord {
  int64_t handle;  // local: the file descriptor
  uint32_t kind;
  uint32_t access;
  uint32_t share;
  void* security;
  uint32_t disposition;
  uint32_t flags;  // less QVOS_FILE_NO_WAIT
  int64_t templateFile;
  uint64_t position;  // absolute
  uint64_t previousPosition;
  uint64_t size;  // absolute end of the range when ranged; kUnknownSize when unknown
  uint64_t rangeOffset;
  uint64_t rangeLength;  // kUnknownSize when unknown
  uint8_t ranged;
  uint8_t rangeHasLength;
  // TransferBuffer: the contents of a memory file, the transfer buffer of
  // remote kinds.
  uint8_t* data;
  uint64_t dataLength;
  uint64_t dataCapacity;
  uint64_t dataReadOffset;
  uint32_t dataOwned;
  char path[qv_file::kPathSize];
  // Auxiliary buffers (malloc), freed at release. A local record keeps the
  // native path of a delete-on-close file in the first.
  void* aux[3];
  int32_t cacheInUse;    // 1 while held; 0 or below while idle in the handle cache
  uint32_t lastCloseMs;  // low 32 bits of qvOSGetMs at the last close of a cached record
};

namespace qv_file {

constexpr uint64_t kNoOffset = ~0ull;

// The one factory: a zero-filled record of the kind in args, with its
// state block behind it, the open arguments and the path stored. Null when
// memory runs out.
FileRecord* FileRecordNew(const FileOpenArgs& args, const char* path);
// Frees the auxiliary buffers and the record (not `data`).
void FileRecordFree(FileRecord* r);

// Closes and frees a record by its kind: 1, or 0 when the close failed or
// the handle is 0 or -1.
int32_t FileRelease(FileRecord* r);
// Applies a byte range to a freshly opened record.
void FileApplyRange(FileRecord* r, const FileByteRange& range);
// Positions a record at an offset relative to its range start: 1 or 0.
int32_t FileSeekInRange(FileRecord* r, uint64_t offset);

// Positioning and size calls of kinds whose `position` field is the only
// position (memory and remote kinds).
int64_t RecordSeek(FileRecord* r, int64_t offset);
uint32_t RecordSetPointer(FileRecord* r, int32_t low, int32_t* high, uint32_t method);
int32_t RecordSetPointerEx(FileRecord* r, int64_t distance, uint64_t* new_position, uint32_t method);
int64_t RecordTell(FileRecord* r);
bool RecordEof(FileRecord* r);
int32_t RecordSetEnd(FileRecord* r);
int32_t RecordFlush(FileRecord* r);
bool RecordSize(FileRecord* r, uint64_t* size);
int32_t RecordOverlappedResult(FileRecord* r, QV_OVERLAPPED* ov, uint32_t* bytes, int32_t wait);

// The handle table of such a kind: its own transfers and release, the
// record's positioning and size calls, no system position and no block cache.
constexpr FileHandleOps RecordHandleOps(decltype(FileHandleOps::read) read, decltype(FileHandleOps::write) write,
                                        decltype(FileHandleOps::release) release, bool can_seek) {
  return FileHandleOps{.read = read,
                       .write = write,
                       .set_position = nullptr,
                       .seek = RecordSeek,
                       .set_pointer = RecordSetPointer,
                       .set_pointer_ex = RecordSetPointerEx,
                       .tell = RecordTell,
                       .eof = RecordEof,
                       .set_end = RecordSetEnd,
                       .flush = RecordFlush,
                       .size = RecordSize,
                       .overlapped_result = RecordOverlappedResult,
                       .release = release,
                       .drain = nullptr,
                       .can_seek = can_seek};
}

// Where a kind's state block starts: behind the record, aligned for any type.
constexpr size_t kKindStateOffset =
    (sizeof(FileRecord) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// The kind's state block of a record, as the kind's own type. Only the kind
// that owns the record calls it, with the type whose size its row declares.
template <class T>
T& KindState(FileRecord* r) {
  static_assert(alignof(T) <= alignof(std::max_align_t), "a kind state must fit the allocator's alignment");
  // The block is zero-filled, never constructed.
  static_assert(std::is_trivial_v<T>, "a kind state is plain data");
  return *std::launder(reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(r) + kKindStateOffset));
}

// Marks a transfer of an overlapped call as complete with `bytes` moved.
inline void CompleteOverlapped(QV_OVERLAPPED* ov, uint32_t bytes) {
  if (ov == nullptr) return;
  ov->Internal = 0;
  ov->InternalHigh = bytes;
}

inline FileRecord* RecordOf(int64_t handle) { return reinterpret_cast<FileRecord*>(static_cast<intptr_t>(handle)); }
inline int64_t HandleOf(FileRecord* r) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(r)); }

}  // namespace qv_file
