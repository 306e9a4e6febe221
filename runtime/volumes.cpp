// Drives and volumes: recording drives, the file system of a volume and its
// free and total bytes.
//
// Linux has no drive letters: the drive searches find none, and a path in
// the drive-letter form names no volume. A local path's volume is the mount
// that holds it (/proc/self/mountinfo); its sizes come from statvfs.
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "file/native_path.h"
#include "qvutil/file.h"
#include "qvutil/os.h"
#include "runtime/system_load.h"

namespace qv_load {
namespace {

// Undoes the octal escapes (\040 for a blank, \011, \012, \134) that the
// kernel writes into the path fields of mountinfo.
std::string DecodeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool UnderMountPoint(const std::string& path, const std::string& mount_point) {
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mount_point.size(), mount_point) != 0) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

// The real path of the nearest existing folder or file on the way from the
// path to its root; empty when none resolves.
std::string NearestExistingRealPath(const char* native_path) {
  std::string p = native_path;
  for (;;) {
    char resolved[PATH_MAX];
    if (realpath(p.empty() ? "." : p.c_str(), resolved) != nullptr) return resolved;
    if (p.empty() || p == "/" || p == ".") return std::string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
      p = ".";
    else if (slash == 0)
      p = "/";
    else
      p.resize(slash);
  }
}

// statvfs of the path, or else of the nearest existing folder above it.
bool StatNearestVolume(const char* native_path, struct statvfs* st) {
  if (statvfs(native_path, st) == 0) return true;
  std::string real = NearestExistingRealPath(native_path);
  return !real.empty() && statvfs(real.c_str(), st) == 0;
}

}  // namespace

bool FindMount(const std::string& mountinfo, const std::string& real_path, MountEntry* out) {
  std::istringstream lines(mountinfo);
  std::string line;
  bool found = false;
  size_t best = 0;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount_point, options, word;
    if (!(fields >> id >> parent >> dev >> root >> mount_point >> options)) continue;
    bool separator = false;
    while (fields >> word)
      if (word == "-") {
        separator = true;
        break;
      }
    std::string type, source;
    if (!separator || !(fields >> type)) continue;
    fields >> source;
    std::string point = DecodeMountField(mount_point);
    if (!UnderMountPoint(real_path, point)) continue;
    // ">=": a mount stacked on the same point later hides the earlier one.
    if (!found || point.size() >= best) {
      found = true;
      best = point.size();
      out->mount_point = point;
      out->fs_type = type;
      out->source = DecodeMountField(source);
    }
  }
  return found;
}

bool IsFatType(const std::string& fs_type) {
  std::string t;
  for (char c : fs_type) t += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return t == "vfat" || t == "msdos" || t == "umsdos" || t.compare(0, 3, "fat") == 0;
}

std::string VolumeFileSystem(const char* native_path) {
  std::string real = NearestExistingRealPath(native_path);
  if (real.empty()) return std::string();
  std::string text;
  FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (f == nullptr) return std::string();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  MountEntry entry;
  if (!FindMount(text, real, &entry)) return std::string();
  return entry.fs_type;
}

}  // namespace qv_load

int32_t FindLastPhysicalDrive(char* drive) {
  if (drive == nullptr) return -1;
  *drive = 'C';
  return 0;
}

int32_t FindRecordDrives(uint32_t* mask) {
  if (mask == nullptr) return -1;
  *mask = 0;
  return 0;
}

bool IsVolumeFAT(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  qv_file::NativePath native(path);
  if (!native.ok()) return false;
  return qv_load::IsFatType(qv_load::VolumeFileSystem(native.c_str()));
}

int64_t hbxGetDiskFreeSpace(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  qv_file::NativePath native(path);
  if (!native.ok() || !qvOSFileExists(path)) return 0;
  struct statvfs st;
  if (statvfs(native.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(st.f_bfree) * st.f_frsize);
}

int64_t hbxGetDiskTotalSpace(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  qv_file::NativePath native(path);
  if (!native.ok()) return 0;
  struct statvfs st;
  if (!qv_load::StatNearestVolume(native.c_str(), &st)) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(st.f_blocks) * st.f_frsize);
}
