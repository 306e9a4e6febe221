// Read, write, positioning and size calls on a file handle.
//
// Each call applies the byte range of the record (callers see positions and
// sizes relative to the range start) and then calls the record's kind
// through its handle operations. The Record* functions below serve the
// kinds whose `position` field is the only position: memory files and the
// remote kinds.
#include <cstring>

#include "diag/errout.h"
#include "file/file_record.h"
#include "platform/last_error.h"

namespace qv_file {

namespace {

// RecordSeek uses this to let files opened with a create disposition move past their present size.
bool CreatedNew(const FileRecord* r) { return r->disposition == QV_CREATE_NEW || r->disposition == QV_CREATE_ALWAYS; }

}  // namespace

// Any negative offset means the end, which is why qvOSSeekEnd passes -1. An offset beyond the size
// is kept only when CreatedNew holds. With size 100, offset 150 gives 150 on such a record and 100
// on any other.
int64_t RecordSeek(FileRecord* r, int64_t offset) {
  uint64_t target;
  if (offset < 0)
    target = r->size;
  else if (CreatedNew(r) || static_cast<uint64_t>(offset) <= r->size)
    target = static_cast<uint64_t>(offset);
  else
    target = r->size;
  r->position = target;
  return static_cast<int64_t>(target);
}

namespace {

// The sum is unsigned, so a negative distance works by wrapping: position 10 and distance -3 give
// 7, while distance -20 gives a huge value that is negative when read as signed.
// RecordSetPointerEx relies on that to spot moves before the start. A method that is neither
// current nor end counts from the start.
uint64_t RecordTarget(const FileRecord* r, int64_t distance, uint32_t method) {
  if (method == QV_FILE_CURRENT) return r->position + static_cast<uint64_t>(distance);
  if (method == QV_FILE_END) return r->size + static_cast<uint64_t>(distance);
  return static_cast<uint64_t>(distance);
}

}  // namespace

uint32_t RecordSetPointer(FileRecord* r, int32_t low, int32_t* high, uint32_t method) {
  // With a high half, low must be widened unsigned, or its sign bits would overwrite the high
  // half: high 1 and low -1 make 0x1FFFFFFFF. Without one, low is a signed distance, so -1 moves
  // back one byte.
  int64_t distance = high != nullptr
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                                static_cast<uint32_t>(low))
                         : static_cast<int64_t>(low);
  uint64_t target = RecordTarget(r, distance, method);
  r->position = target;
  if (high != nullptr) *high = static_cast<int32_t>(static_cast<uint32_t>(target >> 32));
  return static_cast<uint32_t>(target);
}

int32_t RecordSetPointerEx(FileRecord* r, int64_t distance, uint64_t* new_position, uint32_t method) {
  uint64_t target = RecordTarget(r, distance, method);
  // Landing exactly on the size is allowed. A target outside 0..size puts kUnknownSize in both the
  // position and *new_position, and the call still returns 1, so the result has to be read from
  // *new_position.
  if (static_cast<int64_t>(target) < 0 || target > r->size) target = kUnknownSize;
  r->position = target;
  if (new_position != nullptr) *new_position = target;
  return 1;
}

int64_t RecordTell(FileRecord* r) { return static_cast<int64_t>(r->position); }

bool RecordEof(FileRecord* r) { return r->position >= r->size; }

// This can only shrink the record. A position at or past the size returns 0 and changes nothing.
int32_t RecordSetEnd(FileRecord* r) {
  if (r->position >= r->size) return 0;
  r->size = r->position;
  return 1;
}

int32_t RecordFlush(FileRecord* /*r*/) { return 1; }

bool RecordSize(FileRecord* r, uint64_t* size) {
  *size = r->size;
  return true;
}

// Succeeds without writing *bytes, so callers cannot take a count from it.
int32_t RecordOverlappedResult(FileRecord* /*r*/, QV_OVERLAPPED* /*ov*/, uint32_t* /*bytes*/, int32_t /*wait*/) {
  return 1;
}

}  // namespace qv_file

