// Path splitting and building. These helpers are pure text rules (Windows
// separators and drive letters included); only MakeDirStructure and
// qvOSFullPath's current folder touch the system.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/errout.h"
#include "diag/redact.h"
#include "file/path_forms.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace {

using qv_file::kPathSize;
// Room for a name or an extension of 255 bytes and its terminator. The buffers that hold split
// names and extensions here have this size, and qvOSSplitPath cuts those parts to kNameSize - 1.
constexpr size_t kNameSize = 256;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSep(char c) { return c == '\\' || c == '/'; }

// The longest cut of [s, s+len) within limit bytes that does not split a
// UTF-8 character.
size_t CutLength(const char* s, size_t len, size_t limit) {
  // When s[limit] is a UTF-8 continuation byte, the cut would fall inside a character, so it moves
  // back to that character's first byte. With limit 255 and a three-byte character at 254 to 256,
  // s[255] is a continuation byte and the answer is 254.
  if (len <= limit) return len;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Copies a part into its output, cutting it to limit bytes.
void PutPart(char* out, const char* s, size_t len, size_t limit, const char* what, const char* path) {
  // A null output means the caller does not want this part: nothing is written or reported,
  // however long the part is. Otherwise out must hold limit + 1 bytes.
  if (out == nullptr) return;
  size_t n = CutLength(s, len, limit);
  if (n < len) {
    // A cut is reported but is no failure: the shortened part is still written, and the last error
    // is the caller's only sign of it.
    plat::SetLastError(ERROR_WRONG_DISK);
    ErrOut("\nqvOSSplitPath: %s truncated to %u bytes for <%s>", what, static_cast<unsigned>(limit),
           qv_diag::RedactUrlForLog(path).c_str());
  }
  std::memcpy(out, s, n);
  out[n] = '\0';
}

// The separator a split uses; url is set for remote addresses and drive
// paths written with slashes.
char SplitSeparator(const char* path, bool* url) {
  *url = false;
  // The tests run left to right so that no byte after the terminator is read. "C:/a" counts as url
  // here, which also makes qvOSSplitPath drop everything from a '?' on.
  if (qvOSIsNetworkFile(path) || (path[0] != '\0' && path[1] == ':' && path[2] == '/')) {
    *url = true;
    return '/';
  }
  // A path rooted with a slash splits at slashes even if a name holds a backslash: "/a/b\c.txt"
  // has the folder "/a/" and the name "b\c".
  if (path[0] == '/') return '/';
  // "./x" and ".\\x" split at the separator that follows the full stop; the
  // full stop stays in the folder part, since without it the folder would
  // name the root and a remade path another file.
  if (path[0] == '.' && IsSep(path[1])) return path[1];
  // A relative path written with slashes only ("video/clip.mov") splits at
  // them.
  return std::strchr(path, '\\') != nullptr ? '\\' : '/';
}

// Appends text to out (used bytes so far); false when the result would reach
// the limit.
bool Append(std::string& out, const char* text, size_t len) {
  // Using >= keeps one byte for the terminator, so a result has at most 4095 bytes. On false, out
  // is unchanged.
  if (out.size() + len >= kPathSize) return false;
  out.append(text, len);
  return true;
}

// Lexically resolves "." and ".." below a root.
std::string Normalise(const std::string& root, const std::string& rest, char sep) {
  // Components are kept as a stack: a name is pushed, ".." pops one, "." and empty components
  // vanish. "a/./b/../c/" below the root "/" becomes "/a/c/". A ".." on an empty stack is dropped,
  // so the result cannot climb above root. The root must already end in its separator.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    std::string part = rest.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  // A final separator is kept because qvOSSplitPath reads it as "all of this is folder". With no
  // components left the root's own separator is there already.
  bool trailing = !rest.empty() && IsSep(rest.back()) && !parts.empty();
  if (trailing) out += sep;
  return out;
}

// Makes one folder of the chain. True means the level is there afterwards; err is written only
// when a creation was tried.
bool MakeLevel(const std::string& level, int* err) {
  if (qvOSFileExists(level.c_str())) return true;
  // qvOSMakeDir can fail before it reaches the system, for a remote path for instance; clearing
  // errno first keeps an older value out of the report.
  errno = 0;
  // qvOSMakeDir ignores its second argument and makes the folder with 0777 less the umask, so
  // changing this number has no effect.
  int32_t r = qvOSMakeDir(level.c_str(), 509);
  *err = errno;
  // Another process may make the folder between the existence test and the creation. That counts
  // as success, provided the name is really a folder.
  return r == 0 || (r == static_cast<int32_t>(ERROR_ALREADY_EXISTS) && qvOSFileIsDir(level.c_str()));
}

}  // namespace

