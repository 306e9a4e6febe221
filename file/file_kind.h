// The seam between the file layer and every kind of storage behind it.
//
// A kind is one FileKind: a code, traits and three tables of operations.
//
//   storage  what the file layer asks of a path: recognise it, open it,
//            probe it, ask whether a folder holds an entry, remove it
//   handle   what it asks of an open record: read, write, position, size,
//            close (file/file_record.h has the record)
//   list     the folder enumeration behind qvOSFindFirstFile and friends
//
// file/kind_table.cpp holds the one ordered list of kinds. The open, the
// path queries, the enumeration and the separator fix all find a path's
// kind there (KindForPath) and call through its tables; a record or a find
// handle reaches its kind again by its code (KindOfCode). Nothing else in
// the file layer switches on a kind code or keeps a kind's schemes (the
// exported qvOSIsNetwork* tests keep the prefix lists they are defined by).
//
// What the file layer does around the slots, so that no kind repeats it:
// range parameters are stripped and the path is redirected before any slot
// sees it; the handle cache (kKindCachesReadRecords) is consulted before
// `open` and evicted by name before `remove`; byte ranges are applied to
// the record `open` returns and handled by file/file_io.cpp before a handle
// slot is called.
//
// Adding a storage kind:
//   1. Its own source files in its folder (cloud/<name>/<name>_file.cpp,
//      cloud/<name>/<name>_listing.cpp)
//      define `const qv_file::FileKind k<Name>FileKind` with designated
//      initialisers for every table, and its recognise function.
//   2. One row in file/kind_table.cpp: the extern declaration and its place
//      in the ordered list (before the local kind, which takes every path).
//
// Null slots. Every storage slot but `recognise` and `open` may be null (and
// is, when a table leaves it out), and so may the list table. The file
// layer's callers apply the default once (file/storage_ops.cpp,
// file/find.cpp), so a kind never writes "answer as missing" itself:
//
//   probe             null: the object is missing (last error untouched)
//   folder_has_entry  null: the folder holds no entry
//   remove            null: nothing removed, answer 0 (last error untouched)
//   identity          null: two paths name the same object only when their
//                     texts are equal
//   list              null: the path cannot be listed: find-first answers -1
//                     with last error 123, as the system does for a name
//                     that names no folder
//
// ProbeByOpening and FolderHasEntryByListing are the defaults a kind names
// when opening an object (or listing its folder) is the way to learn it
// exists; a kind with a cheaper question to ask writes its own.
//
// The state block. A kind that keeps state of its own per open file sets
// `state_size`; FileRecordNew then allocates that many zero-filled bytes
// behind the common record, aligned for any type, and the kind reaches them
// with KindState<T>(record) (file/file_record.h). The common record keeps
// only what the file layer itself uses. Hosts see only the handle's
// address, so the layout is ours.
//
// A listing table. `first` makes the kind's own listing state (any heap
// object the kind likes), fills the first entry and answers the state, or
// null with the last error set; the file layer keeps the state in its find
// record and hands it to `next` and, once, to `close`, which frees it.
// Entries follow the Windows find-data rules: names relative to the listed
// folder, attributes 16 for folders and 128 for plain files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvutil/file.h"

struct FileRecord;

// Kind codes: the values of the record's `kind` field.
constexpr uint32_t FILE_KIND_LOCAL = 0x1;
constexpr uint32_t FILE_KIND_HTTP = 0x10000;
constexpr uint32_t FILE_KIND_S3 = 0x20000;
constexpr uint32_t FILE_KIND_AZURE = 0x40000;
constexpr uint32_t FILE_KIND_GCS = 0x80000;
constexpr uint32_t FILE_KIND_MEMORY = 0x40000000;

