// Path forms: scheme tests, separators, legal names, range parameters and the
// folder redirection.
#include "file/path_forms.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "file/file_kind.h"
#include "platform/last_error.h"
#include "qvutil/file.h"
#include "runtime/lifecycle.h"

namespace qv_file {

namespace {

// Tells what sort of path a string is and rewrites paths, in place or into a caller's buffer.
// During an open, ParseRangeQuery first takes out the byte-range parameters and PathRedirect then
// swaps a configured folder prefix for another. The two redirection strings are shared by all
// threads: they are read on first need, published under a mutex and then used without it. They may
// therefore be replaced or freed only while no other thread is in PathRedirect.
constexpr const char* kCurlPrefixes[] = {"http://", "https://", "tams://", "tamss://", "azure://", "gs://", "ftp://"};
// These stop at the colon, so "http:" matches even without slashes, unlike the list above. "s3:"
// and "glacier:" count as network files but are not in the curl list.
constexpr const char* kNetworkFilePrefixes[] = {
    "http:", "https:", "tams:", "tamss:", "azure:", "gs:", "s3:", "glacier:", "ftp:"};
// The colon ends the scheme, so "rtmp:" does not cover "rtmps:" and each variant needs its own
// entry.
constexpr const char* kNetworkStreamPrefixes[] = {
    "rtp:",    "srt:",  "rist:", "rtsp:", "rtmp:",  "rtmps:", "rtmf:",     "sip:",    "ndi:",
    "sdi:",    "omt:",  "ampp:", "mtx:",  "s2110:", "s2022:", "rivermax:", "cdi:",    "whip:",
    "webrtc:", "cast:", "tcp:",  "bls:",  "blss:",  "hls:",   "hlslive:",  "hlsvod:", "udp:"};

// The S3 service's global host name.
constexpr const char kS3GlobalHost[] = "s3.amazonaws.com";

// N comes from the array itself, so a list can grow without a count to keep in step.
template <size_t N>
bool AnyPrefix(const char* path, const char* const (&prefixes)[N]) {
  if (path == nullptr) return false;
  // Every scheme begins with a letter: local paths ("/...") answer at once.
  const char first = path[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (const char* prefix : prefixes)
    if (HasPrefixNoCase(path, prefix)) return true;
  return false;
}

// Leaves bytes outside A to Z alone and ignores the locale, so UTF-8 text compares byte for byte.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The terminator also gives -1, which lets a caller test digits up to the end of a string without
// running past it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void Replace(char* path, char from, char to) {
  for (char* p = path; *p != '\0'; ++p)
    if (*p == from) *p = to;
}

// "file://" addresses become local paths in place.
void FileUrlToLocal(char* path) {
  const char* p = path + 7;
  bool three_slashes = false;
  if (*p == '/') {
    three_slashes = true;
    while (*p == '/') ++p;
  }
  const char* start = p;
  const char* from;
  // Accepts "C:" as well as "C%3A". Each byte is looked at only after the one before it proved not
  // to be the terminator.
  bool drive = start[0] != '\0' &&
               (start[1] == ':' || (start[1] == '%' && start[2] == '3' && (start[3] == 'A' || start[3] == 'a')));
  if (drive) {
    from = start;
  } else if (three_slashes) {
    // "file:///tmp/x" names the local "/tmp/x": an empty host is this
    // machine, not a network share.
    from = start - 1;
  } else {
    from = start - 2;  // file://server/share/x: \\server\share\x
  }
  char* out = path;
  // Working in place is possible because reading starts at least 5 bytes ahead of writing, and
  // each step writes one byte for the one or three it reads.
  for (const char* q = from; *q != '\0';) {
    int hi, lo;
    if (*q == '%' && (hi = HexValue(q[1])) >= 0 && (lo = HexValue(q[2])) >= 0 && (hi | lo) != 0) {
      // "%00" stays as it is: a decoded zero byte would cut the path short
      // and change which file it names.
      char c = static_cast<char>(hi * 16 + lo);
      *out++ = c == '/' ? '\\' : c;
      q += 3;
    } else {
      *out++ = *q == '/' ? '\\' : *q;
      ++q;
    }
  }
  *out = '\0';
}

// ---- redirection strings ----
// Constant-initialised and trivially destructible: unload frees them.
enum : int { kUnread = 0, kRead = 2 };
// The two pointers below may be read without the mutex only after an acquire load of this has
// given kRead.
std::atomic<int> g_redirect_state{kUnread};
// Both strings are heap copies owned here; they are freed by the test setter and at unload.
char* g_redirect_source = nullptr;
char* g_redirect_new_dir = nullptr;
// Guards only the publication of the strings; never held while reading them.
pthread_mutex_t g_redirect_mutex = PTHREAD_MUTEX_INITIALIZER;
// Kept per thread, so that one thread's read does not switch redirection off for the others.
thread_local bool t_reading_redirect = false;
// Initialised at compile time, so a reader connected during static initialisation elsewhere is not
// overwritten later.
constinit std::atomic<RedirectSettingsReader> g_redirect_reader{nullptr};

// Makes sure the strings have been read when that is possible. Answers
// whether they may be used.
//
// No thread waits for another thread's read: the read takes the process-wide
// configuration's lock, and a thread that holds that lock (a save rotating
// its backups) calls path functions, so waiting here could close a cycle.
// Threads that find the strings unread each read them; the first to finish
// publishes its copy.
bool RedirectStringsReady() {
  // Pairs with the release store below: a thread that sees kRead also sees both pointers.
  if (g_redirect_state.load(std::memory_order_acquire) == kRead) return true;
  // A path function called while this thread reads the settings sees no
  // redirection.
  if (t_reading_redirect) return false;
  t_reading_redirect = true;
  char* source = nullptr;
  char* new_dir = nullptr;
  // Until the configuration store connects its reader, the process-wide
  // configuration is never open, so nothing is read and nothing is
  // redirected.
  const RedirectSettingsReader reader = g_redirect_reader.load(std::memory_order_acquire);
  // When there is no reader or it answers false, the state stays unread and the next call tries
  // again.
  bool read = reader != nullptr && reader(&source, &new_dir);
  t_reading_redirect = false;
  pthread_mutex_lock(&g_redirect_mutex);
  bool published = false;
  // Checked again under the mutex, since another thread may have published during this read. Its
  // copy has to stay, because its pointers may already be in use.
  if (read && g_redirect_state.load(std::memory_order_relaxed) != kRead) {
    g_redirect_source = source;
    g_redirect_new_dir = new_dir;
    g_redirect_state.store(kRead, std::memory_order_release);
    published = true;
  }
  // Can be true even if this thread's own read failed, when another one has published.
  bool ready = g_redirect_state.load(std::memory_order_relaxed) == kRead;
  pthread_mutex_unlock(&g_redirect_mutex);
  // Covers both the loser of the race and a failed read that left a string behind.
  if (!published) {
    std::free(source);
    std::free(new_dir);
  }
  return ready;
}

char* DupOrNull(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

// Needs path[len] to be the terminator, which is copied along. A result that does not fit gives an
// empty string and 0, and qvOSCreateFile tests for that empty string.
size_t CopyOut(const char* path, size_t len, char* out, size_t out_size) {
  if (len + 1 > out_size) {
    out[0] = '\0';
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::memcpy(out, path, len + 1);
  return len;
}

}  // namespace

// The text may be shorter than the prefix; an empty prefix matches everything. Neither pointer may
// be null.
bool HasPrefixNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix)
    if (*text == '\0' || LowerAscii(*text) != LowerAscii(*prefix)) return false;
  return true;
}

bool IsS3Path(const char* path) {
  if (path == nullptr) return false;
  // Local forms first: the open asks this of every local path.
  if (path[0] == '/' || (path[0] == '\\' && path[1] == '\\') || (path[0] != '\0' && path[1] == ':')) return false;
  if (std::strstr(path, "Expires=") != nullptr) return false;
  if (std::strstr(path, "s3://") != nullptr || std::strstr(path, "glacier://") != nullptr) return true;
  if (std::strstr(path, "X-Amz-Credential=") != nullptr) return false;
  if (HasPrefixNoCase(path, "https://s3.") || HasPrefixNoCase(path, "http://s3.")) return true;
  return std::strstr(path, kS3GlobalHost) != nullptr;
}

// A reader set after the strings were published has no effect until unload marks them unread
// again.
void SetRedirectSettingsReader(RedirectSettingsReader reader) {
  g_redirect_reader.store(reader, std::memory_order_release);
}

// The state becomes kRead even for null strings, so the settings reader is not consulted; a null
// or empty string turns redirection off.
void SetRedirectionForTest(const char* source, const char* new_dir) {
  pthread_mutex_lock(&g_redirect_mutex);
  std::free(g_redirect_source);
  std::free(g_redirect_new_dir);
  g_redirect_source = DupOrNull(source);
  g_redirect_new_dir = DupOrNull(new_dir);
  g_redirect_state.store(kRead, std::memory_order_release);
  pthread_mutex_unlock(&g_redirect_mutex);
}

// Answers the length without the terminator. With a null out and redirection active it gives an
// upper bound instead: a path of 20, a source of 8 and a new folder of 12 answer 32, though a
// match would need only 12 + (20 - 8) = 24.
size_t PathRedirect(const char* path, char* out, size_t out_size) {
  if (path == nullptr) {
    if (out != nullptr && out_size > 0) out[0] = '\0';
    return 0;
  }
  size_t len = std::strlen(path);
  bool ready = RedirectStringsReady();
  const char* source = ready ? g_redirect_source : nullptr;
  const char* new_dir = ready ? g_redirect_new_dir : nullptr;
  if (source == nullptr || new_dir == nullptr || source[0] == '\0' || new_dir[0] == '\0') {
    if (out == nullptr) return len;
    return CopyOut(path, len, out, out_size);
  }
  size_t source_len = std::strlen(source);
  size_t new_len = std::strlen(new_dir);
  if (out == nullptr) return len + (source_len > new_len ? source_len : new_len);
  // The prefix must end at a component boundary: "D:\Media" redirects
  // "D:\Media\x" but not "D:\MediaOld\x".
  bool match = len >= source_len && HasPrefixNoCase(path, source);
  if (match) {
    char last = source[source_len - 1];
    // Reading this byte is within bounds because the path is at least as long as the source; at
    // equal length it is the terminator.
    char next = path[source_len];
    match = last == '\\' || last == '/' || next == '\0' || next == '\\' || next == '/';
  }
  if (!match) return CopyOut(path, len, out, out_size);
  // With source "D:\Media" and new folder "/mnt/m", "D:\Media\x" gives 6 + (10 - 8) = 8 bytes,
  // "/mnt/m\x". The rest keeps its own separators.
  size_t total = new_len + (len - source_len);
  if (total + 1 > out_size) {
    out[0] = '\0';
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::memcpy(out, new_dir, new_len);
  std::memcpy(out + new_len, path + source_len, len - source_len + 1);
  return total;
}

namespace {
bool ParseRangeQueryInto(const char* path, char* out, size_t out_size, FileByteRange* range);
}  // namespace

bool ParseRangeQuery(const char* path, char* out, size_t out_size, FileByteRange* range) {
  if (range != nullptr) *range = FileByteRange{};
  if (path == nullptr || out == nullptr || out_size == 0 || range == nullptr) return false;
  if (ParseRangeQueryInto(path, out, out_size, range)) return true;
  // A refused path leaves no half-parsed range behind.
  *range = FileByteRange{};
  out[0] = '\0';
  return false;
}

namespace {
// Copies the path without the two range parameters: "a.mov?x=1&qvosfileoffset=10&y=2#f" gives
// "a.mov?x=1&y=2#f" and offset 10. On failure the output may be half written; ParseRangeQuery
// clears it.
bool ParseRangeQueryInto(const char* path, char* out, size_t out_size, FileByteRange* range) {
  size_t len = std::strlen(path);
  const char* question = std::strchr(path, '?');
  if (question == nullptr) {
    if (len + 1 > out_size) return false;
    std::memcpy(out, path, len + 1);
    return true;
  }
  const char* query = question + 1;
  // Searched from the query on, so a '#' before the '?' is an ordinary part of the name.
  const char* fragment = std::strchr(query, '#');
  const char* query_end = fragment != nullptr ? fragment : path + len;
  size_t used = static_cast<size_t>(question - path);
  if (used + 1 > out_size) return false;
  std::memcpy(out, path, used);
  out[used] = '\0';
  bool found = false;
  bool kept_any = false;
  // The bound includes query_end because a query ending in '&' puts p exactly there; the empty
  // parameter is skipped and the loop breaks.
  for (const char* p = query; p <= query_end;) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(query_end - p)));
    const char* end = amp != nullptr ? amp : query_end;
    size_t param_len = static_cast<size_t>(end - p);
    if (param_len > 0) {
      const char* eq = static_cast<const char*>(std::memchr(p, '=', param_len));
      size_t name_len = eq != nullptr ? static_cast<size_t>(eq - p) : param_len;
      // The length test turns the prefix test into a match of the whole name, so "qvosfileoffset2"
      // is kept as an ordinary parameter.
      bool is_offset = name_len == 14 && HasPrefixNoCase(p, "qvosfileoffset");
      bool is_length = name_len == 14 && HasPrefixNoCase(p, "qvosfilelength");
      if (is_offset || is_length) {
        // A range parameter with no '=' or with nothing after it refuses the whole path.
        if (eq == nullptr || eq + 1 == end) return false;
        uint64_t value = 0;
        for (const char* d = eq + 1; d < end; ++d) {
          if (*d < '0' || *d > '9') return false;
          uint64_t digit = static_cast<uint64_t>(*d - '0');
          // Tested before multiplying, so value never wraps. After 1844674407370955161 a digit 5
          // still fits and gives UINT64_MAX, while a 6 is refused.
          if (value > (UINT64_MAX - digit) / 10) return false;
          value = value * 10 + digit;
        }
        // If a parameter is given twice, the later value replaces the earlier one.
        range->present = 1;
        if (is_offset) {
          range->has_offset = 1;
          range->offset = value;
        } else {
          range->has_length = 1;
          range->length = value;
        }
        found = true;
      } else {
        // The 2 stands for the separator written next and the terminator.
        if (used + param_len + 2 > out_size) return false;
        // The first parameter kept takes the '?', even if a removed one stood before it.
        out[used++] = kept_any ? '&' : '?';
        std::memcpy(out + used, p, param_len);
        used += param_len;
        out[used] = '\0';
        kept_any = true;
      }
    }
    if (amp == nullptr) break;
    p = amp + 1;
  }
  if (found) {
    if (fragment != nullptr) {
      size_t frag_len = std::strlen(fragment);
      if (used + frag_len + 1 > out_size) return false;
      std::memcpy(out + used, fragment, frag_len + 1);
    }
    return true;
  }
  // Without a range parameter the rebuilt text is overwritten by the original, so empty parameters
  // as in "a?x&&y" survive unchanged.
  if (len + 1 > out_size) return false;
  std::memcpy(out, path, len + 1);
  return true;
}
}  // namespace

}  // namespace qv_file

