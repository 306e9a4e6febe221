// File-system queries and changes by path.
//
// Paths are redirected first (unless noted). Existence, attributes and
// deletion ask the path's kind (file/file_kind.h); the other calls answer
// remote paths by their form, and local paths go to the system through the
// native-path converter.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "diag/errout.h"
#include "file/copy.h"
#include "file/file_kind.h"
#include "file/handle_cache.h"
#include "file/local_file.h"
#include "file/native_path.h"
#include "file/path_forms.h"
#include "platform/file_attributes.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "qvutil/file.h"

namespace {

using qv_file::kPathSize;

using plat::kAttrDirectory;
using plat::kAttrHidden;
using plat::kAttrNormal;
using plat::kAttrReadOnly;
constexpr uint32_t kAttrSystem = 0x4;
// The answer for a path whose attributes cannot be had. It has every bit set, so it must be ruled
// out before a single bit is tested.
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
// 1995-07-01 04:00:00 UTC, the time every remote path answers.
constexpr uint64_t kRemoteFileTime = 124490448000000000ull;

// The redirected form of a path; empty when the input is empty or too long
// to hold (last error 206, which the callers keep).
struct Redirected {
  // The answer of PathRedirect is not kept: a result that does not fit leaves buf empty, and
  // empty() is how callers notice. They test for a null path before they construct this.
  explicit Redirected(const char* path) { qv_file::PathRedirect(path, buf, sizeof buf); }
  char buf[kPathSize];
  const char* c_str() const { return buf; }
  bool empty() const { return buf[0] == '\0'; }
};

bool EndsWithSep(const char* path) {
  size_t n = std::strlen(path);
  return n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\');
}

using qv_file::IsRemotePath;
using qv_file::LocalAttributes;

enum class TimeKind { kAccessed, kCreated, kModified };

// Common body of the three time queries; 0 means failure. Remote paths get their fixed time before
// any system call. The flags given to statx are 0, so a symbolic link answers with its target's
// times.
uint64_t FileTime(const char* path, TimeKind kind) {
  if (path == nullptr) return 0;
  Redirected r(path);
  if (IsRemotePath(r.c_str())) return kRemoteFileTime;
  if (r.empty()) return 0;
  qv_file::NativePath native(r.c_str());
  if (!native.ok()) return 0;
  struct statx stx;
  if (statx(AT_FDCWD, native.c_str(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &stx) != 0) {
    qv_file::SetLastErrorForPath(errno, native.c_str());
    return 0;
  }
  // The last write is the default; the other kinds replace it, the birth time only if the mask
  // says it was filled in.
  const struct statx_timestamp* t = &stx.stx_mtime;
  if (kind == TimeKind::kAccessed) t = &stx.stx_atime;
  // Not every file system records a birth time; the last write stands in.
  if (kind == TimeKind::kCreated && (stx.stx_mask & STATX_BTIME) != 0) t = &stx.stx_btime;
  return plat::UnixToFileTime(t->tv_sec, t->tv_nsec);
}

// Without the test for the invalid value a missing file would have every attribute, since
// 0xFFFFFFFF & bit is never 0.
bool AttributeBit(const char* path, uint32_t bit) {
  if (path == nullptr || path[0] == '\0') return false;
  uint32_t attrs = qvOSGetFileAttributes(path);
  return attrs != kInvalidAttributes && attrs != 0 && (attrs & bit) != 0;
}

// Removes what the directory fd holds, never following a symbolic link: a
// link is removed as a name, whatever it points to.
bool RemoveTreeContents(int dir_fd) {
  // closedir closes the descriptor it was given, and dir_fd must stay usable for the calls below
  // and for the caller, who closes it. So the listing works on a duplicate.
  int list_fd = dup(dir_fd);
  if (list_fd < 0) return false;
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    close(list_fd);
    return false;
  }
  bool ok = true;
  while (ok) {
    // readdir answers null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        plat::SetLastErrorFromErrno(errno);
        ok = false;
      }
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    // Names are looked up relative to dir_fd, not by a full path, so renaming a parent folder
    // meanwhile cannot lead the removal elsewhere.
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      plat::SetLastErrorFromErrno(errno);
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // Should the entry be replaced by a link after the fstatat, O_NOFOLLOW makes this open fail
      // instead of leaving the tree.
      int child = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        plat::SetLastErrorFromErrno(errno);
        ok = false;
        break;
      }
      // A folder can be removed only when empty, so its contents go first. The first failure ends
      // the loops on all levels; what was removed until then stays removed.
      ok = RemoveTreeContents(child);
      close(child);
      if (ok && unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
        plat::SetLastErrorFromErrno(errno);
        ok = false;
      }
    } else if (unlinkat(dir_fd, name, 0) != 0) {
      plat::SetLastErrorFromErrno(errno);
      ok = false;
    }
  }
  closedir(dir);
  return ok;
}