namespace {

using qv_file::CompleteOverlapped;
using qv_file::FileKind;

// The record and its kind behind a handle; null for 0, -1 and records of
// no known kind (0 also sets last error 6).
FileRecord* Resolve(int64_t handle, const FileKind** kind) {
  // This is the one failure that leaves the last error as it was.
  if (handle == -1) return nullptr;
  if (handle == 0) {
    plat::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Any value other than 0 and -1 is taken as a record and read at once, so it must belong to a
  // record that still exists.
  FileRecord* r = qv_file::RecordOf(handle);
  *kind = qv_file::KindOfCode(r->kind);
  if (*kind == nullptr) {
    plat::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return r;
}

// A range may have a start but no known end; kUnknownSize in rangeLength marks that, and it must
// be ruled out before the length is used in arithmetic.
bool RangeLengthKnown(const FileRecord* r) { return r->rangeLength != kUnknownSize; }

// The range-relative position, not capped.
uint64_t RelativePosition(const FileRecord* r) {
  // The stored position counts from the start of the file. With rangeOffset 100, position 130
  // gives 30, and position 40 gives 0 instead of wrapping around.
  return r->position > r->rangeOffset ? r->position - r->rangeOffset : 0;
}

uint64_t CappedRelativePosition(const FileRecord* r) {
  uint64_t rel = RelativePosition(r);
  return RangeLengthKnown(r) && rel > r->rangeLength ? r->rangeLength : rel;
}

// The new range-relative position of a pointer move on a ranged record;
// false when it falls before the start, overflows or needs an unknown end.
bool RangedTarget(const FileRecord* r, int64_t distance, uint32_t method, uint64_t* out) {
  int64_t base;
  if (method == QV_FILE_CURRENT) {
    // Starting from the capped position makes a move back from beyond the end count from the end:
    // with length 50 and relative position 80, distance -10 gives 40, not 70.
    base = static_cast<int64_t>(CappedRelativePosition(r));
  } else if (method == QV_FILE_END) {
    if (!RangeLengthKnown(r)) return false;
    base = static_cast<int64_t>(r->rangeLength);
  } else {
    if (distance < 0) return false;
    base = 0;
  }
  // A position or length above the signed 64-bit maximum turns negative in the casts above and is
  // refused here.
  if (base < 0) return false;
  int64_t target;
  // The checked add avoids signed overflow, which is undefined behaviour.
  if (__builtin_add_overflow(base, distance, &target) || target < 0) return false;
  uint64_t t = static_cast<uint64_t>(target);
  // Moves past a known end stop at the end, while moves before the start fail: from base 50 in a
  // range of 50, +10 gives 50 and -60 returns false.
  if (RangeLengthKnown(r) && t > r->rangeLength) t = r->rangeLength;
  *out = t;
  return true;
}

}  // namespace

uint32_t qvOSGetLastError(void) { return plat::GetLastError(); }

uint32_t qvOSSetLastError(uint32_t code) {
  plat::SetLastError(code);
  return code;
}

int32_t qvOSReadFile(int64_t handle, void* buffer, uint32_t count, uint32_t* bytes_read, QV_OVERLAPPED* overlapped) {
  // Cleared first so that the failures and the empty reads below, which return without calling the
  // kind, report 0 bytes.
  if (bytes_read != nullptr) *bytes_read = 0;
  const FileKind* kind = nullptr;
  // Bad arguments skip Resolve and share its failure path, so they leave the last error unchanged.
  // A null buffer is accepted when count is 0.
  FileRecord* r = (count == 0xFFFFFFFFu || (buffer == nullptr && count > 0)) ? nullptr : Resolve(handle, &kind);
  if (r == nullptr) {
    ErrOut("qvOSReadFile(INVALID_HANDLE_VALUE) ");
    return 0;
  }
  // Stays kNoOffset unless a ranged record is read with an overlapped offset; otherwise the kind
  // has to go by the record and the overlapped it is given.
  uint64_t at = qv_file::kNoOffset;
  if (r->ranged != 0) {
    if (overlapped != nullptr) {
      // The caller's offset is relative to the range, so with rangeOffset 1000 an offset of 20
      // reads at 1020.
      uint64_t offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
      if (__builtin_add_overflow(r->rangeOffset, offset, &at)) {
        plat::SetLastError(ERROR_BAD_COMMAND);
        return 0;
      }
      // The end checks below look at the position, so it must hold the overlapped offset before
      // they run.
      r->position = at;
    } else if (r->position < r->rangeOffset) {
      // Kinds that supply set_position are moved first, and the record follows only on success, so
      // the two do not drift apart when the move fails.
      if (kind->handle->set_position != nullptr && !kind->handle->set_position(r, r->rangeOffset)) return 0;
      r->position = r->rangeOffset;
    }
    if (RangeLengthKnown(r)) {
      // Here size is compared with the position from the file start, so it acts as the absolute
      // end of the range. Reading at or past it is a success with 0 bytes, and the overlapped is
      // still completed.
      if (r->position >= r->size) {
        CompleteOverlapped(overlapped, 0);
        return 1;
      }
      // With position 130, size 150 and count 40, 20 bytes are read. The cast loses nothing
      // because the difference is below a 32-bit count.
      if (count > r->size - r->position) count = static_cast<uint32_t>(r->size - r->position);
    }
    if (count == 0) {
      CompleteOverlapped(overlapped, 0);
      return 1;
    }
  }
  return kind->handle->read(r, buffer, count, bytes_read, overlapped, at);
}

int32_t qvOSWriteFile(int64_t handle, const void* buffer, uint32_t count, uint32_t* bytes_written, const void* extra) {
  // For kinds with kKindWriteTakesRoom, *bytes_written is also an input. It is saved before being
  // cleared and put back only once the handle resolves, so a failed lookup still reports 0.
  const uint32_t room = bytes_written != nullptr ? *bytes_written : 0;
  if (bytes_written != nullptr) *bytes_written = 0;
  const FileKind* kind = nullptr;
  FileRecord* r = (buffer == nullptr && count > 0) ? nullptr : Resolve(handle, &kind);
  if (r == nullptr) {
    ErrOut("qvOSWriteFile(INVALID_HANDLE_VALUE) ");
    return 0;
  }
  if (bytes_written != nullptr && (kind->traits & qv_file::kKindWriteTakesRoom) != 0) *bytes_written = room;
  return kind->handle->write(r, buffer, count, bytes_written, extra);
}

int64_t qvOSSeek(int64_t handle, int64_t offset) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return -1;
  if (r->ranged == 0) return kind->handle->seek(r, offset);
  uint64_t target;
  if (offset < 0) {
    if (!RangeLengthKnown(r)) {
      plat::SetLastError(ERROR_BAD_COMMAND);
      return -1;
    }
    // A negative offset means the end of the range, as it means the end of the record in
    // RecordSeek.
    target = r->rangeLength;
  } else {
    target = static_cast<uint64_t>(offset);
    if (RangeLengthKnown(r) && target > r->rangeLength) target = r->rangeLength;
  }
  // FileSeekInRange is given the range-relative target, and the same relative value is returned to
  // the caller.
  if (qv_file::FileSeekInRange(r, target) != 0) return static_cast<int64_t>(target);
  plat::SetLastError(ERROR_BAD_COMMAND);
  return -1;
}

int64_t qvOSSeekEnd(int64_t handle) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return -1;
  if (r->ranged == 0) return kind->handle->seek(r, -1);
  // A range of unknown length has no end to move to, so it fails like a refused seek.
  if (RangeLengthKnown(r) && qv_file::FileSeekInRange(r, r->rangeLength) != 0)
    return static_cast<int64_t>(r->rangeLength);
  plat::SetLastError(ERROR_BAD_COMMAND);
  return -1;
}

