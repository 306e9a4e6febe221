// The HTTP(S)/TAMS/FTP file kind: a web resource opened as a file. The open
// probes the server (HEAD, or the byte range 0-0 for names with an
// extension and presigned addresses), following redirects itself; reads go
// through the block cache over the file's own multi handle; writes are PUT
// (or POST/PATCH) requests on the record's easy handle.
#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cloud/block_cache.h"
#include "cloud/http/http_common.h"
#include "cloud/http/http_fetch.h"
#include "cloud/oauth2.h"
#include "cloud/transfer.h"
#include "diag/redact.h"
#include "file/file_kind.h"
#include "file/file_record.h"
#include "file/path_forms.h"
#include "platform/last_error.h"
#include "qvutil/config.h"
#include "qvutil/diag.h"
#include "qvutil/file.h"
#include "qvutil/text.h"

namespace qv_cloud {

namespace {

// Redirects the open follows, at most; the next one is not followed.
constexpr int kMaxRedirects = 5;
// Bytes of a probe's body that are read before the transfer is ended (the
// probe asks for one byte; a server that ignores the range sends it all).
constexpr size_t kProbeBodyLimit = 65536;
// A content length up to this is taken as no size (a probe answered with a
// short text rather than the object).
constexpr uint64_t kSmallestKnownLength = 24;
// Bytes of a write's answer that are read when the caller offers no room
// for it; the transfer ends there.
constexpr size_t kResponseKept = 4096;

bool StartsNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Everything an open HTTP file keeps besides the common record. The fetcher
// comes before the cache: the cache's drain still uses it.
struct HttpFile {
  std::string address;  // the request address after the probe's redirects
  OAuth2TokenState oauth;
  bool has_client = false;
  // Cleared when a redirect leads to another host: the token was issued for
  // the first one.
  bool bearer_allowed = true;
  const char* protocols = "http,https";
  bool ftp = false;
  CURL* easy = nullptr;  // writes
  HttpBlockFetcher fetcher;
  std::unique_ptr<BlockCache> cache;