// Windows quoting of one argument, so the line splits back into the same
// arguments.
void AppendQuoted(std::string& line, const char* arg) {
  // Only an empty argument or one with a blank, a tab or a quote needs quoting. Others go in
  // unchanged, backslashes included.
  bool quote = arg[0] == '\0' || std::strpbrk(arg, " \t\"") != nullptr;
  if (!quote) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (const char* p = arg; *p != '\0'; ++p) {
    // Backslashes are held back because their meaning depends on what follows. Before a quote each
    // is doubled and one more escapes the quote, so one backslash and a quote become three
    // backslashes and a quote. Before other characters they stay as they are.
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    if (*p == '"')
      line.append(backslashes * 2 + 1, '\\');
    else
      line.append(backslashes, '\\');
    backslashes = 0;
    line += *p;
  }
  // Backslashes at the end stand before the closing quote and must be doubled, or the last one
  // would escape it.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

// Answers 1 on success, 0 on failure and -1 for a null or empty path. The current folder belongs
// to the whole process, so relative paths in every thread change with it.
int32_t qvOSChangeDir(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  Redirected r(path);
  if (r.empty()) return 0;
  qv_file::NativePath native(r.c_str());
  if (!native.ok()) return 0;
  if (chdir(native.c_str()) != 0) {
    qv_file::SetLastErrorForPath(errno, native.c_str());
    return 0;
  }
  return 1;
}

int32_t qvOSDeleteFile(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return 0;
  }
  Redirected r(path);
  // The handle cache is cleared under the name as given and, if redirection changed it, under the
  // redirected name as well, before the file goes.
  bool differs = std::strcmp(path, r.c_str()) != 0;
  qv_file::FileCacheEvictByName(path);
  if (differs && !r.empty()) qv_file::FileCacheEvictByName(r.c_str());
  // A path too long to hold names nothing that could be deleted: a failure
  // (0, last error 206), never the nonzero answer of a success.
  if (r.empty()) return 0;
  return qv_file::StorageRemove(qv_file::KindForPath(r.c_str()), r.c_str());
}

// Asks whether storage has the path. Range parameters are removed first; if they do not parse, the
// path is tested as it stands, question mark included.
bool qvOSFileExists(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  char stripped[kPathSize];
  FileByteRange range;
  if (std::strchr(path, '?') != nullptr && qv_file::ParseRangeQuery(path, stripped, sizeof stripped, &range))
    path = stripped;
  Redirected r(path);
  if (r.empty()) return false;
  const qv_file::FileKind& kind = qv_file::KindForPath(r.c_str());
  const size_t n = std::strlen(r.c_str());
  // Where a kind knows folders only by their final separator, a folder exists when something lies
  // in it. The index n - 1 is valid because empty paths have returned already.
  if ((kind.traits & qv_file::kKindFolderBySeparator) != 0 && r.c_str()[n - 1] == '/')
    return qv_file::StorageFolderHasEntry(kind, r.c_str());
  return qv_file::StorageProbe(kind, r.c_str(), nullptr);
}

int32_t qvOSFileIsInArchive(void) { return 0; }

bool qvOSFileIsDir(const char* path) { return AttributeBit(path, kAttrDirectory); }

bool qvOSFileIsHidden(const char* path) { return AttributeBit(path, kAttrHidden); }

// Folders and system files count as read-only here, not just files without write access. Remote
// paths answer false. qvOSSetFileReadOnly builds on this answer.
bool qvOSFileIsReadOnly(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  Redirected r(path);
  if (IsRemotePath(r.c_str()) || r.empty()) return false;
  uint32_t attrs = LocalAttributes(r.c_str());
  return attrs != kInvalidAttributes && (attrs & (kAttrReadOnly | kAttrSystem | kAttrDirectory)) != 0;
}

bool qvOSFileIsSystem(const char* path) { return AttributeBit(path, kAttrSystem); }

int32_t qvOSFileNameIsInArchive(const char* /*path*/) { return 0; }