namespace qv_lifecycle {

// Going back to unread lets a later call read the settings afresh. The mutex only keeps out a
// publication, not threads already using the strings.
void OnUnloadRedirectionStrings() {
  pthread_mutex_lock(&qv_file::g_redirect_mutex);
  std::free(qv_file::g_redirect_source);
  std::free(qv_file::g_redirect_new_dir);
  qv_file::g_redirect_source = nullptr;
  qv_file::g_redirect_new_dir = nullptr;
  qv_file::g_redirect_state.store(qv_file::kUnread, std::memory_order_release);
  pthread_mutex_unlock(&qv_file::g_redirect_mutex);
}

}  // namespace qv_lifecycle

using qv_file::HasPrefixNoCase;

bool qvOSFUseCurl(const char* path) { return qv_file::AnyPrefix(path, qv_file::kCurlPrefixes); }

bool qvOSIsNetworkFile(const char* path) { return qv_file::AnyPrefix(path, qv_file::kNetworkFilePrefixes); }

bool qvOSIsNetworkStream(const char* path) { return qv_file::AnyPrefix(path, qv_file::kNetworkStreamPrefixes); }

bool qvOSIsNetworkSource(const char* path) { return qvOSIsNetworkFile(path) || qvOSIsNetworkStream(path); }

