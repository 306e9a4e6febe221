// Known folders: the configuration, home, application, web-server and user
// folders.
//
// Linux places: the configuration folder under ${XDG_CONFIG_HOME:-~/.config},
// the home folder $HOME, the user folders from the XDG user-dirs file, and
// the fixed Windows folders of the default configuration under
// ~/.local/share/Kelvane/ (derived from HOME alone, so that pointing HOME,
// XDG_CONFIG_HOME and TMPDIR elsewhere moves every folder the library uses).
#include "file/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file/path_forms.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace qv_file {

namespace {

// Finds the folders the library uses and writes them to caller buffers, creating some of them on
// the way. One table serves two lookups: KnownFolderPath goes by CSIDL number and makes the
// folder, while MapWindowsFolder rewrites a fixed Windows path as text and touches no disk. Both
// build on HomeFolder, which reads the environment at each call, so nothing is cached. The qvOS
// functions at the end wrap these lookups, return 0 or -1, and several fall back to the
// application folder.
enum class Base { kConfig, kUserDir, kData };

struct KnownFolder {
  // This number also splits the table: KnownFolderPath skips rows with 0, and MapWindowsFolder
  // skips all others.
  uint32_t csidl;       // 0 for a fixed Windows folder
  const char* windows;  // the Windows folder, or the CSIDL's name
  Base base;
  const char* xdg_key;     // user-dirs key, for kUserDir
  const char* linux_name;  // below the base (kUserDir: the default name)
};

// Longer Windows folders come before the folders that contain them.
constexpr KnownFolder kKnownFolders[] = {
    {kCsidlCommonAppData, "CSIDL_COMMON_APPDATA", Base::kConfig, nullptr, ""},
    {kCsidlPersonal, "CSIDL_PERSONAL", Base::kUserDir, "XDG_DOCUMENTS_DIR", "Documents"},
    {kCsidlMyVideo, "CSIDL_MYVIDEO", Base::kUserDir, "XDG_VIDEOS_DIR", "Videos"},
    {kCsidlMyMusic, "CSIDL_MYMUSIC", Base::kUserDir, "XDG_MUSIC_DIR", "Music"},
    {kCsidlMyPictures, "CSIDL_MYPICTURES", Base::kUserDir, "XDG_PICTURES_DIR", "Pictures"},
    {0, "C:\\UwAmp\\www", Base::kData, nullptr, "UwAmp/www"},
    {0, "C:\\Share\\inetpub", Base::kData, nullptr, "Share/inetpub"},
    {0, "C:\\Share", Base::kData, nullptr, "Share"},
};

bool IsSep(char c) { return c == '/' || c == '\\'; }

std::string ConfigBase() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is ignored, as the XDG rules ask, and the default below the home
  // folder is used.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

std::string DataBase() {
  std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/share/Kelvane";
}

// The folder a user-dirs key names ("$HOME/Videos" or an absolute path).
std::string UserDir(const char* key, const char* default_name) {
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  // The default is set first, so a missing user-dirs file or a key without a usable line still
  // gives a folder.
  std::string result = home + "/" + default_name;
  std::string base = ConfigBase();
  if (base.empty()) return result;
  FILE* f = std::fopen((base + "/user-dirs.dirs").c_str(), "re");
  if (f == nullptr) return result;
  char line[4096];
  size_t key_len = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The tests run left to right and stop at the first mismatch, so no byte past the line's NUL
    // is read. The '=' test keeps a longer key with the same beginning from matching.
    if (std::strncmp(line, key, key_len) != 0 || line[key_len] != '=' || line[key_len + 1] != '"') continue;
    char* value = line + key_len + 2;
    char* end = std::strchr(value, '"');
    if (end == nullptr) continue;
    *end = '\0';
    // The character after "$HOME" must end the name, so "$HOMEX/a" is not expanded. Values that
    // are neither under $HOME nor absolute are skipped, and the last usable line wins.
    if (std::strncmp(value, "$HOME", 5) == 0 && (value[5] == '/' || value[5] == '\0'))
      result = home + (value + 5);
    else if (value[0] == '/')
      result = value;
  }
  std::fclose(f);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool EnsureFolder(const std::string& path, mode_t mode) {
  struct stat st;
  // An existing path succeeds only if it is a folder; its mode is left as it is.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Makes the last component only, so the parent must exist already.
  if (mkdir(path.c_str(), mode) == 0) return true;
  // Another process may have made the folder between stat and mkdir; that counts as success if it
  // is a folder.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t PutFolder(char* out, const std::string& folder) {
  // The terminating NUL needs a place too, so the longest folder that fits has kPathSize - 1
  // characters. A longer one is refused, never shortened.
  if (folder.size() >= kPathSize) {
    out[0] = '\0';
    plat::SetLastError(ERROR_WRONG_DISK);
    return -1;
  }
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return 0;
}

int32_t UserFolder(char* out, uint32_t csidl, const char* fallback) {
  if (out == nullptr) return -1;
  std::string folder;
  if (KnownFolderPath(csidl, &folder)) return PutFolder(out, folder);
  if (qvOSGetAppDir(out) != 0) return -1;
  // The application folder is copied into a string before PutFolder overwrites the same buffer.
  // The fallback folder is not created here.
  return PutFolder(out, std::string(out) + fallback);
}

// "Kelvane/" below base, existing or made (0700: it holds credentials).
bool ConfigCandidate(const std::string& base, char* out) {
  if (base.empty()) return false;
  std::string folder = base;
  if (!IsSep(folder.back())) folder += '/';
  folder += "Kelvane/";
  // Failure leaves out unwritten, so qvOSGetConfigDir can go on to its next candidate.
  if (folder.size() >= kPathSize) return false;
  // mkdir gets the path without its trailing slash.
  if (!qvOSFileExists(folder.c_str()) && !EnsureFolder(folder.substr(0, folder.size() - 1), 0700)) return false;
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return true;
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    // Trailing slashes go so that callers can append "/..." themselves; a home of "/" stays as it
    // is.
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
  }
  struct passwd pw;
  struct passwd* found = nullptr;
  // getpwuid_r stores the strings here and pw_dir points into it, so the result is copied to a
  // std::string before buf goes away.
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  // An empty string means that no home is known, and callers must test for it before appending.
  return std::string();
}