// A plain suffix test without regard to case. It looks for no full stop: "a.QVD" matches both
// "qvd" and ".qvd", and an empty ext matches every name.
bool CheckFileExtension(const char* name, const char* ext) {
  if (name == nullptr || ext == nullptr) return false;
  size_t n = std::strlen(name);
  size_t e = std::strlen(ext);
  if (e > n) return false;
  return strcasecmp(name + n - e, ext) == 0;
}

// A null list means no restriction, an empty one allows nothing. Only the path's extension is
// lowered, so the list must be in lower case. The extension is looked up with its full stop as a
// substring of the list, not entry by entry.
bool CheckFileExtensions(const char* path, const char* list) {
  if (list == nullptr) return true;
  if (list[0] == '\0') return false;
  char ext[kNameSize];
  qvOSSplitPath(path, nullptr, nullptr, nullptr, ext);
  for (char* p = ext; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return std::strstr(list, ext) != nullptr;
}

// Tests name against a list of suffixes separated by semicolons, such as ".qvd;.csv", and stops at
// the first match.
bool CheckFileName(const char* name, const char* list) {
  if (name == nullptr || list == nullptr || list[0] == '\0') return false;
  const char* p = list;
  for (;;) {
    const char* semi = std::strchr(p, ';');
    size_t n = semi != nullptr ? static_cast<size_t>(semi - p) : std::strlen(p);
    // Empty entries, as in "a;;b" or after a final semicolon, must be skipped: CheckFileExtension
    // would match them with every name. Entries that do not fit the buffer are passed over too.
    if (n > 0 && n < kNameSize) {
      char entry[kNameSize];
      std::memcpy(entry, p, n);
      entry[n] = '\0';
      if (CheckFileExtension(name, entry)) return true;
    }
    if (semi == nullptr) return false;
    p = semi + 1;
  }
}

// Appends the number and extension to name in place, so name needs a buffer of kPathSize bytes.
// "part", 7 and "qvd" give "part7.qvd". The answer is 0 in every case; a result that is too long
// leaves name unchanged and sets the last error. Numbers from 2147483648 up print as negative.
int32_t BuildFileName(char* name, uint32_t number, const char* ext) {
  if (name == nullptr) return 0;
  char tail[kPathSize];
  int n = std::snprintf(tail, sizeof tail, "%d", static_cast<int32_t>(number));
  if (ext != nullptr) {
    n = std::snprintf(tail, sizeof tail, "%d%s%s", static_cast<int32_t>(number), ext[0] == '.' ? "" : ".", ext);
  }
  size_t len = std::strlen(name);
  // snprintf answers the length it would have needed, so this test also catches a tail that was
  // cut in its own buffer.
  if (n < 0 || len + static_cast<size_t>(n) >= kPathSize) {
    plat::SetLastError(ERROR_WRONG_DISK);
    return 0;
  }
  std::memcpy(name + len, tail, static_cast<size_t>(n) + 1);
  return 0;
}

// Splits path into separate buffers and rebuilds it in place, so path needs kPathSize bytes. An
// empty ext removes the extension. For addresses and "C:/" paths the split drops the query, and
// the rebuilt path no longer has it.
int32_t ChangeFileExtension(char* path, const char* ext) {
  if (path == nullptr || ext == nullptr) return -1;
  char drive[3], dir[kPathSize], name[kNameSize], old_ext[kNameSize];
  qvOSSplitPath(path, drive, dir, name, old_ext);
  // A wildcard and what follows it in the name are dropped: "ab*.txt" with "csv" becomes "ab.csv".
  if (char* star = std::strchr(name, '*')) *star = '\0';
  qvOSMakePath(path, drive, dir, name, ext);
  return 0;
}

// Takes up to four bytes after the first full stop and ends at a semicolon, so the filter
// "*.qvd;*.csv" gives "qvd". Out needs five bytes and stays untouched when there is no full stop.
int32_t ExtractFileExtension(const char* name, char* out) {
  if (name == nullptr || out == nullptr) return -1;
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return -1;
  size_t n = 0;
  for (const char* p = dot + 1; n < 4 && *p != '\0' && *p != ';'; ++p) out[n++] = *p;
  out[n] = '\0';
  return 0;
}

// Makes the folders that path needs. The path is made absolute, reduced to its folder, divided
// into a root that is never created and the components below it, and then walked downwards with
// MakeLevel. Answers 0 or -1; folders made before a failure stay.
int32_t MakeDirStructure(const char* path) {
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= kPathSize) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return -1;
  }
  char full[kPathSize];
  if (qvOSFullPath(full, path, sizeof full) == nullptr || full[0] == '\0') {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return -1;
  }
  // The separator is settled before the split, because the walk further down looks for sep alone.
  bool network = qvOSIsNetworkFile(full);
  char sep;
  if (network) {
    qvOSFixHTTPSeparators(full);
    sep = '/';
  } else if (std::strchr(full, '\\') != nullptr) {
    FixPathName(full);
    sep = '\\';
  } else {
    sep = '/';
  }
  char drive[3], dir[kPathSize], name[kNameSize], ext[kNameSize];
  qvOSSplitPath(full, drive, dir, name, ext);
  std::string folder = dir;
  // A last component without an extension is taken as a folder, one with an extension as a file:
  // "/data/out" makes "out", "/data/out.qvd" stops at "/data". A final separator makes a name with
  // a full stop a folder as well.
  if (name[0] != '\0' && ext[0] == '\0') {
    folder += name;
    folder += sep;
  }
  // The root the walk starts from, and the components below it.
  std::string root;
  size_t pos = 0;
  if (network) {
    size_t scheme = folder.find("//");
    size_t at = folder.find('@');
    size_t end = scheme != std::string::npos ? scheme + 2 : 0;
    // Inline credentials ("s3://key:secret@bucket/...") belong to the root.
    if (at != std::string::npos && at + 1 > end) end = at + 1;
    root = folder.substr(0, end);
    pos = end;
  } else if (drive[0] != '\0') {
    root = std::string(drive) + sep;
    while (pos < folder.size() && IsSep(folder[pos])) ++pos;
  } else if (folder.size() >= 2 && IsSep(folder[0]) && IsSep(folder[1])) {
    root = std::string(2, sep);
    pos = 2;
  } else if (!folder.empty() && IsSep(folder[0])) {
    root = std::string(1, sep);
    pos = 1;
  }
  std::vector<std::string> parts;
  while (pos < folder.size()) {
    size_t next = folder.find(sep, pos);
    if (next == std::string::npos) next = folder.size();
    // Doubled separators give empty components, which are left out.
    if (next > pos) parts.push_back(folder.substr(pos, next - pos));
    pos = next + 1;
  }
  if (parts.empty()) return 0;
  std::string first = root + parts[0];
  int err = 0;
  // A single level below the root is made as well: the caller asked for it.
  if (parts.size() == 1) {
    if (MakeLevel(first, &err)) return 0;
    ErrOut("Unable to make directory: %s, errno = %d\n", qv_diag::RedactUrlForLog(first.c_str()).c_str(), err);
    return -1;
  }
  // The walk starts at the second component and takes the first as present, since it may be a
  // bucket or a server. Only when a deeper level fails is the first one made, once, and that level
  // tried again: for "/data/a/b" a failure on "/data/a" leads to making "/data".
  std::string level = first;
  bool retried = false;
  for (size_t k = 1; k < parts.size(); ++k) {
    level += sep;
    level += parts[k];
    if (MakeLevel(level, &err)) continue;
    if (!retried) {
      retried = true;
      int first_err = 0;
      // The answer is not needed, as the second try of the level decides. The separate first_err
      // keeps err for the level that is reported.
      MakeLevel(first, &first_err);
      if (MakeLevel(level, &err)) continue;
    }
    ErrOut("Unable to make directory: %s, errno = %d\n", qv_diag::RedactUrlForLog(level.c_str()).c_str(), err);
    return -1;
  }
  return 0;
}

