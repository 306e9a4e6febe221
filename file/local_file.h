// Test seam of the local file kind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qv_file {

// Stands in for the read system call of local files (offset -1: read at
// the file position). Null restores the system's.
using LocalReadFn = ssize_t (*)(int fd, void* buffer, size_t count, int64_t offset);
void SetLocalReadHookForTest(LocalReadFn fn);

}  // namespace qv_file
