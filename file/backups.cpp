// Numbered backups: "<base>.NNN.<ext>" beside the file, 000 the newest.
//
// Backups of ".edl" and ".log" files go to the temporary folder, which every
// user shares: they lie in a folder of this user's own (0700, checked for its
// owner), so nobody else can plant a link or a file under a predictable name.
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/errout.h"
#include "diag/redact.h"
#include "file/copy.h"
#include "file/native_path.h"
#include "file/path_forms.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace {

using qv_file::kPathSize;
constexpr uint32_t kMaxBackup = 999;

// This user's folder below the temporary folder, made when missing.
bool PrivateTempFolder(std::string* folder) {
  char tmp[kPathSize];
  uint32_t n = qvOSGetTempPath(sizeof tmp, tmp);
  if (n == 0 || n >= sizeof tmp) return false;
  char name[64];
  std::snprintf(name, sizeof name, "qvutil-backups-%u", static_cast<unsigned>(geteuid()));
  std::string dir = std::string(tmp) + name;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    ErrOut("\nBackup folder %s is not this user's own folder: no backup made\n",
           qv_diag::RedactUrlForLog(dir.c_str()).c_str());
    plat::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
  *folder = dir + "/";
  return true;
}

struct BackupNames {
  std::string base;
  std::string ext;
  bool private_folder = false;
  std::string Name(uint32_t n) const {
    char num[8];
    std::snprintf(num, sizeof num, ".%03u.", static_cast<unsigned>(n));
    return base + num + ext;
  }
};

bool MakeNames(const char* path, BackupNames* names) {
  char drive[3], dir[kPathSize], name[256], ext[256];
  qvOSSplitPath(path, drive, dir, name, ext);
  names->ext = ext[0] == '.' ? ext + 1 : ext;
  char base[kPathSize];
  if (names->ext == "edl" || names->ext == "log") {
    std::string folder;
    if (!PrivateTempFolder(&folder)) return false;
    qvOSSplitPath(folder.c_str(), drive, dir, nullptr, nullptr);
    names->private_folder = true;
  }
  qvOSMakePath(base, drive, dir, name, nullptr);
  if (base[0] == '\0') return false;
  names->base = base;
  return true;
}

// The kernel's name of a library path: redirected, then converted.
bool LocalName(const std::string& path, std::string* out) {
  char redirected[kPathSize];
  if (qv_file::PathRedirect(path.c_str(), redirected, sizeof redirected) == 0) return false;
  char native[kPathSize];
  if (!qv_file::ToNativePath(redirected, native, sizeof native)) return false;
  *out = native;
  return true;
}

bool LocalExists(const std::string& native) {
  struct stat st;
  return lstat(native.c_str(), &st) == 0;
}

// The newest backup when a rename failed: the file's bytes written over the
// existing backup 000.
void OverwriteBackup(const std::string& file, const std::string& backup) {
  int out = open(backup.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (out >= 0 && in >= 0) {
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) data.append(buf, static_cast<size_t>(n));
    if (!data.empty()) {
      size_t done = 0;
      while (done < data.size()) {
        ssize_t w = pwrite(out, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      if (done == data.size() && ftruncate(out, static_cast<off_t>(done)) != 0) plat::SetLastErrorFromErrno(errno);
    }
  }
  if (out >= 0) close(out);
  if (in >= 0) close(in);
}

}  // namespace

int32_t GetFileBackups(char* path, uint32_t size, uint32_t number) {
  if (path == nullptr) return -1;
  if (number > kMaxBackup) number = kMaxBackup;
  BackupNames names;
  if (!MakeNames(path, &names)) return -1;
  std::string name = names.Name(number);
  // The name and its terminator must fit.
  if (name.size() + 1 > size) return -2;
  if (!qvOSFileExists(name.c_str())) return -1;
  std::memcpy(path, name.c_str(), name.size() + 1);
  return 0;
}

int32_t MakeFileBackups(const char* path, uint32_t count) {
  if (path == nullptr) return -1;
  if (count > kMaxBackup) count = kMaxBackup;
  if (count == 0) count = 1;
  std::string file;
  if (!LocalName(path, &file) || !LocalExists(file)) return 0;
  BackupNames names;
  if (!MakeNames(path, &names)) return 0;
  std::string oldest;
  if (LocalName(names.Name(count - 1), &oldest) && LocalExists(oldest)) unlink(oldest.c_str());
  bool rename_failed = false;
  for (uint32_t k = count - 1; k >= 1; --k) {
    try {
      std::string from, to;
      if (!LocalName(names.Name(k - 1), &from) || !LocalName(names.Name(k), &to) || !LocalExists(from)) continue;
      if (qv_file::MoveNoReplace(from.c_str(), to.c_str()) == 0) continue;
      rename_failed = true;
      int err = qv_file::CopyNative(from.c_str(), to.c_str(),
                                    names.private_folder ? qv_file::CopyTarget::kFresh : qv_file::CopyTarget::kReplace);
      if (err != 0) {
        plat::SetLastErrorFromErrno(err);
        ErrOut("\nError backing up config FALSE (%d) ", static_cast<int>(plat::GetLastError()));
      }
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // One failed step must not stop the older backups from moving on.
    }
  }
  std::string newest;
  if (!LocalName(names.Name(0), &newest)) return 0;
  // After a failed rename the newest backup may still be in place (it is
  // written over) or may have moved on (then it is made anew).
  if (!rename_failed || !LocalExists(newest)) {
    int err = qv_file::CopyNative(file.c_str(), newest.c_str(),
                                  names.private_folder ? qv_file::CopyTarget::kFresh : qv_file::CopyTarget::kReplace);
    if (err != 0) plat::SetLastErrorFromErrno(err);
  } else {
    OverwriteBackup(file, newest);
  }
  return 0;
}