char* FixPathName(char* path) {
  if (path == nullptr) return nullptr;
  qv_file::Replace(path, '/', '\\');
  return path;
}

int32_t qvOSFixHTTPSeparators(char* path) {
  if (path != nullptr) qv_file::Replace(path, '\\', '/');
  return 0;
}

int32_t qvOSFixSeparators(char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // Text holding "://" keeps forward slashes even when IsRemotePath does not know it. "file" is
  // excepted so that the next branch can make a local path of it.
  if (qv_file::IsRemotePath(path) || (std::strstr(path, "://") != nullptr && !HasPrefixNoCase(path, "file"))) {
    qv_file::Replace(path, '\\', '/');
  } else if (std::strncmp(path, "file://", 7) == 0) {
    qv_file::FileUrlToLocal(path);
  } else {
    qv_file::Replace(path, '/', '\\');
  }
  return 0;
}

int32_t qvOSFixSeparatorsW(char16_t* path) {
  if (path == nullptr) return 0;
  for (char16_t* p = path; *p != 0; ++p)
    if (*p == u'/') *p = u'\\';
  return 0;
}

// Replaces byte for byte, so the length never changes. With bit 0 of flags set, each byte from
// 0x80 up becomes a space, so a two-byte UTF-8 letter turns into two. Folders must be separated by
// backslashes, since '/' becomes '-'.
int32_t qvOSLegalizePath(char* path, uint32_t flags) {
  if (path == nullptr) return 0;
  if (path[0] == '.' || path[0] == ' ') path[0] = '_';
  for (size_t i = 0; path[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    char& out = path[i];
    if (c >= 0x01 && c <= 0x1F) {
      out = ' ';
    } else if (c >= 0x80) {
      if ((flags & 1u) != 0) out = ' ';
    } else {
      switch (c) {
        case '"':
          out = '\'';
          break;
        case '*':
        case '?':
          out = ' ';
          break;
        case '/':
        case '|':
          out = '-';
          break;
        case ':':
          // The colon at index 1 is kept for a drive: "C:a:b" becomes "C:a-b".
          if (i != 1) out = '-';
          break;
        case '<':
          out = '(';
          break;
        case '>':
          out = ')';
          break;
        case '\\':
          if (path[i + 1] == 'u' && path[i + 2] == '0') out = 'U';
          break;
        default:
          break;
      }
    }
  }
  return 0;
}