// Appends name in place; folder needs kPathSize bytes. The answer is folder itself, also when the
// result would be too long, in which case it is unchanged and the last error is set.
char* MergePath(char* folder, const char* name) {
  if (folder == nullptr || name == nullptr) return folder;
  size_t len = std::strlen(folder);
  size_t name_len = std::strlen(name);
  // No separator follows a colon, so "C:" and "x" give "C:x". An empty folder gives just the name.
  bool add = len > 0 && folder[len - 1] != '\\' && folder[len - 1] != ':' && folder[len - 1] != '/';
  if (len + (add ? 1 : 0) + name_len >= kPathSize) {
    plat::SetLastError(ERROR_WRONG_DISK);
    return folder;
  }
  if (add) {
    // A folder written with slashes only keeps them.
    bool slashes = std::strchr(folder, '/') != nullptr && std::strchr(folder, '\\') == nullptr;
    folder[len++] = slashes ? '/' : '\\';
  }
  std::memcpy(folder + len, name, name_len + 1);
  return folder;
}

// Makes a path absolute by text rules alone: links are not resolved and the file need not exist.
// Null means failure, while an empty path gives an empty result.
char* qvOSFullPath(char* out, const char* path, size_t size) {
  if (path == nullptr || out == nullptr || size == 0) return nullptr;
  // Out is emptied before path is read, so the two must not share a buffer. Failures after this
  // point leave an empty string.
  out[0] = '\0';
  if (path[0] == '\0') return out;
  size_t len = std::strlen(path);
  if (qvOSIsNetworkSource(path) || qv_file::HasPrefixNoCase(path, "file:")) {
    const char* rest = path;
    if (qv_file::HasPrefixNoCase(path, "file://"))
      rest = path + 7;
    else if (qv_file::HasPrefixNoCase(path, "file:"))
      rest = path + 5;
    size_t n = std::strlen(rest);
    if (n >= size) return nullptr;
    std::memcpy(out, rest, n + 1);
    return out;
  }
  if (size > 0x7FFFFFFF || len >= 0x7FFFFFFF) return nullptr;
  std::string root, rest;
  char sep = std::strchr(path, '\\') != nullptr ? '\\' : '/';
  // A path without a separator after the drive is taken from the drive's root, and the result has
  // backslashes: "C:a/../b" becomes "C:\b".
  if (IsLetter(path[0]) && path[1] == ':') {
    sep = '\\';
    root = std::string(path, 2) + sep;
    rest = path + 2;
  } else if (IsSep(path[0]) && IsSep(path[1])) {
    // \\server\share\...: the server and share are part of the root.
    sep = '\\';
    // The first pass skips the server and its separator, the second the share. "\\srv\data\..\x"
    // thus gets the root "\\srv\data\" and becomes "\\srv\data\x": ".." cannot leave the share.
    size_t i = 2;
    for (int part = 0; part < 2; ++part) {
      while (path[i] != '\0' && !IsSep(path[i])) ++i;
      if (part == 0 && path[i] != '\0') ++i;
    }
    root = std::string(path, i);
    for (char& c : root) c = IsSep(c) ? '\\' : c;
    root += sep;
    // At the end of the text there is no separator to step over, and i + 1 would lie past the
    // terminator.
    rest = path[i] != '\0' ? path + i + 1 : "";
  } else if (IsSep(path[0])) {
    root = std::string(1, sep);
    rest = path + 1;
  } else {
    char cwd[kPathSize];
    if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
    // Below the current folder the result is a local path: slashes.
    root = "/";
    // The current folder goes into rest, not root, so that ".." can climb through it: "../x" in
    // "/home/u" gives "/home/x".
    rest = std::string(cwd) + "/" + path;
    sep = '/';
  }
  std::string full = Normalise(root, rest, sep);
  if (full.size() >= size) return nullptr;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return out;
}

