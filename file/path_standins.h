// Private stand-ins for file-layer helpers that the log file, the event log
// and the folder enumeration need before the file layer's own versions are
// part of this tree. Each one names the function it stands for; switching a
// caller over is a one-line change, and this header then goes away.
//
//   NativePath     -> the native-path converter (file/native_path.*)
//   SplitPath      -> qvOSSplitPath
//   MakePath       -> qvOSMakePath
//   FullPath       -> qvOSFullPath (lexical)
//   ConfigDir      -> qvOSGetConfigDir (flag 0)
//   WebServerDir   -> qvOSGetHTTPDDir (the known-folder table of file/)
//   MakeDirs       -> MakeDirStructure
//
// All are pure string work except ConfigDir, WebServerDir and MakeDirs,
// which may create folders and so never run under the error list's lock.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win_types.h"

namespace qv_standin {

inline bool IsSep(char c) { return c == '/' || c == '\\'; }

// The path as the kernel takes it: backslashes become slashes and the
// long-path prefixes go; drive-letter paths (last error 3) and UNC paths
// (53) have no meaning here and fail.
inline bool NativePath(const char* in, std::string* out, uint32_t* error) {
  std::string p(in);
  if (p.rfind("\\\\?\\UNC\\", 0) == 0) {
    *error = ERROR_BAD_NETPATH;
    return false;
  }
  if (p.rfind("\\\\?\\", 0) == 0) p.erase(0, 4);
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
    *error = ERROR_BAD_NETPATH;
    return false;
  }
  for (char& c : p)
    if (c == '\\') c = '/';
  *out = std::move(p);
  return true;
}

struct PathParts {
  std::string drive, dir, name, ext;
};

// Drive ("C:"), folder (up to and including the last separator of either
// kind), name and extension (from the last '.' of the last component on).
inline PathParts SplitPath(const std::string& path) {
  PathParts parts;
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    start = 2;
  }
  size_t last_sep = std::string::npos;
  for (size_t i = start; i < path.size(); ++i)
    if (IsSep(path[i])) last_sep = i;
  size_t name_start = start;
  if (last_sep != std::string::npos) {
    parts.dir = path.substr(start, last_sep + 1 - start);
    name_start = last_sep + 1;
  }
  const std::string last = path.substr(name_start);
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos) {
    parts.name = last;
  } else {
    parts.name = last.substr(0, dot);
    parts.ext = last.substr(dot);
  }
  return parts;
}

inline std::string MakePath(const std::string& drive, const std::string& dir, const std::string& name,
                            const std::string& ext) {
  std::string p = drive + dir;
  if (!dir.empty() && !IsSep(dir.back())) p += '\\';
  p += name;
  if (!ext.empty() && ext[0] != '.') p += '.';
  p += ext;
  return p;
}

inline bool IsAbsolute(const std::string& path) {
  return (!path.empty() && IsSep(path[0])) || (path.size() >= 2 && path[1] == ':');
}

// A relative path is taken from the current folder.
inline std::string FullPath(const std::string& path) {
  if (IsAbsolute(path)) return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string p(cwd);
  if (p.empty() || p.back() != '/') p += '/';
  return p + path;
}

// Creates the folder and every missing parent (mode 0755).
inline bool MakeDirs(const std::string& native_dir) {
  std::string partial;
  for (size_t i = 0; i <= native_dir.size(); ++i) {
    if (i == native_dir.size() || native_dir[i] == '/') {
      if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < native_dir.size()) partial += native_dir[i];
  }
  struct stat st;
  return stat(native_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::string HomeDir() {
  const char* home = getenv("HOME");
  std::string h = home != nullptr && home[0] != '\0' ? home : "/tmp";
  if (h.back() != '/') h += '/';
  return h;
}

// ${XDG_CONFIG_HOME:-$HOME/.config}/Kelvane/, created when missing; empty
// when it cannot be had.
inline std::string ConfigDir() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  std::string base = xdg != nullptr && xdg[0] == '/' ? std::string(xdg) : HomeDir() + ".config";
  if (base.back() != '/') base += '/';
  std::string dir = base + "Kelvane/";
  return MakeDirs(dir) ? dir : std::string();
}

// The web-server folder: the home folder's "inetpub/" (one of the folders
// the default configuration looks for), not created here.
inline std::string WebServerDir() { return HomeDir() + "inetpub/"; }

}  // namespace qv_standin
