// Weak defaults of the remote hooks: until the back ends are linked in, every
// remote object is missing.
#include "file/remote_hooks.h"

namespace qv_file {

__attribute__((weak)) bool RemoteOpenProbe(const char* /*path*/, uint32_t /*flags*/, uint64_t* /*size*/) {
  return false;
}

__attribute__((weak)) bool S3FolderHasEntry(const char* /*path*/) { return false; }

__attribute__((weak)) int32_t S3DeleteObject(const char* /*path*/) { return 0; }

__attribute__((weak)) void EvictCachedByName(const char* /*name*/) {}

}  // namespace qv_file
