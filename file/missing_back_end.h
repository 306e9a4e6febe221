// Rows of the kind table for storage whose back end is not built yet.
//
// Such a kind recognises its paths already, so that they never reach the
// local file system or another kind. Its open reports the missing back end
// and fails; probes and folder tests answer as for a missing object, its
// listing finds nothing, and its remove answers as the kind's own rule says.
// The back end replaces the row with its own kind when it arrives.
#pragma once

#include <cstdint>

#include "file/file_kind.h"

namespace qv_file {

// What differs between such kinds.
struct MissingBackEndSpec {
  uint32_t code;
  const char* name;  // "no <name> back end in this build"
  uint32_t traits;
  bool (*recognise)(const char* path);
  int32_t (*remove)(const char* path);  // null: nothing removed, 0
  bool can_seek;
  bool lists;  // the kind will list folders: find-first finds nothing (last error 2)
};

extern const FileHandleOps kMissingSeekableOps;
extern const FileHandleOps kMissingStreamOps;
extern const FileListOps kMissingListOps;
FileRecord* MissingBackEndOpen(const FileOpenArgs& args);

// One kind with its storage table, built in place (the kind points at its
// own table, so it is never copied).
struct MissingBackEnd {
  FileStorageOps storage;
  FileKind kind;

  constexpr explicit MissingBackEnd(const MissingBackEndSpec& spec)
      : storage{.recognise = spec.recognise,
                .open = MissingBackEndOpen,
                .probe = nullptr,
                .folder_has_entry = nullptr,
                .remove = spec.remove},
        kind{.code = spec.code,
             .name = spec.name,
             .traits = spec.traits,
             .storage = &storage,
             .handle = spec.can_seek ? &kMissingSeekableOps : &kMissingStreamOps,
             .list = spec.lists ? &kMissingListOps : nullptr,
             .state_size = 0} {}
  MissingBackEnd(const MissingBackEnd&) = delete;
  MissingBackEnd& operator=(const MissingBackEnd&) = delete;
};

}  // namespace qv_file
