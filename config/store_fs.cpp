// POSIX bodies of the store's file-system services (see store_fs.h).
#include "config/store_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace cfgfs {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

bool Native(const std::string& path, std::string* out) {
  if (path.empty()) {
    plat::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return NativePath(path, out);
}

// Splits a library-form path into the part before the extension and the
// extension without its dot (the dot must be in the last component).
void SplitExtension(const std::string& path, std::string* base, std::string* ext) {
  const size_t sep = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) {
    *base = path;
    ext->clear();
    return;
  }
  *base = path.substr(0, dot);
  *ext = path.substr(dot + 1);
}

std::string BackupName(const std::string& path, uint32_t n) {
  std::string base, ext;
  SplitExtension(path, &base, &ext);
  if (ext == "edl" || ext == "log") {
    // Those backups live in the temporary folder, under the file's name.
    const size_t sep = base.find_last_of("\\/");
    base = WithSlash(EnvOr("TMPDIR", "/tmp")) + (sep == std::string::npos ? base : base.substr(sep + 1));
  }
  char number[8];
  std::snprintf(number, sizeof number, "%03u", n > 999 ? 999u : n);
  return base + "." + number + "." + ext;
}

bool MakeDirs(const std::string& native) {
  std::string partial;
  size_t pos = 0;
  while (pos <= native.size()) {
    size_t next = native.find('/', pos);
    if (next == std::string::npos) next = native.size();
    partial = native.substr(0, next);
    if (!partial.empty()) {
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        plat::SetLastErrorFromErrno(errno);
        return false;
      }
    }
    pos = next + 1;
  }
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

bool NativePath(const std::string& path, std::string* native) {
  std::string p = path;
  if (p.rfind("\\\\?\\UNC\\", 0) == 0 ||
      (p.size() >= 2 && (p.compare(0, 2, "\\\\") == 0) && p.rfind("\\\\?\\", 0) != 0)) {
    plat::SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  if (p.rfind("\\\\?\\", 0) == 0) p.erase(0, 4);
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    plat::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  for (char& c : p)
    if (c == '\\') c = '/';
  *native = std::move(p);
  return true;
}

bool FileExists(const std::string& path) {
  std::string n;
  struct stat st {};
  return Native(path, &n) && ::stat(n.c_str(), &st) == 0;
}

bool FileIsReadOnly(const std::string& path) {
  std::string n;
  struct stat st {};
  if (!Native(path, &n) || ::stat(n.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0;
}

int32_t SetFileReadOnly(const std::string& path, bool read_only) {
  std::string n;
  struct stat st {};
  if (!Native(path, &n)) return -1;
  if (::stat(n.c_str(), &st) != 0) return 0;
  const bool is_ro = S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0;
  if (is_ro == read_only) return 0;
  mode_t mode = st.st_mode & 07777;
  mode = read_only ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(n.c_str(), mode) == 0 ? 1 : 0;
}

bool CopyFile(const std::string& from, const std::string& to, bool fail_if_exists) {
  std::string nf, nt;
  if (!Native(from, &nf) || !Native(to, &nt)) return false;
  struct stat st {};
  if (::stat(nf.c_str(), &st) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  if (fail_if_exists && ::access(nt.c_str(), F_OK) == 0) {
    plat::SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  const int in = ::open(nf.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  std::string tmp = nt + ".cpyXXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int out = ::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    plat::SetLastErrorFromErrno(errno);
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < r;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  const int err = errno;
  // Backups and restored copies are not flushed: a crash leaves either the
  // old name or the whole copy, and only the saved document itself is synced.
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
  ::close(in);
  ok = (::close(out) == 0) && ok;
  if (ok && fail_if_exists) {
    // link() refuses an existing target, as the copy must.
    ok = ::link(name.data(), nt.c_str()) == 0;
    ::unlink(name.data());
  } else if (ok) {
    ok = ::rename(name.data(), nt.c_str()) == 0;
  }
  if (!ok) {
    plat::SetLastErrorFromErrno(errno != 0 ? errno : err);
    ::unlink(name.data());
    return false;
  }
  return true;
}

bool DeleteFile(const std::string& path) {
  std::string n;
  if (!Native(path, &n)) return false;
  if (::unlink(n.c_str()) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  std::string nf, nt;
  if (!Native(from, &nf) || !Native(to, &nt)) return false;
  if (::rename(nf.c_str(), nt.c_str()) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

int32_t MakeFileBackups(const std::string& path, uint32_t count) {
  if (path.empty()) return -1;
  if (count > 999) count = 999;
  if (count == 0) count = 1;
  if (!FileExists(path)) return 0;
  const std::string last = BackupName(path, count - 1);
  if (FileExists(last)) DeleteFile(last);
  for (uint32_t k = count - 1; k >= 1; k--) {
    const std::string older = BackupName(path, k - 1);
    if (!FileExists(older)) continue;
    if (!RenameFile(older, BackupName(path, k)) && !CopyFile(older, BackupName(path, k), false)) continue;
  }
  CopyFile(path, BackupName(path, 0), false);
  return 0;
}

int32_t GetFileBackups(const std::string& path, uint32_t n, std::string* backup) {
  if (path.empty()) return -1;
  const std::string name = BackupName(path, n);
  if (!FileExists(name)) return -1;
  *backup = name;
  return 0;
}

bool GetConfigDir(std::string* folder) {
  const std::string home = EnvOr("HOME", "/");
  const std::string base = WithSlash(EnvOr("XDG_CONFIG_HOME", WithSlash(home) + ".config"));
  const std::string dir = base + "Kelvane/";
  if (!MakeDirs(dir.substr(0, dir.size() - 1))) return false;
  *folder = dir;
  return true;
}

std::string GetHomeDir() { return WithSlash(EnvOr("HOME", "/")); }

std::string GetAppDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  const size_t sep = exe.rfind('/');
  return sep == std::string::npos ? std::string() : exe.substr(0, sep + 1);
}

bool MakeDirStructure(const std::string& path) {
  std::string n;
  if (!Native(path, &n)) return false;
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return MakeDirs(n);
}

std::string MapKnownFolder(const std::string& path) {
  // Windows folders that the default set names, and where they live here.
  struct Row {
    const char* windows;
    const char* here;  // under the data folder
  };
  static const Row kRows[] = {
      {"C:\\UwAmp\\www", "www"},
      {"C:\\Share\\inetpub", "inetpub"},
      {"C:\\Share", "share"},
  };
  const std::string data = WithSlash(EnvOr("XDG_DATA_HOME", GetHomeDir() + ".local/share")) + "Kelvane/";
  for (const Row& row : kRows) {
    const size_t len = std::strlen(row.windows);
    if (path.size() < len || strncasecmp(path.c_str(), row.windows, len) != 0) continue;
    if (path.size() > len && path[len] != '\\' && path[len] != '/') continue;
    std::string rest = path.substr(len);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return data + row.here + rest;
  }
  return path;
}

std::string FileBaseName(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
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
