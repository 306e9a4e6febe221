// The file-system services the configuration store uses.
//
// Each function stands for one export of the file layer (named in its
// comment) and behaves as that export does for local paths; the store calls
// nothing else of the file system, so switching to the file layer is a change
// of these bodies only. Paths are in the library's form (either separator);
// each function converts them with NativePath before they reach the kernel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace cfgfs {

// The native-path converter: "\" becomes "/", the "\\?\" prefix is dropped.
// A drive-letter path has no meaning here: false with last error 3 (a UNC
// path: 53).
bool NativePath(const std::string& path, std::string* native);

// qvOSFileExists: a file or folder exists at the path.
bool FileExists(const std::string& path);

// qvOSFileIsReadOnly: a folder, or a file without the owner's write bit.
bool FileIsReadOnly(const std::string& path);

// qvOSSetFileReadOnly: sets (removes every write bit) or clears (adds the
// owner's write bit) the read-only state. 1 changed, 0 nothing to change, -1
// for an empty path.
int32_t SetFileReadOnly(const std::string& path, bool read_only);

// qvOSCopyFile: copies contents and mode; with fail_if_exists an existing
// target is refused. The target is written under a temporary name and
// renamed, so it is never seen half-written. Sets the last error on failure.
bool CopyFile(const std::string& from, const std::string& to, bool fail_if_exists);

// qvOSDeleteFile: true when the file was deleted.
bool DeleteFile(const std::string& path);

// The runtime library's rename (replaces an existing target).
bool RenameFile(const std::string& from, const std::string& to);

// MakeFileBackups: rotates the numbered backups "%s.%03d.%s" (000 newest) of
// path, keeping count of them (at most 999; 0 counts as 1). 0, or -1 for an
// empty path.
int32_t MakeFileBackups(const std::string& path, uint32_t count);

// GetFileBackups: the name of backup n (capped at 999) of path in *backup. 0
// when that backup exists, -1 when it does not or path is empty.
int32_t GetFileBackups(const std::string& path, uint32_t n, std::string* backup);

// qvOSGetConfigDir: the configuration folder ("${XDG_CONFIG_HOME:-$HOME/.config}/Kelvane/"),
// made (mode 0700, with its parents) when missing. False when it cannot be had.
bool GetConfigDir(std::string* folder);

// qvOSGetHomeDir ("$HOME/") and qvOSGetAppDir (the executable's folder), both
// ending in "/".
std::string GetHomeDir();
std::string GetAppDir();

// MakeDirStructure: makes a folder with its missing parents (mode 0700).
bool MakeDirStructure(const std::string& path);

// The known-folder table: the Windows folder names of the default set mapped
// to their folders here; any other path is returned as it is.
std::string MapKnownFolder(const std::string& path);

// qvOSSplitPath's name part: the file name without folder and extension.
std::string FileBaseName(const std::string& path);

// Writes a file through write(FILE*) into a temporary file beside path (mode
// 0600), flushes it to disk and renames it over path. False (temporary file
// removed, last error set) when any step fails or write answers false.
bool WriteFileAtomically(const std::string& path, const std::function<bool(FILE*)>& write);

// Reads a whole file. 0 read, 2 missing, another Windows code otherwise.
uint32_t ReadWholeFile(const std::string& path, size_t limit, std::string* data);

}  // namespace cfgfs
