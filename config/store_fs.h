// The store's own file I/O on its documents: a whole read, an atomic write
// and the runtime library's rename. Every other file-system service the store
// needs comes from the file layer (include/qvutil/file.h).
//
// Paths are in the library's form (either separator); each function converts
// them with the file layer's native-path converter before they reach the
// kernel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace cfgfs {

// The runtime library's rename (replaces an existing target). Sets the last
// error on failure.
bool RenameFile(const std::string& from, const std::string& to);

// Writes a file through write(FILE*) into a temporary file beside path (mode
// 0600), flushes it to disk and renames it over path. False (temporary file
// removed, last error set) when any step fails or write answers false.
bool WriteFileAtomically(const std::string& path, const std::function<bool(FILE*)>& write);

// Reads a whole file. 0 read, 2 missing, another Windows code otherwise.
uint32_t ReadWholeFile(const std::string& path, size_t limit, std::string* data);

}  // namespace cfgfs