bool KnownFolderPath(uint32_t csidl, std::string* out) {
  for (const KnownFolder& row : kKnownFolders) {
    if (row.csidl == 0 || row.csidl != csidl) continue;
    std::string folder;
    mode_t mode = 0755;
    if (row.base == Base::kConfig) {
      folder = ConfigBase();
      // The configuration folder is made for its owner alone; user folders get 0755, less the
      // umask.
      mode = 0700;
    } else {
      folder = UserDir(row.xdg_key, row.linux_name);
    }
    if (folder.empty() || !EnsureFolder(folder, mode)) return false;
    // The result ends in '/', as ConfigCandidate and the C functions pass it on. It is stored only
    // once the folder exists.
    if (folder.back() != '/') folder += '/';
    *out = folder;
    return true;
  }
  return false;
}

bool MapWindowsFolder(const char* path, std::string* out) {
  if (path == nullptr) return false;
  for (const KnownFolder& row : kKnownFolders) {
    if (row.csidl != 0) continue;
    size_t n = std::strlen(row.windows);
    bool match = true;
    // Compares without regard to case and with either separator. The loop stops at the first
    // mismatch, so a path shorter than the row is not read past its NUL.
    for (size_t i = 0; i < n && match; ++i) {
      char a = path[i], b = row.windows[i];
      if (a == '\0')
        match = false;
      else if (IsSep(a) && IsSep(b))
        continue;
      else if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)))
        match = false;
    }
    // The match must end at a separator or at the end of the path: "C:\Share2" is not inside
    // "C:\Share".
    if (!match || (path[n] != '\0' && !IsSep(path[n]))) continue;
    std::string base = DataBase();
    if (base.empty()) return false;
    std::string result = base + "/" + row.linux_name;
    // The rest keeps its case and only its backslashes change: "C:\share\inetpub\A.txt" ends in
    // "Share/inetpub/A.txt" below the data folder.
    for (const char* p = path + n; *p != '\0'; ++p) result += *p == '\\' ? '/' : *p;
    *out = result;
    return true;
  }
  return false;
}

}  // namespace qv_file

