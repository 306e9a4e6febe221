// The one converter from a library path to the kernel's form.
#include "file/native_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/last_error.h"

namespace qv_file {

namespace {
// Turns a library path into the slash-separated form the kernel takes, and a failed system call's
// errno into a last error. ToNativePath strips a long-path prefix, refuses forms with no local
// meaning, then copies while checking lengths. A refusal leaves an empty string in the buffer, so
// callers test the result first. SetLastErrorForPath expects the converted path, because it looks
// for '/' only.
bool IsSep(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool ToNativePath(const char* path, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return false;
  out[0] = '\0';
  if (path == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool unc = false;
  // The longer prefix must be tested first: it also begins with the shorter one, which would leave
  // "UNC\server" looking like a relative name.
  if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
    path += 8;
    unc = true;
  } else if (std::strncmp(path, "\\\\?\\", 4) == 0) {
    path += 4;
  }
  if (unc || (IsSep(path[0]) && IsSep(path[1]))) {
    plat::SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  if (IsLetter(path[0]) && path[1] == ':') {
    plat::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // An address ("s3://b/k") would otherwise name a local folder "s3:".
  size_t scheme = 0;
  while (IsLetter(path[scheme]) || (scheme > 0 && path[scheme] >= '0' && path[scheme] <= '9')) ++scheme;
  if (scheme > 0 && std::strncmp(path + scheme, "://", 3) == 0) {
    plat::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  size_t len = std::strlen(path);
  if (len + 1 > out_size) {
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  size_t name = 0;  // bytes of the name being copied
  for (size_t i = 0; i < len; ++i) {
    const char c = path[i] == '\\' ? '/' : path[i];
    out[i] = c;
    // A separator restarts the count, so "ab/cde" reaches 2, then 0, then 3; only a single name
    // can exceed the limit.
    name = c == '/' ? 0 : name + 1;
    if (name > kMaxNameBytes) {
      out[0] = '\0';
      plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
  }
  out[len] = '\0';
  return true;
}

void SetLastErrorForPath(int err, const char* native_path) {
  if (err == ENOENT && native_path != nullptr) {
    // Windows tells a missing file (2) from a missing folder on the way (3).
    const char* slash = std::strrchr(native_path, '/');
    // For "/x" the parent is the root, which exists, so the folder check is skipped.
    if (slash != nullptr && slash != native_path) {
      char parent[kPathSize];
      size_t n = static_cast<size_t>(slash - native_path);
      if (n < sizeof parent) {
        std::memcpy(parent, native_path, n);
        parent[n] = '\0';
        struct stat st;
        if (stat(parent, &st) != 0 || !S_ISDIR(st.st_mode)) {
          plat::SetLastError(ERROR_PATH_NOT_FOUND);
          return;
        }
      }
    }
  }
  plat::SetLastErrorFromErrno(err);
}

}  // namespace qv_file
