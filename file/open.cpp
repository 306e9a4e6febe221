// The open dispatch, the release of a record by its kind and byte ranges on
// a record.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "diag/errout.h"
#include "diag/redact.h"
#include "file/checked_close.h"
#include "file/file_record.h"
#include "file/file_settings.h"
#include "file/handle_cache.h"
#include "file/path_forms.h"
#include "platform/last_error.h"
#include "qvutil/os.h"
#include "qvutil/text.h"

namespace qv_file {

// Turns a path into a handle and takes handles back. qvOSCreateFile strips the range parameters,
// redirects the path, picks the kind, and then either takes an idle record from the cache or calls
// the kind's open, applies the range and enters the record in the cache. FileRecordNew builds the
// record such an open fills in. Closing goes to the cache or, through FileRelease, to the kind's
// own release. On a ranged record, position stays absolute and size is the absolute end of the
// range, or kUnknownSize.
FileRecord* FileRecordNew(const FileOpenArgs& a, const char* path) {
  // Every byte is zero but the unused tail of the 4 KiB path buffer, which
  // nothing reads past the terminator: clearing it was most of an open's
  // own time.
  const size_t total = kKindStateOffset + a.kind->state_size;
  // One block holds the record and, from kKindStateOffset, the kind's own state, so a single free
  // releases both.
  auto* r = static_cast<FileRecord*>(std::malloc(total));
  if (r == nullptr) return nullptr;
  const size_t path_at = offsetof(FileRecord, path);
  // A longer path is cut to leave room for the terminator.
  const size_t n = path != nullptr ? strnlen(path, sizeof r->path - 1) : 0;
  std::memset(r, 0, path_at);
  if (n > 0) std::memcpy(r->path, path, n);
  std::memset(reinterpret_cast<char*>(r) + path_at + n, 0, 1);
  const size_t tail = path_at + sizeof r->path;
  std::memset(reinterpret_cast<char*>(r) + tail, 0, total - tail);
  r->kind = a.kind->code;
  r->access = a.access;
  r->share = a.share;
  r->security = a.security;
  r->disposition = a.disposition;
  r->flags = a.flags;
  r->templateFile = a.template_file;
  // Zero would mean an empty range, so "no length known" needs its own value.
  r->rangeLength = kUnknownSize;
  return r;
}

// Each aux entry must be null or come from malloc. The data buffer is not touched here: a release
// that owns one frees it first, as MemoryRelease does.
void FileRecordFree(FileRecord* r) {
  if (r == nullptr) return;
  for (void* p : r->aux) std::free(p);
  std::free(r);
}

int32_t FileRelease(FileRecord* r) {
  if (r == nullptr || HandleOf(r) == -1) return 0;
  const FileKind* kind = KindOfCode(r->kind);
  if (kind == nullptr) return 0;
  return kind->handle->release(r);
}

// With a size of 1000, offset 200 and length 900, the length is clipped to 800 and size stays
// 1000; with length 300, size becomes 500. Offset 1200 gives length 0 and size 1200, so position
// equals size and a read finds the end at once.
void FileApplyRange(FileRecord* r, const FileByteRange& range) {
  if (r == nullptr || range.present == 0) return;
  const uint64_t offset = range.has_offset ? range.offset : 0;
  const bool size_known = r->size != kUnknownSize;
  uint64_t length = kUnknownSize;
  if (range.has_length)
    length = range.length;
  else if (size_known && offset < r->size)
    length = r->size - offset;
  if (size_known) {
    if (offset >= r->size)
      length = 0;
    else if (length == kUnknownSize || length > r->size - offset)
      length = r->size - offset;
  }
  r->ranged = 1;
  r->rangeHasLength = range.has_length;
  r->rangeOffset = offset;
  r->rangeLength = length;
  uint64_t end = 0;
  r->size = (length != kUnknownSize && !__builtin_add_overflow(offset, length, &end)) ? end : kUnknownSize;
  r->position = offset;
  r->previousPosition = offset;
  const FileKind* kind = KindOfCode(r->kind);
  if (kind != nullptr && kind->handle->set_position != nullptr && !kind->handle->set_position(r, offset))
    plat::SetLastError(ERROR_BAD_COMMAND);
}

// The offset counts from the start of the range: with rangeOffset 200, a seek to 50 goes to 250 in
// the file. A sum that does not fit 64 bits is refused.
int32_t FileSeekInRange(FileRecord* r, uint64_t offset) {
  if (r == nullptr) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return 0;
  }
  uint64_t target = offset;
  if (r->ranged != 0 && __builtin_add_overflow(offset, r->rangeOffset, &target)) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return 0;
  }
  const FileKind* kind = KindOfCode(r->kind);
  // The kind moves first, so a seek it refuses leaves the record's position as it was.
  if (kind != nullptr && kind->handle->set_position != nullptr && !kind->handle->set_position(r, target)) return 0;
  r->position = target;
  return 1;
}

}  // namespace qv_file

using qv_file::FileOpenArgs;

