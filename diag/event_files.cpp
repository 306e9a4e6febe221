// The event log's file operations on local files (see event_files.h).
#include "diag/event_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/path_standins.h"
#include "qvutil/file.h"

namespace eventfiles {

namespace {

// The reason for a failure is dropped, since the callers only need to know whether the path could
// be mapped.
bool Native(const std::string& path, std::string* native) {
  uint32_t error = 0;
  return qv_standin::NativePath(path.c_str(), native, &error);
}

}  // namespace

// There is no O_TRUNC, so old contents stay, and the position starts at 0. To append, seek to Size
// first.
int64_t OpenAlways(const char* path) {
  std::string native;
  if (path == nullptr || !Native(path, &native)) return -1;
  const int fd = open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd < 0 ? -1 : fd;
}

int64_t Size(int64_t handle) {
  struct stat st;
  return fstat(static_cast<int>(handle), &st) == 0 ? st.st_size : -1;
}

bool SeekTo(int64_t handle, int64_t offset) { return lseek(static_cast<int>(handle), offset, SEEK_SET) == offset; }

// A write may take only part of the data: of 10 bytes 4 may go first, then the remaining 6. On
// false some bytes may already be in the file.
bool Write(int64_t handle, const void* data, uint32_t size) {
  if (handle < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(static_cast<int>(handle), p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero progress counts as failure, as the loop would otherwise never end.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<uint32_t>(n);
  }
  return true;
}

// Ignores -1, so the result of a failed OpenAlways can be passed.
void Close(int64_t handle) {
  if (handle >= 0) close(static_cast<int>(handle));
}

void ListNames(const std::string& pattern, std::vector<std::string>* names) {
  FindFileData data;
  const int64_t h = qvOSFindFirstFile(pattern.c_str(), &data);
  if (h == -1) return;
  // The first find has already filled data, so its name is taken before asking for the next.
  do {
    names->emplace_back(data.cFileName);
  } while (qvOSFindNextFile(h, &data) != 0);
  qvOSFindClose(h);
}

// A missing file also gives false.
bool DeleteIfExists(const std::string& path) {
  std::string native;
  return Native(path, &native) && unlink(native.c_str()) == 0;
}

bool MakeFolders(const std::string& folder) {
  std::string native;
  return Native(folder, &native) && qv_standin::MakeDirs(native);
}

std::string WebServerDir() { return qv_standin::WebServerDir(); }

}  // namespace eventfiles
