// POSIX bodies of the store's own document I/O (see store_fs.h).
#include "config/store_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file/native_path.h"
#include "platform/last_error.h"
#include "platform/win_types.h"

namespace cfgfs {

namespace {

// Every false return has to leave a last error behind, since ReadWholeFile hands that code on as
// its result and a 0 there would read as success.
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

}  // namespace

bool RenameFile(const std::string& from, const std::string& to) {
  std::string nf, nt;
  if (!Native(from, &nf) || !Native(to, &nt)) return false;
  // rename replaces an existing target in one step, so a reader sees either the old file or the
  // new one.
  if (::rename(nf.c_str(), nt.c_str()) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool StagedFile::Stage(const std::string& path, const std::string& data) {
  std::string n;
  if (!Native(path, &n)) return false;
  // Saves killed before their rename left their temporary files behind.
  plat::RemoveStaleSiblingTemps(n);
  if (tmp_.Create(n) && tmp_.WriteAll(data)) return true;
  // EIO stands in when the failed step left errno at 0, so the last error is not set from a zero
  // code.
  plat::SetLastErrorFromErrno(errno != 0 ? errno : EIO);
  return false;
}

bool StagedFile::Commit() {
  if (tmp_.Commit()) return true;
  plat::SetLastErrorFromErrno(errno != 0 ? errno : EIO);
  return false;
}

bool WriteFileAtomically(const std::string& path, const std::string& data) {
  StagedFile file;
  return file.Stage(path, data) && file.Commit();
}

uint32_t ReadWholeFile(const std::string& path, size_t limit, std::string* data) {
  std::string n;
  if (!Native(path, &n)) return plat::GetLastError();
  const int fd = ::open(n.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : plat::ErrnoToWindows(errno);
  struct stat st {};
  // Opening a directory read-only succeeds on POSIX, so anything but a regular file is turned away
  // here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // Earlier failures leave *data as it was; later ones may leave part of the file in it.
  data->clear();
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      // errno is taken before close, which may overwrite it.
      const uint32_t code = plat::ErrnoToWindows(errno);
      ::close(fd);
      return code;
    }
    // Checked before the append, so *data never exceeds limit; a file of exactly limit bytes is
    // accepted.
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
