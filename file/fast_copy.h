// What the fast copy needs from the Glacier back end, which registers it
// when it is linked in (the file layer never includes the cloud folder).
#pragma once

#include <cstdint>

namespace qv_file {

struct GlacierRestoreOps {
  // Nonzero when the open handle is an object of an archive storage class.
  int32_t (*is_glacier_handle)(int64_t handle);
  // Makes bytes first..last (both included) readable; nonzero on success.
  int32_t (*restore_range)(int64_t handle, uint64_t first, uint64_t last);
};

// The ops must outlive every copy; null unregisters them.
void RegisterGlacierRestore(const GlacierRestoreOps* ops);

// Makes a byte range of an open file readable before it is copied (length
// 0: the whole file). Nonzero when it may be read; a file that is not an
// archived object always may.
int32_t CopyRestoreGlacierSource(int64_t handle, uint64_t offset, uint64_t length);

}  // namespace qv_file