// Joins the parts that are neither null nor empty. The result is built apart and copied last, so
// out may be the buffer of one of the parts. It needs kPathSize bytes. Answers 0 or an error code.
int32_t qvOSMakePath(char* out, const char* drive, const char* dir, const char* name, const char* ext) {
  if (out == nullptr) {
    plat::SetLastError(ERROR_BAD_COMMAND);
    return static_cast<int32_t>(ERROR_BAD_COMMAND);
  }
  bool has_dir = dir != nullptr && dir[0] != '\0';
  char sep = '\\';
  if (has_dir) {
    bool slashes_only = std::strchr(dir, '/') != nullptr && std::strchr(dir, '\\') == nullptr;
    if (qvOSIsNetworkFile(dir) || slashes_only) sep = '/';
  }
  std::string result;
  bool ok = true;
  if (drive != nullptr && drive[0] != '\0') ok = Append(result, drive, std::strlen(drive));
  if (ok && has_dir) ok = Append(result, dir, std::strlen(dir));
  // This also applies to a drive without a folder: "C:" and "a" give "C:\a".
  if (ok && !result.empty() && !IsSep(result.back())) ok = Append(result, &sep, 1);
  if (ok && name != nullptr && name[0] != '\0') ok = Append(result, name, std::strlen(name));
  if (ok && ext != nullptr && ext[0] != '\0') {
    // Exactly one full stop joins name and extension here: "a." with ".txt" or "txt" gives
    // "a.txt".
    if (!result.empty() && result.back() == '.') {
      const char* e = ext[0] == '.' ? ext + 1 : ext;
      ok = Append(result, e, std::strlen(e));
    } else {
      if (ext[0] != '.') ok = Append(result, ".", 1);
      if (ok) ok = Append(result, ext, std::strlen(ext));
    }
  }
  // A path that is too long is refused as a whole, since a cut one could name another file.
  if (!ok) {
    out[0] = '\0';
    plat::SetLastError(ERROR_WRONG_DISK);
    return static_cast<int32_t>(ERROR_WRONG_DISK);
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 0;
}

// Splits path into up to four parts, each output optional. Drive needs 3 bytes, dir kPathSize,
// name and ext kNameSize each. "C:\data\a.tar.gz" gives "C:", "\data\", "a.tar" and ".gz". The
// outputs are emptied before path is read, so none may share its buffer.
void qvOSSplitPath(const char* path, char* drive, char* dir, char* name, char* ext) {
  if (path == nullptr) return;
  for (char* out : {drive, dir, name, ext})
    if (out != nullptr) out[0] = '\0';
  if (path[0] == '\0') return;
  bool url = false;
  char sep = SplitSeparator(path, &url);
  size_t len = std::strlen(path);
  if (url) {
    // Only addresses and "C:/" paths lose their query; in other paths a '?' is an ordinary
    // character of the name.
    const char* q = std::strchr(path, '?');
    if (q != nullptr) len = static_cast<size_t>(q - path);
    if (len >= kPathSize) {
      len = CutLength(path, len, kPathSize - 1);
      plat::SetLastError(ERROR_WRONG_DISK);
      ErrOut("\nqvOSSplitPath: path truncated to %d bytes", static_cast<int>(kPathSize - 1));
    }
  }
  if (len == 0) return;  // "?x": nothing before the query
  size_t drive_len = (len >= 2 && path[1] == ':') ? 2 : 0;
  if (drive != nullptr && drive_len > 0) {
    drive[0] = path[0];
    drive[1] = ':';
    drive[2] = '\0';
  }
  // With a separator at the end everything after the drive is folder, and name and ext stay empty.
  if (path[len - 1] == sep) {
    PutPart(dir, path + drive_len, len - drive_len, kPathSize - 1, "directory", path);
    return;
  }
  // len stands for "none found", here and for dot below, as no byte of the path has that index.
  size_t last_sep = len;
  for (size_t i = len; i > drive_len; --i)
    if (path[i - 1] == sep) {
      last_sep = i - 1;
      break;
    }
  size_t name_start = last_sep != len ? last_sep + 1 : drive_len;
  // Without a full stop the extension has length 0 and the name takes everything. A full stop at
  // the start counts too: ".profile" has an empty name and the extension ".profile".
  size_t dot = len;
  for (size_t i = len; i > name_start; --i)
    if (path[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  if (dir != nullptr && last_sep != len) {
    PutPart(dir, path + drive_len, last_sep + 1 - drive_len, kPathSize - 1, "directory", path);
    size_t n = std::strlen(dir);
    // Only a folder that PutPart cut lacks its final separator. One cut to 4094 bytes at a
    // character boundary has room for it; one of 4095 bytes has not, and just the error is set.
    if (n > 0 && dir[n - 1] != sep) {
      if (n + 1 < kPathSize) {
        dir[n] = sep;
        dir[n + 1] = '\0';
      } else {
        plat::SetLastError(ERROR_WRONG_DISK);
      }
    }
  }
  PutPart(name, path + name_start, dot - name_start, kNameSize - 1, "file name", path);
  PutPart(ext, path + dot, len - dot, kNameSize - 1, "extension", path);
}

// Answers a pointer into path, not a copy: to the last full stop of the last component, or to the
// terminator when there is none, so the result can be read as a string either way.
const char* SplitPathExt(const char* path) {
  if (path == nullptr) return nullptr;
  size_t len = std::strlen(path);
  for (size_t i = len; i > 0; --i) {
    char c = path[i - 1];
    if (c == '.') return path + i - 1;
    // A slash ends the name as well: "/a.b/c" has no extension.
    if (c == '\\' || c == ':' || c == '/') break;
  }
  return path + len;
}

// Gives the root with a final backslash: "C:x" gives "C:\", "\\srv\data\d" gives "\\srv\data\",
// and a server alone gives "\\srv\". Other forms, slash paths included, answer null and leave out
// untouched. Out needs kPathSize bytes.
char* SplitPathRoot(char* out, const char* path) {
  if (out == nullptr || path == nullptr) return nullptr;
  std::string root;
  if (IsLetter(path[0]) && path[1] == ':') {
    root = std::string(path, 2) + "\\";
  } else if (path[0] == '\\' && path[1] == '\\') {
    size_t i = 2;
    while (path[i] != '\0' && path[i] != '\\') ++i;
    if (path[i] == '\\') {
      ++i;
      while (path[i] != '\0' && path[i] != '\\') ++i;
    }
    root = std::string(path, i);
    if (root.back() != '\\') root += '\\';
  } else {
    return nullptr;
  }
  if (root.size() >= kPathSize) {
    plat::SetLastError(ERROR_WRONG_DISK);
    return nullptr;
  }
  std::memcpy(out, root.c_str(), root.size() + 1);
  return out;
}