namespace qv_file {

struct FileKind;

// What an opener receives.
struct FileOpenArgs {
  const FileKind* kind;         // the kind being opened (FileRecordNew reads it)
  const char* stripped_path;    // range parameters removed, before redirection
  const char* redirected_path;  // after redirection
  uint32_t access;
  uint32_t share;  // after the write-share switch
  void* security;
  uint32_t disposition;
  uint32_t flags;  // less QVOS_FILE_NO_WAIT
  int64_t template_file;
  bool no_wait;  // QVOS_FILE_NO_WAIT was given
  // A byte range will be applied to the record: an opener that learns the
  // object's size only when asked must learn it now.
  bool ranged = false;
};

// What a probe learns of an object.
struct FileProbe {
  uint64_t size;        // kUnknownSize when the kind cannot tell
  uint32_t attributes;  // Windows attribute bits: 16 folder, 128 plain file
};

struct FileStorageOps {
  // True when the path belongs to this kind. Required.
  bool (*recognise)(const char* path);
  // A new record of this kind, or null (the opener reports its failure).
  // Required.
  FileRecord* (*open)(const FileOpenArgs& args);
  // True when the object exists, with what is known of it in *out (the
  // caller fills size kUnknownSize and attributes 128 first). The
  // attributes are the kind's rule: local files give the system's word,
  // an object store may call an empty object a folder.
  bool (*probe)(const FileKind& kind, const char* path, FileProbe* out) = nullptr;
  // True when the folder path (ending in '/') holds at least one entry.
  bool (*folder_has_entry)(const FileKind& kind, const char* path) = nullptr;
  // Removes the object: qvOSDeleteFile's answer (nonzero on success).
  int32_t (*remove)(const char* path) = nullptr;
  // The object a path names, in one spelling for every way of writing it
  // (endpoint, bucket or container, key; never credentials), so that a copy
  // can tell that its destination is its source. False when the path names
  // no object of the kind.
  bool (*identity)(const char* path, std::string* out) = nullptr;
};

// Handle operations. Positions here are absolute; the range rules are
// applied by the callers in file/file_io.cpp before the kind is called.
// RecordHandleOps (file/file_record.h) fills every positioning and size slot
// for kinds whose record `position` is the only position.
struct FileHandleOps {
  // Reads count bytes at `position` and advances it. `at` is the absolute
  // offset of a ranged read with an overlapped (kNoOffset otherwise).
  int32_t (*read)(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED* ov, uint64_t at);
  int32_t (*write)(FileRecord* r, const void* buffer, uint32_t count, uint32_t* done, const void* extra);
  // Moves the system position of the record to an absolute offset; null
  // where the record's `position` is the only position.
  bool (*set_position)(FileRecord* r, uint64_t offset);
  // qvOSSeek of an unranged record; a negative offset means the end (so
  // qvOSSeekEnd is seek(r, -1)).
  int64_t (*seek)(FileRecord* r, int64_t offset);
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
  // Readies a record that the handle cache hands out again: finishes its
  // block cache and learns again what may have changed on the service
  // since it was opened; null for kinds without one.
  void (*drain)(FileRecord* r);
  // qvOSCanSeekFile for a record not opened for reading only.
  bool can_seek;
};

struct FileListOps {
  // Starts listing a folder path or pattern: the kind's listing state with
  // the first entry in *data, or null with the last error set.
  void* (*first)(const char* path, FindFileData* data);
  // The next entry: 1, or 0 at the end (last error 18) or on failure.
  int32_t (*next)(void* listing, FindFileData* data);
  // Ends the listing and frees its state: nonzero on success.
  int32_t (*close)(void* listing);
  // What qvOSFindGetSeparator answers and the walk joins names with.
  char separator;
};

// Traits of a kind.
constexpr uint32_t kKindTestsStrippedPath = 0x1;  // recognised on the path before redirection
constexpr uint32_t kKindCachesReadRecords = 0x2;  // read records live in the handle cache
// Remote storage: file times answer the remote file time, and folders,
// renames, read-only bits and security answer by the path's form.
constexpr uint32_t kKindRemote = 0x4;
// A path ending in a separator names a folder: its attributes are 16
// without asking the storage, and its existence is folder_has_entry.
constexpr uint32_t kKindFolderBySeparator = 0x8;
// A write may hand the server's answer back in the caller's buffer: the
// count at `done` is, on entry, the room the caller offers for it.
constexpr uint32_t kKindWriteTakesRoom = 0x10;

struct FileKind {
  uint32_t code;
  const char* name;  // shown in reports
  uint32_t traits = 0;
  const FileStorageOps* storage;
  const FileHandleOps* handle;
  const FileListOps* list = nullptr;  // null: the kind cannot list folders
  size_t state_size = 0;              // bytes of kind state behind each record
};

// The kind a path belongs to: the first in order that recognises it (the
// stripped path for kinds with kKindTestsStrippedPath, the redirected one
// otherwise); local files take every other path, so never null.
const FileKind& KindForPath(const char* stripped, const char* redirected);
// The same for a path that is used as it stands.
inline const FileKind& KindForPath(const char* path) { return KindForPath(path, path); }
// The kind of a record's code; null for an unknown code.
const FileKind* KindOfCode(uint32_t code);
// True for the local kind.
inline bool IsLocalKind(const FileKind& kind) { return kind.code == FILE_KIND_LOCAL; }
// True when the path's kind has kKindRemote.
bool IsRemotePath(const char* path);
// True when a kind that caches read records recognises the path.
bool AnyCachingKindRecognises(const char* path);

// The kinds in order, for the open's walk.
struct KindList {
  const FileKind* const* kinds;
  size_t count;
};
KindList Kinds();

// Test seam: adds a kind, tried after the built-in remote kinds and before
// local files. Not safe against concurrent opens; call it first.
void RegisterFileKindForTest(const FileKind* kind);

// ---- defaults a kind may name in its storage table ----

// Opens the object for reading through the kind (no handle cache, no
// redirection: the path is the redirected one) and releases it again. The
// object's size is the record's; attributes are 128, or 16 for an object of
// size 0 (a folder marker).
bool ProbeByOpening(const FileKind& kind, const char* path, FileProbe* out);
// Lists the folder through the kind's listing table: true when it holds an
// entry (a file or a sub-folder), or else its own marker object.
bool FolderHasEntryByListing(const FileKind& kind, const char* path);
// For kinds whose objects the library never deletes: 0xFFFFFFFF, nothing
// removed.
int32_t RemoveRefused(const char* path);

// ---- the callers' side: each applies the null-slot default ----

bool StorageProbe(const FileKind& kind, const char* path, FileProbe* out);
bool StorageFolderHasEntry(const FileKind& kind, const char* path);
int32_t StorageRemove(const FileKind& kind, const char* path);
// True when two paths of the kind (range parameters removed, redirected)
// name the same object: the same text, or the same identity.
bool StorageSameObject(const FileKind& kind, const char* a, const char* b);

}  // namespace qv_file