uint64_t qvOSFileTimeAccessed(const char* path) { return FileTime(path, TimeKind::kAccessed); }

uint64_t qvOSFileTimeCreated(const char* path) { return FileTime(path, TimeKind::kCreated); }

uint64_t qvOSFileTimeModified(const char* path) { return FileTime(path, TimeKind::kModified); }

// Sorts the file system that holds path into the Windows drive types. The path is not redirected;
// null or empty means the current folder. A path that cannot be converted or queried answers
// kNoRoot.
uint32_t qvOSGetDriveType(const char* path) {
  constexpr uint32_t kUnknown = 0, kNoRoot = 1, kFixed = 3, kRemote = 4, kOptical = 5, kRamDisk = 6;
  char cwd[kPathSize];
  if (path == nullptr || path[0] == '\0') {
    if (getcwd(cwd, sizeof cwd) == nullptr) return kUnknown;
    path = cwd;
  }
  qv_file::NativePath native(path);
  if (!native.ok()) return kNoRoot;
  struct statfs fs;
  if (statfs(native.c_str(), &fs) != 0) return kNoRoot;
  // statfs reports the file system's magic number. Types that are not listed, the usual disk
  // formats among them, count as fixed disks.
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      return kRamDisk;
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x01021997:  // 9P
    case 0x73757245:  // Coda
      return kRemote;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return kOptical;
    default:
      return kFixed;
  }
}

uint32_t qvOSGetFileAttributes(const char* path) {
  if (path == nullptr) return 0;
  Redirected r(path);
  const char* p = r.c_str();
  // The buffer is empty both for an empty path and for one that is too long; the first byte of the
  // original tells which, as the answers differ.
  if (r.empty()) return path[0] == '\0' ? 0 : kInvalidAttributes;
  const qv_file::FileKind& kind = qv_file::KindForPath(p);
  // This answers from the form of the name alone, without asking storage, so it does not prove
  // that the folder exists. qvOSFileExists does ask.
  if ((kind.traits & qv_file::kKindFolderBySeparator) != 0 && EndsWithSep(p)) return kAttrDirectory;
  qv_file::FileProbe probe;
  if (!qv_file::StorageProbe(kind, p, &probe)) return kInvalidAttributes;
  return probe.attributes;
}

// Answers 1 when the path may be read or written, otherwise an error code. Network, stream and
// remote paths answer 1 unchecked, and the path is not redirected.
uint32_t qvOSGetFileSecurity(const char* path) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  if ((path[0] == '\\' && path[1] == '\\') || qvOSIsNetworkFile(path) || qvOSIsNetworkStream(path) ||
      IsRemotePath(path))
    return 1;
  uint32_t code;
  qv_file::NativePath native(path);
  struct stat st;
  if (!native.ok()) {
    code = plat::GetLastError();
  } else if (stat(native.c_str(), &st) != 0) {
    qv_file::SetLastErrorForPath(errno, native.c_str());
    code = plat::GetLastError();
  } else {
    // AT_EACCESS tests with the effective user and group, which are the ones a later open uses.
    // Either right is enough.
    if (faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) == 0 ||
        faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) == 0)
      return 1;
    return ERROR_ACCESS_DENIED;
  }
  const char* text = plat::SystemMessageText(code);
  // The text goes through "%s" so that a percent sign in it is not taken as a format.
  ErrOut("%s", text != nullptr ? text : "The system could not complete the request.\r\n");
  return code;
}

int32_t qvOSGetFileVersion(const char* /*name*/, uint32_t* /*version_ls*/, uint32_t* /*version_ms*/) {
  // Linux executables carry no version resources.
  return 0;
}

int32_t qvOSGetFilenameFromHandle(int64_t /*handle*/) { return 0; }

// Out must hold kPathSize bytes. On failure it is an empty string and the answer is -1.
int32_t qvOSGetCWD(char* out) {
  if (out == nullptr) return -1;
  if (getcwd(out, kPathSize) == nullptr || out[0] == '\0') {
    plat::SetLastErrorFromErrno(errno);
    out[0] = '\0';
    return -1;
  }
  return 0;
}

