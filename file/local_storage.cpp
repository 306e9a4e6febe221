// The local kind's storage operations: probe, remove and the folder listing,
// all through the native-path converter.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag/errout.h"
#include "diag/redact.h"
#include "file/file_record.h"
#include "file/local_file.h"
#include "file/native_path.h"
#include "platform/file_attributes.h"
#include "platform/find_files.h"
#include "platform/last_error.h"
#include "qvutil/diag.h"

namespace qv_file {

namespace {

// Turns each path given to the local kind into a native one before a system call sees it. Failures
// come back as a null, zero or false result, with the reason left in the last error. A probe is an
// attribute lookup, and a listing hands the system search's own handle to the shared next and
// close calls.
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

void* LocalListFirst(const char* path, FindFileData* data) {
  if (std::strlen(path) > 0x3FFFFFFE) {
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  const NativePath native(path);
  // Read straight after the conversion, so a failed conversion supplies the code; a failed search
  // replaces it below.
  uint32_t code = plat::GetLastError();
  void* search = nullptr;
  if (native.ok()) {
    search = plat::FindFirstFile(native.c_str(), data);
    if (search == nullptr) code = plat::GetLastError();
  }
  if (search == nullptr) {
    // A folder or pattern with no match is an ordinary outcome and goes unlogged.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      ErrOut("Unable to start find file <%s>, error %s 0x%X", qv_diag::RedactUrlForLog(path).c_str(),
             qvOSGetErrorMessage(code), code);
    // Set again because the report above may have changed it.
    plat::SetLastError(code);
  }
  return search;
}

}  // namespace

uint32_t LocalAttributes(const char* path) {
  NativePath native(path);
  if (!native.ok()) return kInvalidAttributes;
  struct stat st;
  // stat follows symbolic links, so the mode is the target's while the name below is the link's.
  if (stat(native.c_str(), &st) != 0) {
    SetLastErrorForPath(errno, native.c_str());
    return kInvalidAttributes;
  }
  // The base name, trailing separators aside.
  const char* p = native.c_str();
  // "/srv/clips/" gives end 10 and start 5, hence "clips"; "/" gives an empty name.
  size_t end = std::strlen(p);
  while (end > 1 && p[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && p[start - 1] != '/') --start;
  return plat::ModeAttributes(st.st_mode, p + start, end - start);
}

bool LocalProbe(const FileKind& /*kind*/, const char* path, FileProbe* out) {
  const uint32_t attributes = LocalAttributes(path);
  if (attributes == kInvalidAttributes) return false;
  out->attributes = attributes;
  return true;
}

int32_t LocalRemove(const char* path) {
  NativePath native(path);
  if (!native.ok()) return 0;
  if (unlink(native.c_str()) != 0) {
    SetLastErrorForPath(errno, native.c_str());
    return 0;
  }
  return 1;
}

// The system search is the listing state itself. Local names are joined
// with '/', the separator the kernel takes.
constexpr FileListOps kLocalListOps{
    .first = LocalListFirst, .next = plat::FindNextFile, .close = plat::FindClose, .separator = '/'};

}  // namespace qv_file