uint32_t qvOSSetFilePointer(int64_t handle, int32_t low, int32_t* high, uint32_t method) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return 0xFFFFFFFFu;
  if (r->ranged == 0) return kind->handle->set_pointer(r, low, high, method);
  int64_t distance = high != nullptr
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                                static_cast<uint32_t>(low))
                         : static_cast<int64_t>(low);
  uint64_t target;
  if (RangedTarget(r, distance, method, &target) && qv_file::FileSeekInRange(r, target) != 0) {
    if (high != nullptr) *high = static_cast<int32_t>(static_cast<uint32_t>(target >> 32));
    return static_cast<uint32_t>(target);
  }
  // A valid target can also have 0xFFFFFFFF as its low half. Targets are never negative as signed
  // values, so a high half of -1 occurs only on failure and tells the two apart.
  if (high != nullptr) *high = -1;
  plat::SetLastError(ERROR_BAD_COMMAND);
  return 0xFFFFFFFFu;
}

int32_t qvOSSetFilePointerEx(int64_t handle, int64_t distance, uint64_t* new_position, uint32_t method) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return 0;
  if (r->ranged == 0) return kind->handle->set_pointer_ex(r, distance, new_position, method);
  uint64_t target;
  if (RangedTarget(r, distance, method, &target) && qv_file::FileSeekInRange(r, target) != 0) {
    if (new_position != nullptr) *new_position = target;
    return 1;
  }
  // Unlike RecordSetPointerEx, a refused move on a ranged record returns 0 as well as storing
  // kUnknownSize.
  if (new_position != nullptr) *new_position = kUnknownSize;
  plat::SetLastError(ERROR_BAD_COMMAND);
  return 0;
}