// With a nonzero unique the name is only formed, and no file is made or looked for. With 0 a free
// number is searched and its file created. Answers the number used, or 0 on failure. "/tmp",
// "abcd" and 0x1A2B3 give "/tmp/abcA2B3.TMP": three bytes of prefix and the low 16 bits.
uint32_t qvOSGetTempFileName(const char* path, const char* prefix, uint32_t unique, char* out) {
  constexpr size_t kMaxPath = 260;
  if (path == nullptr || out == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string base = path;
  if (!base.empty() && base.back() != '/' && base.back() != '\\')
    base += std::strchr(path, '\\') != nullptr ? '\\' : '/';
  if (prefix != nullptr) base.append(prefix, strnlen(prefix, 3));
  auto form = [&](uint32_t n) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%X.TMP", n & 0xFFFFu);
    return base + tail;
  };
  // The tail takes at most nine bytes: four hex digits, ".TMP" and the terminator. The longest
  // base accepted has 250 bytes, so an out of 260 bytes is enough.
  if (base.size() + 9 >= kMaxPath) {
    plat::SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  if (unique != 0) {
    std::string name = form(unique);
    std::memcpy(out, name.c_str(), name.size() + 1);
    return unique & 0xFFFFu;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Time and process id spread the starting points, so that processes searching the same folder
  // seldom try the same names.
  uint32_t start = static_cast<uint32_t>(now.tv_nsec ^ getpid()) & 0xFFFFu;
  for (uint32_t i = 0; i < 0x10000; ++i) {
    uint32_t n = (start + i) & 0xFFFFu;
    // 0 is the failure answer and so cannot be a file's number. The other 65535 numbers are each
    // tried once, wrapping round at the end.
    if (n == 0) continue;
    std::string name = form(n);
    qv_file::NativePath native(name.c_str());
    if (!native.ok()) return 0;
    // O_EXCL makes creation itself the test for a free name, so two processes cannot get the same
    // one. The empty file stays behind to hold the name.
    int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      std::memcpy(out, name.c_str(), name.size() + 1);
      return n;
    }
    // Only a name already taken is worth another number; any other error would come back for each
    // of them.
    if (errno != EEXIST) {
      if (errno == ENOENT || errno == ENOTDIR)
        plat::SetLastError(ERROR_DIRECTORY);
      else
        plat::SetLastErrorFromErrno(errno);
      return 0;
    }
  }
  plat::SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

// Answers the length without the terminator when the path was written, otherwise the size needed
// with it. For "/tmp/" that is 5, or 6 when out is null or size is below 6.
uint32_t qvOSGetTempPath(uint32_t size, char* out) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  if (dir.back() != '/') dir += '/';
  if (out == nullptr || size < dir.size() + 1) return static_cast<uint32_t>(dir.size() + 1);
  std::memcpy(out, dir.c_str(), dir.size() + 1);
  return static_cast<uint32_t>(dir.size());
}

// Answers 0 on success, -1 for a null, empty or remote path, and otherwise the Windows error code
// itself. MakeLevel in path_split.cpp relies on ERROR_ALREADY_EXISTS coming back this way. Missing
// parents are not made.
int32_t qvOSMakeDir(const char* path, int32_t /*mode*/) {
  if (path == nullptr || path[0] == '\0') return -1;
  Redirected r(path);
  // A path too long to hold fails as the system fails it: with its code.
  if (r.empty()) return static_cast<int32_t>(ERROR_FILENAME_EXCED_RANGE);
  if (IsRemotePath(r.c_str())) return -1;
  qv_file::NativePath native(r.c_str());
  if (!native.ok()) return static_cast<int32_t>(plat::GetLastError());
  if (mkdir(native.c_str(), 0777) == 0) {
    plat::SetLastError(ERROR_SUCCESS);
    return 0;
  }
  // errno is saved at once, since later calls may change it.
  int err = errno;
  DWORD code;
  if (err == EEXIST)
    code = ERROR_ALREADY_EXISTS;
  else if (err == ENOENT)
    code = ERROR_PATH_NOT_FOUND;
  else
    code = plat::ErrnoToWindows(err);
  plat::SetLastError(code);
  return static_cast<int32_t>(code);
}

// Removes an empty folder only; rmdir refuses one that still has entries. Answers 1 on success, 0
// on failure and -1 for a null or empty path.
int32_t qvOSRemoveDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  Redirected r(path);
  if (r.empty()) return 0;
  qv_file::NativePath native(r.c_str());
  if (!native.ok()) return 0;
  if (rmdir(native.c_str()) != 0) {
    qv_file::SetLastErrorForPath(errno, native.c_str());
    return 0;
  }
  return 1;
}

