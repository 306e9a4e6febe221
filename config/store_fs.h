// The store's own file I/O on its documents: a whole read, an atomic write
// and the runtime library's rename. Every other file-system service the store
// needs comes from the file layer (include/qvutil/file.h).
//
// Paths are in the library's form (either separator); each function converts
// them with the file layer's native-path converter before they reach the
// kernel.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sibling_temp.h"

namespace cfgfs {

// The runtime library's rename (replaces an existing target). Sets the last
// error on failure.
bool RenameFile(const std::string& from, const std::string& to);

// A file's new contents, written to a temporary file beside it (mode 0600)
// before anything else changes, then flushed to disk and renamed over it by
// Commit. Temporary files of the same path that earlier writes killed mid-way
// left behind are removed first. Dropped without Commit, the temporary file
// is removed and the file stays as it was.
class StagedFile {
 public:
  // False (last error set) when the temporary file cannot be written.
  bool Stage(const std::string& path, const std::string& data);
  // False (last error set) when the flush or the rename fails.
  bool Commit();

 private:
  plat::SiblingTemp tmp_;
};

// Writes data into a temporary file beside path (mode 0600), flushes it to
// disk and renames it over path; temporary files of path that earlier writes
// killed mid-way left behind are removed first. False (temporary file
// removed, last error set) when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& data);

// Reads a whole file. 0 read, 2 missing, another Windows code otherwise.
uint32_t ReadWholeFile(const std::string& path, size_t limit, std::string* data);

}  // namespace cfgfs
