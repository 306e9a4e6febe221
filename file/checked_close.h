// A close that tells the storage's own outcome.
//
// qvOSCloseFile answers 1 for every real handle, even when the release
// failed (its report is the only trace). Writers that must know whether
// their output reached the storage (a deferred write error at close, a
// cloud object committed only at close) use this call instead.
#pragma once

#include <cstdint>

namespace qv_file {

// Closes the handle as qvOSCloseFile does. 1 when the storage closed
// cleanly or the record went back idle to the handle cache; 0 for the
// handles 0 and -1 and when the release failed.
int32_t CloseFileChecked(int64_t handle);

}  // namespace qv_file
