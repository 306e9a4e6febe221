// The local kind's storage operations and its test seam.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "file/file_kind.h"

namespace qv_file {

// The system's attribute word of a local path; 0xFFFFFFFF (last error set)
// when it cannot be had.
uint32_t LocalAttributes(const char* path);
bool LocalProbe(const FileKind& kind, const char* path, FileProbe* out);
int32_t LocalRemove(const char* path);
extern const FileListOps kLocalListOps;

// Stands in for the read system call of local files (offset -1: read at
// the file position). Null restores the system's.
using LocalReadFn = ssize_t (*)(int fd, void* buffer, size_t count, int64_t offset);
void SetLocalReadHookForTest(LocalReadFn fn);

}  // namespace qv_file
