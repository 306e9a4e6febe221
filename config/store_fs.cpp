// POSIX bodies of the store's own document I/O (see store_fs.h).
#include "config/store_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "file/native_path.h"
#include "platform/last_error.h"
#include "platform/win_types.h"

namespace cfgfs {

namespace {

bool Native(const std::string& path, std::string* out) {
  if (path.empty()) {
    plat::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  qv_file::NativePath native(path.c_str());
  if (!native.ok()) return false;
  *out = native.c_str();
  return true;
}

bool SyncFolderOf(const std::string& native) {
  const size_t sep = native.rfind('/');
  const std::string folder = sep == std::string::npos ? "." : (sep == 0 ? "/" : native.substr(0, sep));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  ::close(fd);
  return true;
}

}  // namespace

bool RenameFile(const std::string& from, const std::string& to) {
  std::string nf, nt;
  if (!Native(from, &nf) || !Native(to, &nt)) return false;
  if (::rename(nf.c_str(), nt.c_str()) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(FILE*)>& write) {
  std::string n;
  if (!Native(path, &n)) return false;
  std::string tmp = n + ".tmpXXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    plat::SetLastErrorFromErrno(errno);
    ::close(fd);
    ::unlink(name.data());
    return false;
  }
  bool ok = write(f) && std::fflush(f) == 0 && ::fsync(fd) == 0;
  int err = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (ok && ::rename(name.data(), n.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(name.data());
    plat::SetLastErrorFromErrno(err != 0 ? err : EIO);
    return false;
  }
  SyncFolderOf(n);
  return true;
}

uint32_t ReadWholeFile(const std::string& path, size_t limit, std::string* data) {
  std::string n;
  if (!Native(path, &n)) return plat::GetLastError();
  const int fd = ::open(n.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : plat::ErrnoToWindows(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  data->clear();
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      const uint32_t code = plat::ErrnoToWindows(errno);
      ::close(fd);
      return code;
    }
    if (data->size() + static_cast<size_t>(r) > limit) {
      ::close(fd);
      return ERROR_INVALID_DATA;
    }
    data->append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return 0;
}

}  // namespace cfgfs