bool qvOSCanSeekFile(int64_t handle) {
  if (handle == 0 || handle == -1) return false;
  FileRecord* r = qv_file::RecordOf(handle);
  // This is a test for equality, not for a bit: read-write access falls through to the kind's own
  // flag.
  if (r->access == QV_GENERIC_READ) return true;
  const qv_file::FileKind* kind = qv_file::KindOfCode(r->kind);
  return kind != nullptr && kind->handle->can_seek;
}

int32_t qv_file::CloseFileChecked(int64_t handle) {
  using namespace qv_file;
  if (handle == 0 || handle == -1) return 0;
  FileRecord* r = RecordOf(handle);
  const FileKind* kind = KindOfCode(r->kind);
  // Mirrors the `cached` condition in qvOSCreateFile, so that a record entered in the cache also
  // leaves through it. The two must change together.
  if ((r->access & QV_GENERIC_WRITE) != 0 || kind == nullptr || (kind->traits & kKindCachesReadRecords) == 0)
    return FileRelease(r);
  return CacheClose(r);
}

int32_t qvOSCloseFile(int64_t handle) {
  // A release that failed (an upload, a commit or a system close) answers 0
  // with its last error: a cloud object is only stored once its close
  // succeeds. The record is gone either way.
  return qv_file::CloseFileChecked(handle);
}

int64_t qvOSCreateFile(const char* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                       uint32_t flags, int64_t template_file) {
  using namespace qv_file;
  EnsureHandleCacheLock();
  const bool no_wait = (flags & QVOS_FILE_NO_WAIT) != 0;
  // The bit travels on as args.no_wait; taken out here, it never reaches the flags stored in a
  // record.
  flags &= ~QVOS_FILE_NO_WAIT;
  if (path == nullptr) {
    plat::SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  char stripped[kPathSize];
  FileByteRange range;
  if (!ParseRangeQuery(path, stripped, sizeof stripped, &range)) {
    // The parser only answers false, so the reason is worked out here: a path too long for the
    // buffer, or else a range parameter with a bad value.
    plat::SetLastError(strnlen(path, sizeof stripped) >= sizeof stripped ? ERROR_FILENAME_EXCED_RANGE
                                                                         : ERROR_BAD_COMMAND);
    return -1;
  }
  // A range only makes sense on bytes that already exist, so it is limited to reading an existing
  // file.
  if (range.present && ((access & QV_GENERIC_WRITE) != 0 || disposition != QV_OPEN_EXISTING)) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return -1;
  }
  char redirected[kPathSize];
  // An empty result is a redirection too long to hold (last error 206).
  PathRedirect(stripped, redirected, sizeof redirected);
  if (redirected[0] == '\0') return -1;
  if ((access & QV_GENERIC_WRITE) != 0 && (share & QV_FILE_SHARE_WRITE) != 0) {
    plat::KeepLastError keep;
    ErrOut("Writing <%s> being open for write with write share enabled!", qv_diag::RedactUrlForLog(redirected).c_str());
  }
  // Done after the warning above, which is about the share flags the caller passed.
  if (WriteShareSwitch() != 0) share &= ~QV_FILE_SHARE_WRITE;

  const FileKind& kind = KindForPath(stripped, redirected);
  const FileOpenArgs args{.kind = &kind,
                          .stripped_path = stripped,
                          .redirected_path = redirected,
                          .access = access,
                          .share = share,
                          .security = security,
                          .disposition = disposition,
                          .flags = flags,
                          .template_file = template_file,
                          .no_wait = no_wait,
                          .ranged = range.present != 0};
  const bool cached = (kind.traits & kKindCachesReadRecords) != 0 && (access & QV_GENERIC_WRITE) == 0;
  if (cached) {
    // The range goes into the lookup, and a hit is returned as it stands, without FileApplyRange
    // or CacheEnter.
    if (FileRecord* hit = CacheTakeIdle(args, range)) return HandleOf(hit);
  }
  FileRecord* r = kind.storage->open(args);
  if (r == nullptr) return -1;
  // The range is set before the record enters the cache, so it is never entered with its range
  // still missing.
  FileApplyRange(r, range);
  if (cached) CacheEnter(r);
  return HandleOf(r);
}

int64_t qvOSCreateFileW(const char16_t* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                        uint32_t flags, int64_t template_file) {
  if (path == nullptr || path[0] == 0) return -1;
  const auto* units = reinterpret_cast<const uint16_t*>(path);
  size_t len = qvwstrlen(path);
  if (len >= 0x3FFFFFFF) {
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  // Without a buffer the call only measures. Passing len + 1 counts the terminator in, so the
  // result is the full allocation size.
  int need = qvStr_UTF16_to_UTF8(nullptr, units, static_cast<int>(len + 1));
  char* utf8 = static_cast<char*>(std::malloc(static_cast<size_t>(need)));
  if (utf8 == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  qvStr_UTF16_to_UTF8(utf8, units, need);
  int64_t h = qvOSCreateFile(utf8, access, share, security, disposition, flags, template_file);
  // Declared after the open and before the free, so that the open's last error is the one the
  // caller sees.
  plat::KeepLastError keep;
  std::free(utf8);
  return h;
}
