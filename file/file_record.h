// The record behind every file handle, the kinds of storage behind it and
// their operation tables.
//
// A handle is the address of a FileRecord passed as a 64-bit value. The
// record's kind code selects a FileKind: one table of storage operations
// (recognise a path, open it) and one of handle operations (read, write,
// position, size, close). The open walks the kinds in order; every other
// file call looks the kind up by the record's code and calls through its
// table, so a new storage kind is one source file and one row of the kind
// list (file/open.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/byte_range.h"
#include "file/path_forms.h"
#include "qvutil/file.h"

// Kind codes.
constexpr uint32_t FILE_KIND_LOCAL = 0x1;
constexpr uint32_t FILE_KIND_HTTP = 0x10000;
constexpr uint32_t FILE_KIND_S3 = 0x20000;
constexpr uint32_t FILE_KIND_AZURE = 0x40000;
constexpr uint32_t FILE_KIND_GCS = 0x80000;
constexpr uint32_t FILE_KIND_MEMORY = 0x40000000;

constexpr uint64_t kUnknownSize = ~0ull;

// Field groups of the remote back ends, in the record's order. Each back
// end owns its group and fills it in its own source file; until a back end
// is built its group holds only what the file layer itself touches.
struct FileTransferGroup {  // the transfer library's multi handle and the OAuth2 token state
  void* multi;
  void* token_state;
};
struct FileAzureGroup {
  void* upload_state;
};
struct FileGcsGroup {
  void* upload_state;
};
struct FileS3Group {  // S3 and Glacier fields with the list of completed upload parts
  void* client;
  void* completed_parts;
};
struct FileBlockCacheGroup {  // the CacheBlock list with the last fetched range
  void* blocks;
  uint64_t last_fetch_start;
  uint64_t last_fetch_end;
};
struct FileSegmentGroup {  // the SegmentBuffer of segmented uploads
  void* segment;
};
struct FileLocalGroup {
  // 1 for pipes and devices: they are read and written as streams, at no
  // position of the library's own.
  uint32_t streaming;
};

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
  FileTransferGroup transfer;
  FileAzureGroup azure;
  FileGcsGroup gcs;
  FileS3Group s3;
  FileBlockCacheGroup block_cache;
  FileSegmentGroup segment;
  FileLocalGroup local;
  int32_t cacheInUse;    // 1 while held; 0 or below while idle in the handle cache
  uint32_t lastCloseMs;  // low 32 bits of qvOSGetMs at the last close of a cached record
};

namespace qv_file {

constexpr uint64_t kNoOffset = ~0ull;

// What an opener receives.
struct FileOpenArgs {
  const char* stripped_path;    // range parameters removed, before redirection
  const char* redirected_path;  // after redirection
  uint32_t access;
  uint32_t share;  // after the write-share switch
  void* security;
  uint32_t disposition;
  uint32_t flags;  // less QVOS_FILE_NO_WAIT
  int64_t template_file;
  bool no_wait;  // QVOS_FILE_NO_WAIT was given
};

struct FileStorageOps {
  // True when the path belongs to this kind.
  bool (*recognise)(const char* path);
  // A new record of this kind, or null (the opener reports its failure).
  FileRecord* (*open)(const FileOpenArgs& args);
};

// Handle operations. Positions here are absolute; the range rules are
// applied by the callers in file/file_io.cpp before the kind is called.
struct FileHandleOps {
  // Reads count bytes at `position` and advances it. `at` is the absolute
  // offset of a ranged read with an overlapped (kNoOffset otherwise).
  int32_t (*read)(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED* ov, uint64_t at);
  int32_t (*write)(FileRecord* r, const void* buffer, uint32_t count, uint32_t* done, const void* extra);
  // Moves the system position of the record to an absolute offset; null
  // where the record's `position` is the only position.
  bool (*set_position)(FileRecord* r, uint64_t offset);
  int64_t (*seek)(FileRecord* r, int64_t offset);
  int64_t (*seek_end)(FileRecord* r);
  uint32_t (*set_pointer)(FileRecord* r, int32_t low, int32_t* high, uint32_t method);
  int32_t (*set_pointer_ex)(FileRecord* r, int64_t distance, uint64_t* new_position, uint32_t method);
  int64_t (*tell)(FileRecord* r);
  bool (*eof)(FileRecord* r);
  int32_t (*set_end)(FileRecord* r);
  int32_t (*flush)(FileRecord* r);
  // The object's size; false when it cannot be had.
  bool (*size)(FileRecord* r, uint64_t* size);
  int32_t (*overlapped_result)(FileRecord* r, QV_OVERLAPPED* ov, uint32_t* bytes, int32_t wait);
  // Finishes and frees every resource of the record, the record included.
  // 1 on success, 0 when the close failed (the record is freed either way).
  int32_t (*release)(FileRecord* r);
  // Finishes the block cache of a record that the handle cache hands out
  // again; null for kinds without one.
  void (*drain)(FileRecord* r);
  // qvOSCanSeekFile for a record not opened for reading only.
  bool can_seek;
};

// Traits of a kind.
constexpr uint32_t kKindTestsStrippedPath = 0x1;  // recognised on the path before redirection
constexpr uint32_t kKindCachesReadRecords = 0x2;  // read records live in the handle cache

struct FileKind {
  uint32_t code;
  const char* name;
  uint32_t traits;
  const FileStorageOps* storage;
  const FileHandleOps* handle;
};

// The kinds built into the library (each defined in its own source file).
extern const FileKind kLocalFileKind;
extern const FileKind kMemoryFileKind;
extern const FileKind kS3FileKind;
extern const FileKind kAzureFileKind;
extern const FileKind kGcsFileKind;
extern const FileKind kHttpFileKind;

// The kind of a record's code; null for an unknown code.
const FileKind* FindFileKind(uint32_t code);

// Test seam: adds a kind, tried after the built-in remote kinds and before
// local files. Not safe against concurrent opens; call it first.
void RegisterFileKindForTest(const FileKind* kind);

// The one factory: a zero-filled record of that kind with the open
// arguments and the path stored. Null when memory runs out.
FileRecord* FileRecordNew(uint32_t kind, const FileOpenArgs& args, const char* path);
// Frees the auxiliary buffers and the record (not `data`).
void FileRecordFree(FileRecord* r);

// Closes and frees a record by its kind: 1, or 0 when the close failed or
// the handle is 0 or -1.
int32_t FileRelease(FileRecord* r);
// Applies a byte range to a freshly opened record.
void FileApplyRange(FileRecord* r, const FileByteRange& range);
// Positions a record at an offset relative to its range start: 1 or 0.
int32_t FileSeekInRange(FileRecord* r, uint64_t offset);
// Releases every idle cached record whose path equals the name.
void FileCacheEvictByName(const char* name);
// Test seam: releases every idle cached record (unload leaves them).
void ReleaseIdleCachedRecordsForTest();

// Positioning and size calls of kinds whose `position` field is the only
// position (memory and remote kinds).
int64_t RecordSeek(FileRecord* r, int64_t offset);
int64_t RecordSeekEnd(FileRecord* r);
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
  return FileHandleOps{
      read,       write,     nullptr,      RecordSeek,  RecordSeekEnd, RecordSetPointer,       RecordSetPointerEx,
      RecordTell, RecordEof, RecordSetEnd, RecordFlush, RecordSize,    RecordOverlappedResult, release,
      nullptr,    can_seek};
}

inline FileRecord* RecordOf(int64_t handle) { return reinterpret_cast<FileRecord*>(static_cast<intptr_t>(handle)); }
inline int64_t HandleOf(FileRecord* r) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(r)); }

}  // namespace qv_file