int64_t qvOSTell(int64_t handle) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return -1;
  if (r->ranged != 0) return static_cast<int64_t>(CappedRelativePosition(r));
  return kind->handle->tell(r);
}

bool qvOSfeof(int64_t handle) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  // An unusable handle counts as at the end, so a loop that reads until the end stops.
  if (r == nullptr) return true;
  // A range of unknown length never reports its end here; callers must notice it from their reads.
  if (r->ranged != 0) return RangeLengthKnown(r) && RelativePosition(r) >= r->rangeLength;
  return kind->handle->eof(r);
}

int32_t qvOSSetEndOfFile(int64_t handle) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return 0;
  return kind->handle->set_end(r);
}

int32_t qvOSFlushFileBuffers(int64_t handle) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return 0;
  return kind->handle->flush(r);
}

uint32_t qvOSGetFileSize(int64_t handle, uint32_t* high) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return 0;
  uint64_t size;
  if (r->ranged != 0) {
    size = r->rangeLength;
  } else if (!kind->handle->size(r, &size)) {
    if (high != nullptr) *high = 0;
    return 0xFFFFFFFFu;
  }
  // A size of 0x100000005 gives *high 1 and returns 5; without high the upper half is lost.
  if (high != nullptr) *high = static_cast<uint32_t>(size >> 32);
  return static_cast<uint32_t>(size);
}

int32_t qvOSGetFileSizeEx(int64_t handle, uint64_t* size) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return 0;
  if (r->ranged != 0) {
    if (size != nullptr) *size = r->rangeLength;
    return 1;
  }
  // The kind stores its answer through this pointer, so null is refused here, whereas a ranged
  // record above accepts it.
  if (size == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return kind->handle->size(r, size) ? 1 : 0;
}

int32_t qvOSGetOverlappedResult(int64_t handle, QV_OVERLAPPED* overlapped, uint32_t* bytes, int32_t wait) {
  const FileKind* kind = nullptr;
  FileRecord* r = Resolve(handle, &kind);
  if (r == nullptr) return 0;
  return kind->handle->overlapped_result(r, overlapped, bytes, wait);
}

bool qvOSHasOverlappedIoCompleted(const QV_OVERLAPPED* overlapped) {
  // A null overlapped counts as completed. True says only that the request is no longer marked
  // 259, not that it succeeded.
  return overlapped == nullptr || overlapped->Internal != 259;
}
