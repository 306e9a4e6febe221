// A close that tells the storage's own outcome: a deferred write error at
// close, a cloud object committed only at close. qvOSCloseFile answers
// what this call answers; the library's own writers call it directly.
#pragma once

#include <cstdint>

namespace qv_file {

// Closes the handle. 1 when the storage closed
// cleanly or the record went back idle to the handle cache; 0 for the
// handles 0 and -1 and when the release failed.
int32_t CloseFileChecked(int64_t handle);

}  // namespace qv_file