  ~HttpFile() {
    cache.reset();
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // The request header lines for a request to the address: the bearer
  // header when the host has a client and a token.
  std::vector<std::string> Headers(const std::string& to) {
    std::vector<std::string> lines;
    if (has_client && bearer_allowed) {
      std::string bearer = OAuth2BearerHeader(&oauth, to.c_str());
      if (!bearer.empty()) lines.push_back(std::move(bearer));
    }
    return lines;
  }
};

struct HttpState {
  HttpFile* file;
};

HttpFile* FileOf(FileRecord* r) { return qv_file::KindState<HttpState>(r).file; }

// scheme://host[:port] of an address, lower case; empty when it does not
// parse.
std::string Origin(const std::string& address) {
  std::string origin;
  CURLU* u = curl_url();
  if (u == nullptr) return origin;
  if (curl_url_set(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme != nullptr && host != nullptr) {
      origin = std::string(scheme) + "://" + host + ":" + (port != nullptr ? port : "");
      for (char& c : origin) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

// A Location value resolved against the address that answered it; empty
// when it does not parse.
std::string Resolve(const std::string& base, const std::string& location) {
  std::string out;
  CURLU* u = curl_url();
  if (u == nullptr) return out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The total of a Content-Range value "bytes a-b/total"; false for "*" or
// none.
bool ContentRangeTotal(const std::string& value, uint64_t* total) {
  const size_t slash = value.find('/');
  if (slash == std::string::npos) return false;
  const char* p = value.c_str() + slash + 1;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (__builtin_mul_overflow(v, 10ull, &v) || __builtin_add_overflow(v, uint64_t(*p - '0'), &v)) return false;
  *total = v;
  return true;
}

// ---- one request on an easy handle ----

struct Upload {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  uint64_t sent = 0;
};

size_t UploadRead(char* bytes, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  size_t n = 0;
  if (__builtin_mul_overflow(size, count, &n) || n == 0 || up->sent >= up->length) return 0;
  const uint64_t left = up->length - up->sent;
  const size_t give = left < n ? static_cast<size_t>(left) : n;
  std::memcpy(bytes, up->data + up->sent, give);
  up->sent += give;
  return give;
}

int UploadSeek(void* user, curl_off_t offset, int origin) {
  auto* up = static_cast<Upload*>(user);
  // libcurl rewinds an upload to send it again (after a redirect or an
  // authentication round); only the start is ever asked for.
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > up->length) return CURL_SEEKFUNC_CANTSEEK;
  up->sent = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

curl_slist* HeaderList(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return list;
}

class SlistGuard {
 public:
  explicit SlistGuard(curl_slist* list) : list_(list) {}
  ~SlistGuard() { curl_slist_free_all(list_); }
  SlistGuard(const SlistGuard&) = delete;
  SlistGuard& operator=(const SlistGuard&) = delete;
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_;
};

// ---- open ----

bool DebugLinesOn() {
  uint32_t value = 0;
  if (qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Default", "S3AdvancedDebugInfo", &value, 0) != 0) return false;
  return value != 0;
}

// True when the path as given names a file with an extension, or is a
// presigned address: the probe then asks for the byte range 0-0 rather than
// HEAD (which such servers often refuse or sign differently).
bool ProbeWithRange(const char* path) {
  char ext[qv_file::kPathSize] = {};
  qvOSSplitPath(path, nullptr, nullptr, nullptr, ext);
  return ext[0] != '\0' || std::strstr(path, "Expires=") != nullptr;
}

struct ProbeResult {
  CURLcode curl = CURLE_OK;
  bool sent_bearer = false;
  long status = 0;
  ResponseHeaders headers;
  curl_off_t content_length = -1;
};

// One probe request; it may take timeout_ms in all.
ProbeResult Probe(HttpFile& f, const std::string& address, bool with_range, long timeout_ms) {
  ProbeResult out;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    out.curl = CURLE_OUT_OF_MEMORY;
    return out;
  }
  TransferOptions options;
  options.stall_seconds = HttpStallSeconds();
  options.max_redirects = 0;  // followed here, one hop at a time
  options.protocols = f.protocols;
  CURLcode rc = ApplyConnectionOptions(easy, options);
  std::vector<std::string> lines = f.Headers(address);
  out.sent_bearer = !lines.empty();
  if (!f.ftp) lines.emplace_back("Connection: keep-alive");
  SlistGuard headers(HeaderList(lines));
  BodySink sink;
  sink.limit = kProbeBodyLimit;
  sink.past = BodySink::Past::kEndAtLimit;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, address.c_str());
  set(CURLOPT_VERBOSE, 0L);
  // The stall limit alone would let a server that trickles its body hold the
  // open for hours.
  set(CURLOPT_TIMEOUT_MS, timeout_ms > 0 ? timeout_ms : 1L);
  if (with_range)
    set(CURLOPT_RANGE, "0-0");
  else
    set(CURLOPT_NOBODY, 1L);
  set(CURLOPT_WRITEFUNCTION, CurlWriteBody);
  set(CURLOPT_WRITEDATA, &sink);
  set(CURLOPT_HEADERFUNCTION, CurlCollectHeader);
  set(CURLOPT_HEADERDATA, &out.headers);
  if (headers.get() != nullptr) set(CURLOPT_HTTPHEADER, headers.get());
  if (rc == CURLE_OK) {
    rc = curl_easy_perform(easy);
    // The body is not wanted: a transfer ended for its length is no failure.
    if (rc == CURLE_WRITE_ERROR && sink.ended) rc = CURLE_OK;
    if (rc != CURLE_OK) ErrOut("\ncurl_easy_perform2831(error=%d) %s", rc, curl_easy_strerror(rc));
  }
  out.curl = rc;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &out.content_length);
  curl_easy_cleanup(easy);
  return out;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a path may carry as they are: unreserved, sub-delimiters, ":",
// "@" and "/". Everything else (a blank, a control, a byte of a non-ASCII
// name) would make the address invalid.
bool StandsInPath(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

// The path of an address (after the authority, up to the query or the
// fragment) with every character that may not stand there percent-encoded.
// An escape already there ("%20") is kept; a "%" that starts none is
// encoded itself.
std::string EncodePath(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  const size_t start = address.find_first_of("/?#", scheme + 3);
  if (start == std::string::npos || address[start] != '/') return address;
  const size_t end = address.find_first_of("?#", start);
  const size_t stop = end == std::string::npos ? address.size() : end;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = address.substr(0, start);
  for (size_t i = start; i < stop; ++i) {
    const char c = address[i];
    const bool escape = c == '%' && i + 2 < stop && IsHexDigit(address[i + 1]) && IsHexDigit(address[i + 2]);
    if (StandsInPath(c) || escape) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  out.append(address, stop, std::string::npos);
  return out;
}

// The request address of a path: URL-encoded query and path, "tams"
// standing for "http". Empty when it would not fit a path.
std::string RequestAddress(const char* redirected) {
  const size_t n = std::strlen(redirected);
  std::string encoded(3 * n + 1, '\0');
  const int w = qvEncodeURLString(redirected, encoded.data());
  encoded.resize(w > 0 ? static_cast<size_t>(w) : 0);
  encoded = EncodePath(encoded);
  if (encoded.size() >= qv_file::kPathSize) return {};
  if (strncasecmp(encoded.c_str(), "tams", 4) == 0) encoded.replace(0, 4, "http");
  return encoded;
}

void FailOpen(FileRecord* r, const std::string& address) {
  ErrOut("Error: opening <%s> ", qv_diag::RedactUrlForLog(address.c_str()).c_str());
  delete FileOf(r);
  qv_file::FileRecordFree(r);
}

FileRecord* HttpFileOpen(const qv_file::FileOpenArgs& a) {
  TransferGlobalInit();
  const bool debug = DebugLinesOn();
  // An address that does not fit is refused whole: a cut one would name
  // another resource.
  const std::string address = RequestAddress(a.redirected_path);
  if (address.empty()) {
    ErrOut("Error: opening <%s> the address is too long ", qv_diag::RedactUrlForLog(a.redirected_path).c_str());
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  FileRecord* r = qv_file::FileRecordNew(a, a.redirected_path);
  if (r == nullptr) return nullptr;
  auto* f = new (std::nothrow) HttpFile();
  if (f == nullptr) {
    qv_file::FileRecordFree(r);
    return nullptr;
  }
  qv_file::KindState<HttpState>(r).file = f;
  f->ftp = StartsNoCase(address, "ftp://");
  // An https address stays https, redirects included; plain http may move
  // up to https (and from there never back).
  f->protocols = f->ftp ? "ftp" : StartsNoCase(address, "https://") ? "https" : "http,https";
  if (!f->ftp) {
    // A host without a client file is the usual case, not an error of the
    // open.
    plat::KeepLastError keep;
    f->has_client = OAuth2LoadHostClient(&f->oauth, address.c_str(), OAuth2LoadForm::kOpen);
    if (f->has_client && debug)
      ErrOut("qvOSCreateFile(OAuth credentials loaded=%s, S3File=%s ",
             !f->oauth.clientId.empty() && !f->oauth.clientSecret.empty() ? "yes" : "no",
             qv_diag::RedactUrlForLog(a.redirected_path).c_str());
  }
  f->address = address;

  if ((a.access & QV_GENERIC_WRITE) != 0) {
    // Nothing is asked of the server before the first write.
    r->size = 0;
    return r;
  }

  const bool with_range = ProbeWithRange(a.stripped_path);
  std::string current = address;
  const std::string first_origin = Origin(address);
  ProbeResult probe;
  bool asked_again = false;
  // The whole open, redirects and a second try included, has one deadline.
  const long open_seconds = HttpOpenSeconds();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(open_seconds);
  const auto time_left = [&deadline] {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
  };
  const auto probe_in_time = [&] {
    if (time_left() <= 0) {
      ProbeResult late;
      late.curl = CURLE_OPERATION_TIMEDOUT;
      return late;
    }
    return Probe(*f, current, with_range, time_left());
  };
  for (int hops = 0;; ++hops) {
    probe = probe_in_time();
    if (probe.curl == CURLE_OK && probe.status == 401 && probe.sent_bearer && !asked_again) {
      // A token the server no longer takes: one new token, one more try.
      asked_again = true;
      OAuth2InvalidateToken(&f->oauth);
      probe = probe_in_time();
    }
    if (probe.curl != CURLE_OK || !IsRedirect(probe.status)) break;
    const std::string* location = probe.headers.Find("Location");
    if (location == nullptr || location->empty()) break;
    const std::string target = Resolve(current, *location);
    // Only the status and where it points are logged: the rest of the head
    // may carry cookies and tokens.
    ErrOut("\nRedirect return %ld to <%s>", probe.status, qv_diag::RedactUrlForLog(target.c_str()).c_str());
    if (hops == kMaxRedirects) break;
    if (target.empty() || !(StartsNoCase(target, "https://") ||
                            (!StartsNoCase(current, "https://") && StartsNoCase(target, "http://")))) {
      ErrOut("\nRedirect to <%s> refused ", qv_diag::RedactUrlForLog(target.c_str()).c_str());
      break;
    }
    // The bearer token belongs to the host it was issued for.
    if (Origin(target) != first_origin) f->bearer_allowed = false;
    current = target;
  }

  // The range 0-0 of an empty object cannot be served: 416 with the total 0
  // says that the object exists and holds nothing.
  uint64_t total = 0;
  const std::string* unsatisfied = probe.status == 416 ? probe.headers.Find("Content-Range") : nullptr;
  const bool empty = with_range && unsatisfied != nullptr && ContentRangeTotal(*unsatisfied, &total) && total == 0;
  const bool ok =
      probe.curl == CURLE_OK &&
      (empty || ((probe.status >= 200 && probe.status < 300) || probe.status == 405 || probe.status == 415 ||
                 (f->ftp && probe.status == 0) || (f->ftp && probe.status >= 100 && probe.status < 400)));
  if (!ok) {
    if (probe.curl == CURLE_OK) ErrOut("\nHTTP open answered %ld ", probe.status);
    if (probe.curl == CURLE_OPERATION_TIMEDOUT)
      ErrOut("\nHTTP open not answered within %ld s (HttpOpenSeconds) ", open_seconds);
    FailOpen(r, address);
    plat::SetLastError(LastErrorOfRequest(probe.curl, probe.status));
    return nullptr;
  }

  uint64_t size = 0;
  const std::string* range = probe.headers.Find("Content-Range");
  if (empty) {
    r->size = 0;
  } else if (probe.status == 206 && range != nullptr && ContentRangeTotal(*range, &size) && size != 0) {
    r->size = size;
  } else if (probe.status == 405 || probe.status == 415) {
    r->size = kUnknownSize;
  } else if (probe.status == 206) {
    // A range answered without a total: the length is not known.
    r->size = kUnknownSize;
  } else {
    r->size = probe.content_length > static_cast<curl_off_t>(kSmallestKnownLength)
                  ? static_cast<uint64_t>(probe.content_length)
                  : kUnknownSize;
  }
  f->address = current;
  f->fetcher.SetTarget(
      current, [f] { return f->Headers(f->address); }, [f] { OAuth2InvalidateToken(&f->oauth); }, f->protocols, f->ftp);
  f->cache = std::make_unique<BlockCache>(f->fetcher, a.redirected_path);
  return r;
}

// ---- handle operations ----

int32_t HttpRead(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED* ov, uint64_t at) {
  if (done != nullptr) *done = 0;
  HttpFile* f = FileOf(r);
  if (f == nullptr || f->cache == nullptr) {
    plat::SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (at != qv_file::kNoOffset) r->position = at;
  CacheCursor cursor{r->position, r->previousPosition, r->size};
  uint32_t n = 0;
  const bool ok = f->cache->Read(cursor, buffer, count, &n);
  r->position = cursor.position;
  r->previousPosition = cursor.previous_position;
  if (!ok) return 0;
  if (done != nullptr) *done = n;
  qv_file::CompleteOverlapped(ov, n);
  return 1;
}

enum class Verb { kPut, kPost, kPatch };

Verb VerbOf(const void* extra) {
  const auto* verb = static_cast<const char*>(extra);
  if (verb == nullptr) return Verb::kPut;
  if (strncasecmp(verb, "POST", 4) == 0) return Verb::kPost;
  if (strncasecmp(verb, "PATCH", 5) == 0) return Verb::kPatch;
  return Verb::kPut;
}

int32_t HttpWrite(FileRecord* r, const void* buffer, uint32_t count, uint32_t* written, const void* extra) {
  // On entry the count at written is the room the caller offers for the
  // answer of a JSON POST or PATCH, in its own buffer.
  const uint32_t room = written != nullptr ? *written : 0;
  if (written != nullptr) *written = 0;
  HttpFile* f = FileOf(r);
  if (f == nullptr || (buffer == nullptr && count > 0)) return 0;
  const Verb verb = VerbOf(extra);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (f->ftp && (verb != Verb::kPut || r->position != r->size)) {
    // FTP appends at the end and knows no other verb.
    plat::SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (f->easy == nullptr) f->easy = curl_easy_init();
  if (f->easy == nullptr) return 0;
  CURL* easy = f->easy;
  curl_easy_reset(easy);
  TransferOptions options;
  options.stall_seconds = HttpStallSeconds();
  options.max_redirects = 0;
  options.protocols = f->protocols;
  CURLcode rc = ApplyConnectionOptions(easy, options);
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  if (verb != Verb::kPut) OAuth2RefreshIfExpiring(&f->oauth);
  std::vector<std::string> lines = f->Headers(f->address);
  if (!f->ftp) lines.emplace_back("Connection: keep-alive");
  const bool json = count > 0 && bytes[0] == '{';
  // The answer goes back into the caller's buffer, which holds the larger of
  // the data's length and the room offered, never more.
  const bool answer_back = json && verb != Verb::kPut && room > 0;
  Upload upload{bytes, count, 0};
  if (verb == Verb::kPut) {
    if (!f->ftp && r->position != r->size && count > 0) {
      // A write inside the object names its place: the whole body goes out
      // as the bytes from the position on.
      char range[96];
      std::snprintf(range, sizeof range, "Content-Range: bytes %llu-%llu/*",
                    static_cast<unsigned long long>(r->position),
                    static_cast<unsigned long long>(r->position + count - 1));
      lines.emplace_back(range);
    }
    set(CURLOPT_UPLOAD, 1L);
    if (f->ftp) set(CURLOPT_APPEND, 1L);
    set(CURLOPT_READFUNCTION, UploadRead);
    set(CURLOPT_READDATA, &upload);
    set(CURLOPT_SEEKFUNCTION, UploadSeek);
    set(CURLOPT_SEEKDATA, &upload);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(count));
  } else {
    if (json) lines.emplace_back("Content-Type: application/json");
    set(CURLOPT_CUSTOMREQUEST, verb == Verb::kPost ? "POST" : "PATCH");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(count));
    set(CURLOPT_POSTFIELDS, count > 0 ? static_cast<const char*>(buffer) : "");
  }
  SlistGuard headers(HeaderList(lines));
  // The answer is collected apart and copied into the caller's buffer only
  // after the transfer: the same buffer is the body libcurl is still sending
  // while a server may already answer. An answer nobody takes is read only
  // so far, so an endless one cannot hold the write.
  // With room offered, the answer may fill it exactly; without, the
  // transfer ends once kResponseKept bytes are kept.
  BodySink response;
  response.limit = answer_back ? (count > room ? count : room) : kResponseKept;
  response.past = answer_back ? BodySink::Past::kEnd : BodySink::Past::kEndAtLimit;
  set(CURLOPT_URL, f->address.c_str());
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_WRITEFUNCTION, CurlWriteBody);
  set(CURLOPT_WRITEDATA, &response);
  if (headers.get() != nullptr) set(CURLOPT_HTTPHEADER, headers.get());
  if (rc != CURLE_OK) return 0;
  rc = curl_easy_perform(easy);
  curl_off_t uploaded = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // An answer cut short here ends nothing that was sent: the request counts
  // by its status.
  const bool cut = rc == CURLE_WRITE_ERROR && response.ended && (verb != Verb::kPut || upload.sent == count) &&
                   uploaded >= static_cast<curl_off_t>(count);
  if (cut) rc = CURLE_OK;
  const bool accepted = f->ftp || (status >= 200 && status < 300);
  if (rc != CURLE_OK) {
    ErrOut("\ncurl_easy_perform4185(error=%d) %s", rc, curl_easy_strerror(rc));
    plat::SetLastError(LastErrorOfRequest(rc, status));
    return 0;
  }
  if (!accepted) {
    ErrOut("\nHTTP write <%s> answered %ld ", qv_diag::RedactUrlForLog(f->address.c_str()).c_str(), status);
    if (status == 401) OAuth2InvalidateToken(&f->oauth);
    plat::SetLastError(LastErrorOfRequest(CURLE_OK, status));
    return 0;
  }
  const uint64_t sent = verb == Verb::kPut ? upload.sent : count;
  r->position += sent;
  if (r->size == kUnknownSize || r->position > r->size) r->size = r->position;
  if (answer_back) {
    // The buffer is the caller's own, offered for this answer.
    std::memcpy(const_cast<uint8_t*>(bytes), response.body.data(), response.body.size());
    if (written != nullptr) *written = response.body.empty() ? count : static_cast<uint32_t>(response.body.size());
    if (response.overflow) {
      // The request was taken; only the answer did not fit.
      ErrOut("\nHTTP write <%s>: the answer is longer than the %zu bytes of room; its first %zu bytes kept ",
             qv_diag::RedactUrlForLog(f->address.c_str()).c_str(), response.limit, response.body.size());
      plat::SetLastError(ERROR_MORE_DATA);
      return 0;
    }
    return 1;
  }
  if (written != nullptr) *written = static_cast<uint32_t>(sent);
  return 1;
}

int32_t HttpRelease(FileRecord* r) {
  if (r->dataOwned != 0) std::free(r->data);
  delete FileOf(r);
  qv_file::FileRecordFree(r);
  return 1;
}

void HttpDrain(FileRecord* r) {
  HttpFile* f = FileOf(r);
  if (f != nullptr && f->cache != nullptr) f->cache->Drain();
}

bool IsTransferPath(const char* path) { return qvOSFUseCurl(path); }

const qv_file::FileStorageOps kStorage{.recognise = IsTransferPath,
                                       .open = HttpFileOpen,
                                       .probe = qv_file::ProbeByOpening,
                                       .folder_has_entry = nullptr,
                                       .remove = qv_file::RemoveRefused,
                                       .identity = HttpObjectIdentity};

constexpr qv_file::FileHandleOps MakeHandleOps() {
  qv_file::FileHandleOps ops = qv_file::RecordHandleOps(HttpRead, HttpWrite, HttpRelease, false);
  ops.drain = HttpDrain;
  return ops;
}
constexpr qv_file::FileHandleOps kHandle = MakeHandleOps();

}  // namespace

}  // namespace qv_cloud

namespace qv_file {

extern const FileKind kHttpFileKind;
const FileKind kHttpFileKind{.code = FILE_KIND_HTTP,
                             .name = "HTTP",
                             .traits = kKindCachesReadRecords | kKindRemote | kKindWriteTakesRoom,
                             .storage = &qv_cloud::kStorage,
                             .handle = &qv_cloud::kHandle,
                             .list = nullptr,
                             .state_size = sizeof(qv_cloud::HttpState)};

}  // namespace qv_file
