// qvOSHTTPCommand: one REST request with a verb, header lines and a body,
// the response handed to the caller.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/http/http_common.h"
#include "cloud/oauth2.h"
#include "cloud/transfer.h"
#include "file/file_record.h"
#include "platform/last_error.h"
#include "qvutil/cloud.h"
#include "qvutil/diag.h"
#include "qvutil/memory.h"

namespace {

using namespace qv_cloud;

// Redirects followed, at most (the sixth target of a chain is not).
constexpr long kMaxRedirects = 5;

enum class Verb { kPost, kPatch, kPut, kGet, kDelete, kUnknown };

// Each verb is compared in any case over its own length.
Verb VerbOf(const char* verb) {
  struct Row {
    const char* name;
    Verb verb;
  };
  static const Row kVerbs[] = {
      {"POST", Verb::kPost}, {"PATCH", Verb::kPatch},   {"PUT", Verb::kPut},
      {"GET", Verb::kGet},   {"DELETE", Verb::kDelete},
  };
  for (const Row& row : kVerbs)
    if (strncasecmp(verb, row.name, std::strlen(row.name)) == 0) return row.verb;
  return Verb::kUnknown;
}

// "#" and "+" would be read as a fragment and as a space by the server.
std::string EscapeHashAndPlus(const char* address) {
  std::string out;
  for (const char* p = address; *p != '\0'; ++p) {
    if (*p == '#')
      out += "%23";
    else if (*p == '+')
      out += "%2b";
    else
      out += *p;
  }
  return out;
}

bool IsSeparator(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  return c == 0xA7 || c == '\r' || c == '\n' ||
         (c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] == 0xA7);
}

// Header lines are separated by the byte 0xA7 (the "§" of the hosts' single-
// byte code page; its UTF-8 form separates too). A line end also ends a
// line: inside a header it would start another one the caller never
// wrote. The caller's text is only read.
bool AppendHeaderLines(const char* text, curl_slist** list) {
  const std::string copy(text);
  const std::string_view all(copy);
  size_t start = 0;
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !IsSeparator(all, i)) continue;
    std::string_view piece = all.substr(start, i - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) {
      curl_slist* more = curl_slist_append(*list, std::string(piece).c_str());
      if (more == nullptr) return false;
      *list = more;
    }
    if (i < all.size() && static_cast<unsigned char>(all[i]) == 0xC2) ++i;
    start = i + 1;
  }
  return true;
}

// The body of an upload, handed out from its start again when a redirect
// makes libcurl send it once more.
struct BodyCursor {
  const char* data;
  size_t size;
  size_t position;
};

size_t ReadBody(char* out, size_t size, size_t count, void* user) {
  auto* b = static_cast<BodyCursor*>(user);
  size_t n = 0;
  if (__builtin_mul_overflow(size, count, &n) || b->position >= b->size) return 0;
  const size_t give = b->size - b->position < n ? b->size - b->position : n;
  std::memcpy(out, b->data + b->position, give);
  b->position += give;
  return give;
}

int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* b = static_cast<BodyCursor*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > b->size) return CURL_SEEKFUNC_CANTSEEK;
  b->position = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// The request of one verb on the handle.
void SetVerb(CURL* easy, Verb verb, BodyCursor* body) {
  // A body option given a null pointer would make libcurl read the body from
  // its default source (standard input); an empty body is an empty text.
  const char* fields = body->data != nullptr ? body->data : "";
  const curl_off_t length = static_cast<curl_off_t>(body->size);
  switch (verb) {
    case Verb::kPost:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, fields);
      break;
    case Verb::kPatch:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, fields);
      break;
    case Verb::kPut:
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadBody);
      curl_easy_setopt(easy, CURLOPT_READDATA, body);
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, SeekBody);
      curl_easy_setopt(easy, CURLOPT_SEEKDATA, body);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, length);
      break;
    case Verb::kGet:
      // A body given with GET is not sent.
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case Verb::kDelete:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (length > 0) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, fields);
      }
      break;
    case Verb::kUnknown:
      break;
  }
}

struct RecordDeleter {
  void operator()(FileRecord* r) const {
    if (r->dataOwned != 0) QVFree(r->data);
    delete r;
  }
};

}  // namespace