// Empties the folder through its descriptor, then removes the folder itself. Answers 1 on success,
// otherwise mostly 0, and a failure can leave the tree partly removed.
int32_t qvOSRemoveDirectoryRecursive(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  Redirected r(path);
  if (r.empty() || IsRemotePath(r.c_str())) return 0;
  qv_file::NativePath native(r.c_str());
  if (!native.ok()) return 0;
  // The folder itself must not be a link either: its target lies outside.
  int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    qv_file::SetLastErrorForPath(errno == ELOOP ? ENOTDIR : errno, native.c_str());
    return 0;
  }
  bool ok = RemoveTreeContents(fd);
  close(fd);
  if (!ok) return 0;
  return qvOSRemoveDirectory(r.c_str());
}

int32_t qvOSRenameFile(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) return -1;
  Redirected old_r(old_path);
  Redirected new_r(new_path);
  // Cached handles go under all names of both files, given and redirected, before the move. This
  // happens even if the checks below then refuse the rename.
  qv_file::FileCacheEvictByName(old_path);
  if (std::strcmp(old_path, old_r.c_str()) != 0 && !old_r.empty()) qv_file::FileCacheEvictByName(old_r.c_str());
  qv_file::FileCacheEvictByName(new_path);
  if (std::strcmp(new_path, new_r.c_str()) != 0 && !new_r.empty()) qv_file::FileCacheEvictByName(new_r.c_str());
  if (old_r.empty() || IsRemotePath(old_r.c_str())) return -1;
  // This must come before the test of new_r, which is empty for an empty name as well and would
  // turn the -2 into -1.
  if (new_path[0] == '\0') return -2;
  if (new_r.empty()) return -1;  // too long to hold: 206
  qv_file::NativePath src(old_r.c_str());
  if (!src.ok()) return -1;
  qv_file::NativePath dst(new_r.c_str());
  if (!dst.ok()) return -1;
  // An existing target is not overwritten: EEXIST comes back and is reported as
  // ERROR_ALREADY_EXISTS.
  int err = qv_file::MoveNoReplace(src.c_str(), dst.c_str());
  if (err == 0) return 0;
  if (err == EEXIST)
    plat::SetLastError(ERROR_ALREADY_EXISTS);
  else
    qv_file::SetLastErrorForPath(err, src.c_str());
  return -1;
}

// Answers 1 when the mode was changed, 0 when the file already was as asked, and -1 on failure.
int32_t qvOSSetFileReadOnly(const char* path, uint8_t flag) {
  if (path == nullptr) return -1;
  Redirected r(path);
  if (IsRemotePath(r.c_str())) return -1;
  if (path[0] == '\0') return flag != 0 ? -1 : 0;
  if (r.empty()) return -1;  // too long to hold: 206
  // Folders always count as read-only in this test, so setting the flag on one answers 0 and
  // changes nothing.
  bool read_only = qvOSFileIsReadOnly(path);
  if ((flag != 0) == read_only) return 0;
  qv_file::NativePath native(r.c_str());
  struct stat st;
  if (!native.ok()) return -1;
  if (stat(native.c_str(), &st) != 0) {
    qv_file::SetLastErrorForPath(errno, native.c_str());
    return -1;
  }
  // Read-only means nobody may write: every write bit goes; clearing gives
  // the owner write access back.
  mode_t mode = st.st_mode & 07777;
  // The two directions are not inverses: 0664 becomes 0444, and clearing the flag then gives 0644,
  // without the group's write bit.
  mode = flag != 0 ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (chmod(native.c_str(), mode) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return -1;
  }
  return 1;
}

// Writes the process's command line in Windows quoting and answers its length. Out must hold 8191
// bytes. If the arguments cannot be read, out is empty and the answer is 0.
int32_t qvOsGetCommandLine(char* out) {
  constexpr size_t kMaxLine = 8190;
  if (out == nullptr) return 0;
  out[0] = '\0';
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string raw;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  std::string line;
  // The kernel ends each argument with a zero byte, so strlen finds its end and + 1 steps to the
  // next. An empty argument still advances by one and appears as "".
  for (size_t i = 0; i < raw.size();) {
    const char* arg = raw.c_str() + i;
    if (!line.empty()) line += ' ';
    AppendQuoted(line, arg);
    i += std::strlen(arg) + 1;
  }
  size_t n = line.size();
  // A line that is too long is cut to 8190 bytes, or a little less so that no UTF-8 character is
  // split.
  if (n > kMaxLine) {
    n = kMaxLine;
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, line.data(), n);
  out[n] = '\0';
  return static_cast<int32_t>(n);
}
