// The file operations of the event log, behind one seam. Each function
// names the file-layer call it stands for; diag/event_files.cpp binds them
// to local files until the file layer's open, write and close are in this
// tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace eventfiles {

// qvOSCreateFile(path, 0xC0000000 read-write, 1 share read, null, 4 open
// always, 0, 0): created when missing, contents kept. A handle, or -1.
int64_t OpenAlways(const char* path);
// qvOSGetFileSize(handle); -1 on failure.
int64_t Size(int64_t handle);
// qvOSSeek(handle, offset, FILE_BEGIN).
bool SeekTo(int64_t handle, int64_t offset);
// qvOSWriteFile(handle, data, size, &written): true when all was written.
bool Write(int64_t handle, const void* data, uint32_t size);
// qvOSCloseFile(handle).
void Close(int64_t handle);
// qvOSFindFirstFile / qvOSFindNextFile / qvOSFindClose over `pattern`:
// appends the names in the order of the enumeration.
void ListNames(const std::string& pattern, std::vector<std::string>* names);
// qvOSFileExists(path) && qvOSDeleteFile(path).
bool DeleteIfExists(const std::string& path);
// MakeDirStructure(folder): the folder and its missing parents.
bool MakeFolders(const std::string& folder);
// qvOSGetHTTPDDir(buffer): the web-server folder, ending with a separator.
std::string WebServerDir();

}  // namespace eventfiles