using qv_file::kPathSize;

int32_t qvOSGetAppDir(char* out) {
  if (out == nullptr) return -1;
  out[0] = '\0';
  char exe[kPathSize];
  // readlink does not add a NUL, so one byte is held back for the terminator set below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = '\0';
  char drive[3], dir[kPathSize];
  qvOSSplitPath(exe, drive, dir, nullptr, nullptr);
  qvOSMakePath(out, drive, dir, nullptr, nullptr);
  size_t len = std::strlen(out);
  if (len == 0) return -1;
  // The slash is added only if it and the NUL both fit.
  if (!qv_file::IsSep(out[len - 1]) && len + 1 < kPathSize) {
    out[len] = '/';
    out[len + 1] = '\0';
  }
  return 0;
}

int32_t qvOSGetConfigDir(char* out, uint8_t skip_first_source) {
  if (out == nullptr) return -1;
  out[0] = '\0';
  // A nonzero argument skips the CSIDL folder and goes straight to the home folder.
  if (skip_first_source == 0) {
    std::string base;
    if (qv_file::KnownFolderPath(qv_file::kCsidlCommonAppData, &base) && qv_file::ConfigCandidate(base, out)) return 0;
  }
  char home[kPathSize];
  // qvOSGetHomeDir itself falls back to the application folder, so this candidate can exist
  // without a home.
  if (qvOSGetHomeDir(home) == 0 && qv_file::ConfigCandidate(home, out)) return 0;
  out[0] = '\0';
  return -1;
}

int32_t qvOSGetDocumentsDir(char* out) { return qv_file::UserFolder(out, qv_file::kCsidlPersonal, "Documents/"); }

int32_t qvOSGetDynaLibDir(char* out) { return qvOSGetAppDir(out); }

int32_t qvOSGetHTTPDDir(char* out) {
  if (out == nullptr) return -1;
  std::string folder;
  // The first folder is used only if it exists; the second is returned without that test, so
  // callers may get a folder that is not there.
  if (qv_file::MapWindowsFolder("C:\\uwamp\\www\\", &folder) && qvOSFileExists(folder.c_str()))
    return qv_file::PutFolder(out, folder);
  if (!qv_file::MapWindowsFolder("C:\\Share\\InetPub\\", &folder)) {
    out[0] = '\0';
    return -1;
  }
  return qv_file::PutFolder(out, folder);
}

int32_t qvOSGetHomeDir(char* out) {
  if (out == nullptr) return -1;
  std::string home = qv_file::HomeFolder();
  if (home.empty()) return qvOSGetAppDir(out);
  if (home.back() != '/') home += '/';
  return qv_file::PutFolder(out, home);
}

// "Movies/" applies only below the application folder; the normal result comes from the user-dirs
// key, with "Videos" as its default.
int32_t qvOSGetMoviesDir(char* out) { return qv_file::UserFolder(out, qv_file::kCsidlMyVideo, "Movies/"); }

int32_t qvOSGetMusicDir(char* out) { return qv_file::UserFolder(out, qv_file::kCsidlMyMusic, "Music/"); }

int32_t qvOSGetPicturesDir(char* out) { return qv_file::UserFolder(out, qv_file::kCsidlMyPictures, "Pictures/"); }
