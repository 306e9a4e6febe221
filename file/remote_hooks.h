// The points where the file-system queries meet the remote back ends.
//
// Each has a weak default here that answers as for a missing object; the open
// dispatch and the cloud back ends define the real ones.
#pragma once

#include <cstdint>

namespace qv_file {

// Opens a remote path for reading and closes it again (S3 with the no-wait
// flag, transfer-library paths without flags). True when it opened; size
// receives the object's size when not null.
bool RemoteOpenProbe(const char* path, uint32_t flags, uint64_t* size);

// Lists an S3 folder path: true when an entry's name occurs within the path.
bool S3FolderHasEntry(const char* path);

// Deletes an S3 object; nonzero on success.
int32_t S3DeleteObject(const char* path);

// Releases idle cached read records of that name.
void EvictCachedByName(const char* name);

}  // namespace qv_file
