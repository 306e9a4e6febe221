// FindFirstFile / FindNextFile / FindClose on a POSIX folder.
#include "platform/find_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/last_error.h"

namespace plat {

namespace {

constexpr uint32_t kReparseTagSymlink = 0xA000000Cu;

// One search in progress. The names are a snapshot taken by FindFirstFile, but each entry's
// attributes are read when it is handed out. The order holds offsets, not pointers, because names
// may move in memory while it grows.
struct Search {
  int dirfd = -1;
  std::vector<char> names;      // NUL-terminated names, back to back
  std::vector<uint32_t> order;  // offsets into names, sorted
  size_t next = 0;              // index of the next entry to hand out
};

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes compare as unsigned, so UTF-8 names sort after ASCII ones whatever the sign of char.
int CompareFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(Fold(*a));
    const unsigned char y = static_cast<unsigned char>(Fold(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// Length in bytes of the character at s. It counts a lead byte and at most three continuation
// bytes, and stops at the terminator, so a cut-off sequence cannot run past the end. A stray
// continuation byte counts as one character.
size_t Utf8Length(const char* s) {
  const unsigned char c = static_cast<unsigned char>(*s);
  size_t n = 1;
  if (c >= 0xC0)
    while (n < 4 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

QV_FILETIME ToFileTime(int64_t sec, uint32_t nsec) {
  const uint64_t t = UnixToFileTime(sec, nsec);
  return QV_FILETIME{static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
}

// Names equal but for case fall back to byte order, so "A.txt" comes before "a.txt" on every run;
// qsort_r alone promises no order for equal items.
int CompareNames(const void* a, const void* b, void* names) {
  const char* base = static_cast<const char*>(names);
  const char* x = base + *static_cast<const uint32_t*>(a);
  const char* y = base + *static_cast<const uint32_t*>(b);
  const int c = CompareFolded(x, y);
  return c != 0 ? c : std::strcmp(x, y);
}

// Fills the record for `name` in the folder; false when it is gone.
bool Fill(int dirfd, const char* name, FindFileData* data) {
  struct statx own;
  // The entry itself is read first, without following a link, so that a link whose target is
  // missing is still listed with its own data.
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &own) != 0) return false;
  struct statx st = own;
  uint32_t reserved0 = 0;
  const bool link = S_ISLNK(own.stx_mode);
  if (link) {
    reserved0 = kReparseTagSymlink;
    // A link shows its target's kind, size and times when it has one.
    struct statx target;
    if (statx(dirfd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &target) == 0) st = target;
  }
  // The same bits the file queries give for the path, plus the link bit.
  uint32_t attributes = ModeAttributes(st.stx_mode, name, std::strlen(name));
  // kAttrNormal means that no other bit is set, so it is dropped before the link bit goes in: a
  // link to a plain writable file gives 0x400, not 0x480.
  if (link) attributes = (attributes == kAttrNormal ? 0 : attributes) | 0x400;

  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = attributes;
  // Not every file system reports a birth time; the last write time is used in its place.
  const bool have_birth = (st.stx_mask & STATX_BTIME) != 0;
  data->ftCreationTime = have_birth ? ToFileTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                                    : ToFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  data->ftLastAccessTime = ToFileTime(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
  data->ftLastWriteTime = ToFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  const uint64_t size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  // A size of 5 GiB, 0x140000000, is split into high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  data->nFileSizeLow = static_cast<uint32_t>(size);
  data->dwReserved0 = reserved0;
  // Names of up to 255 bytes always fit; the cut keeps whole characters.
  size_t n = 0;
  while (name[n] != '\0') {
    const size_t len = Utf8Length(name + n);
    // One byte is kept back for the terminator.
    if (n + len > sizeof data->cFileName - 1) break;
    n += len;
  }
  std::memcpy(data->cFileName, name, n);
  data->cFileName[n] = '\0';
  return true;
}

// Hands out the next entry that still exists.
bool Advance(Search* s, FindFileData* data) {
  // next moves on before Fill runs, so an entry deleted since the folder was read is skipped once
  // and not tried again.
  while (s->next < s->order.size()) {
    const char* name = s->names.data() + s->order[s->next++];
    if (Fill(s->dirfd, name, data)) return true;
  }
  return false;
}

DWORD FolderError(int err) { return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWindows(err); }

}  // namespace

bool WildcardMatch(const char* pattern, const char* name) {
  // Only the exact pattern "*.*" is widened, so it also matches "README"; "a*.*" still needs a
  // dot.
  if (std::strcmp(pattern, "*.*") == 0) pattern = "*";
  // Matching is greedy with one point of return: star is the latest '*' and resume is where the
  // text after it was last tried. For "a*c" on "abcc", the 'c' is tried at "bcc", "cc" and then
  // "c", where pattern and name end together.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?') {
      ++pattern;
      name += Utf8Length(name);
    } else if (*pattern != '\0' && Fold(*pattern) == Fold(*name)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      // The star takes in one more whole character, so a retry cannot start inside a UTF-8
      // sequence and let '?' match part of one.
      resume += Utf8Length(resume);
      name = resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

void* FindFirstFile(const char* native_pattern, FindFileData* data) {
  const char* slash = std::strrchr(native_pattern, '/');
  std::string folder;
  const char* spec = native_pattern;
  if (slash == nullptr) {
    folder = ".";
  } else {
    // For "/x*" the slash is the first character and must be kept, giving the folder "/"; "/a/x*"
    // gives "/a".
    folder.assign(native_pattern, slash == native_pattern ? 1 : static_cast<size_t>(slash - native_pattern));
    spec = slash + 1;
  }
  if (*spec == '\0') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  Search* s = new (std::nothrow) Search;
  if (s == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s->dirfd < 0) {
    SetLastError(FolderError(errno));
    delete s;
    return nullptr;
  }
  const bool wild = std::strpbrk(spec, "*?") != nullptr;
  try {
    // A plain name becomes a list of one without reading the folder. Advance finds out whether it
    // exists, and upper and lower case count as they do for the file system.
    if (!wild) {
      const size_t len = std::strlen(spec);
      s->names.resize(len + 1);
      std::memcpy(s->names.data(), spec, len + 1);
      s->order.push_back(0);
    } else {
      // closedir closes the descriptor given to fdopendir. The duplicate leaves s->dirfd open for
      // the statx calls that Fill makes later.
      const int fd = dup(s->dirfd);
      DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
      if (dir == nullptr) {
        // Saved at once, since the closing calls below may change errno.
        const int err = errno;
        if (fd >= 0) close(fd);
        FindClose(s);
        SetLastError(ErrnoToWindows(err));
        return nullptr;
      }
      while (const dirent* e = readdir(dir)) {
        if (!WildcardMatch(spec, e->d_name)) continue;
        const size_t len = std::strlen(e->d_name);
        s->order.push_back(static_cast<uint32_t>(s->names.size()));
        const size_t at = s->names.size();
        s->names.resize(at + len + 1);
        std::memcpy(s->names.data() + at, e->d_name, len + 1);
      }
      closedir(dir);
      // qsort_r rather than std::sort: the standard algorithms' helper
      // objects would be emitted as exported symbols of the library.
      if (s->order.size() > 1)
        qsort_r(s->order.data(), s->order.size(), sizeof(uint32_t), CompareNames, s->names.data());
    }
  } catch (const std::bad_alloc&) {
    FindClose(s);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Covers both a pattern that matched nothing and matches that all vanished before they could be
  // read.
  if (!Advance(s, data)) {
    FindClose(s);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return s;
}

// At the end of the search *data keeps its former contents, because Fill writes to it only after
// statx has succeeded.
BOOL FindNextFile(void* search, FindFileData* data) {
  auto* s = static_cast<Search*>(search);
  if (s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (Advance(s, data)) return 1;
  SetLastError(ERROR_NO_MORE_FILES);
  return 0;
}

BOOL FindClose(void* search) {
  auto* s = static_cast<Search*>(search);
  if (s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (s->dirfd >= 0) close(s->dirfd);
  delete s;
  return 1;
}

}  // namespace plat
