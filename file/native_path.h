// The one converter from a library path to the form the kernel takes.
//
// Backslashes become slashes and the long-path prefixes "\\?\" and
// "\\?\UNC\" are stripped. A drive-letter path has no meaning here and fails
// with last error 3; a network share (two leading separators) fails with 53;
// an address with a scheme ("s3://...") fails with 123. UTF-8 passes through
// untouched.
//
// Path length, one rule for every call of the file layer that names a file
// or folder: a path of 4096 bytes or more (after redirection) or one holding
// a name of more than 255 bytes fails with last error 206
// (ERROR_FILENAME_EXCED_RANGE), before the system is asked, and the call
// answers its usual failure. The kernel's own ENAMETOOLONG maps to the same
// code, so no length gives another one. The path builders (qvOSSplitPath,
// qvOSMakePath and their kin) are text functions and keep 34 for a part that
// does not fit their buffers.
#pragma once

#include <cstddef>

#include "file/path_forms.h"

namespace qv_file {

bool ToNativePath(const char* path, char* out, size_t out_size);

// A converted path on the stack.
class NativePath {
 public:
  explicit NativePath(const char* path) : ok_(ToNativePath(path, buf_, sizeof buf_)) {}
  NativePath(const NativePath&) = delete;
  NativePath& operator=(const NativePath&) = delete;
  bool ok() const { return ok_; }
  const char* c_str() const { return buf_; }

 private:
  char buf_[kPathSize];
  bool ok_;
};

// Sets the last error for a failed system call on path: ENOENT gives 3 when
// the containing folder is missing as well, 2 otherwise.
void SetLastErrorForPath(int err, const char* native_path);

}  // namespace qv_file