int32_t qvOSHTTPCommand(const char* address, const char* verb, const char* header_lines, const char* body,
                        uint32_t body_length, char** response, uint32_t* response_length, uint32_t time_limit_ms) {
  if (response != nullptr) *response = nullptr;
  if (response_length != nullptr) *response_length = 0;
  if (address == nullptr || verb == nullptr || header_lines == nullptr || (body == nullptr && body_length != 0) ||
      (response_length != nullptr && response == nullptr))
    return 0;
  // Refused rather than cut: a shortened address names another resource.
  const size_t given = strnlen(address, kMaxAddressLength + 1);
  const std::string url = given > kMaxAddressLength ? std::string() : EscapeHashAndPlus(address);
  if (url.empty() || url.size() > kMaxAddressLength) {
    ErrOut("\nqvOSHTTPCommand: address empty or longer than %zu characters, not sent", kMaxAddressLength);
    return 0;
  }
  const Verb kind = VerbOf(verb);
  if (kind == Verb::kUnknown) {
    ErrOut("\nqvOSHTTPCommand(%s): verb <%.16s> is none of POST, PATCH, PUT, GET, DELETE",
           RedactUrlForLog(url.c_str()).c_str(), verb);
    return 0;
  }
  if (!TransferGlobalInit()) return 0;
  std::unique_ptr<FileRecord, RecordDeleter> record(new FileRecord{});
  record->kind = FILE_KIND_HTTP;
  std::snprintf(record->path, sizeof record->path, "%s", url.c_str());
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return 0;

  OAuth2TokenState token;
  curl_slist* headers = nullptr;
  if (IsHttpAddress(url) || IsHttpsAddress(url)) {
    OAuth2LoadHostClient(&token, url.c_str(), OAuth2LoadForm::kCommand);
    OAuth2AddBearerHeader(&token, url.c_str(), &headers);
  }
  bool ok = AppendHeaderLines(header_lines, &headers);

  TransferOptions options;
  options.stall_seconds = HttpStallSeconds();
  options.max_redirects = kMaxRedirects;
  // An https request stays https along its redirects. libcurl drops the
  // Authorization line (the bearer token) when a redirect leaves the host.
  options.protocols = IsHttpsAddress(url) ? "https" : "http,https";
  ok = ok && ApplyConnectionOptions(easy, options) == CURLE_OK;

  ResponseHeaders received;
  // A response longer than the limit ends the request.
  RecordBufferSink sink{record.get(), HttpResponseLimit()};
  BodyCursor upload{body, body != nullptr ? body_length : 0u, 0};
  if (ok) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit_ms));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CurlWriteRecordBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, CurlCollectHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &received);
    SetVerb(easy, kind, &upload);
  }

  int32_t result = 0;
  uint32_t last_error = 0;
  if (ok) {
    const CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      ErrOut("\ncurl_easy_perform3622(error=%d) ", static_cast<int>(rc));
      if (sink.overflow)
        ErrOut("\nqvOSHTTPCommand(%s): the response is longer than %llu bytes (HttpResponseLimit)",
               RedactUrlForLog(url.c_str()).c_str(), static_cast<unsigned long long>(sink.limit));
      else if (rc == CURLE_OPERATION_TIMEDOUT)
        ErrOut("\nqvOSHTTPCommand(%s): %s", RedactUrlForLog(url.c_str()).c_str(), curl_easy_strerror(rc));
    }
    if (status >= 300 && status <= 399) {
      // Of a response only its status and where it points are logged: its
      // other lines may carry cookies and tokens.
      const std::string* location = received.Find("Location");
      ErrOut("\nqvOSHTTPCommand: redirect %ld to <%s> not followed", status,
             location != nullptr ? RedactUrlForLog(location->c_str()).c_str() : "");
    }
    if (sink.overflow)
      last_error = ERROR_FILE_TOO_LARGE;
    else if (rc != CURLE_OK || status < 200 || status > 299)
      last_error = LastErrorOfRequest(rc, status);
    if (rc == CURLE_OK && status >= 200 && status <= 299) {
      result = 1;
      if (response_length != nullptr) {
        if (record->data == nullptr) {
          record->data = static_cast<uint8_t*>(QVAlloc(1));
          if (record->data == nullptr) {
            result = 0;
          } else {
            record->data[0] = 0;
            record->dataLength = 0;
            record->dataOwned = 1;
          }
        }
        if (result == 1) {
          *response = reinterpret_cast<char*>(record->data);
          *response_length = static_cast<uint32_t>(record->dataLength);
          record->data = nullptr;
          record->dataOwned = 0;
        }
      }
    }
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  if (last_error != 0) plat::SetLastError(last_error);
  return result;
}
