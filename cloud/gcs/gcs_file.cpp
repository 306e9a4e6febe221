// The Google Cloud Storage kind: objects of the JSON API as files.
//
// A reader asks for the object's metadata at open and serves each read as
// one ranged GET of the object's media. A writer opens a resumable upload
// session at open, sends every full 60 MiB buffer as one chunk announced
// with an open total ("*"), and completes the object at close with the rest
// and the total.
//
// The access token of a path ("access_token=" in its query) travels only in
// the Authorization header: an address ends up in server and proxy logs.
// Every request goes to the API host, whatever host the path names, and the
// bucket and object are percent-encoded whole, so no character of a name can
// add, cut or redirect anything of a request.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "cloud/gcs/gcs_paths.h"
#include "cloud/transfer.h"
#include "diag/redact.h"
#include "file/file_kind.h"
#include "file/file_record.h"
#include "platform/last_error.h"
#include "qvutil/diag.h"

namespace qv_file {

extern const FileKind kGcsFileKind;
extern const FileListOps kGcsListOps;  // cloud/gcs/gcs_find.cpp

namespace {

using qv_cloud::BodySink;
using qv_cloud::HeaderSink;
using qv_cloud::RegionSink;
using qv_cloud::ResponseHeaders;

// Every full buffer goes out as one chunk; chunks other than the last must
// be multiples of the service's 256 KiB unit, which this is.
constexpr uint32_t kChunkSize = 62914560;
static_assert(kChunkSize % 262144 == 0, "open-ended chunks are whole units of 256 KiB");
constexpr const char* kUserAgent = "Kelvane-GCS-Client/1.0";
constexpr size_t kSessionUriSize = 2048;
// Error bodies are kept for reports, never more than this.
constexpr size_t kBodyKeep = 65536;
// A chunk the service keeps answering without taking a byte more is given
// up after this many sends.
constexpr int kMaxSendsWithoutProgress = 3;

struct GcsUploadState {
  char* gcsBucket;  // malloc
  char* gcsObject;  // malloc
  char* gcsToken;   // malloc; decoded, sent only as a bearer header
  char gcsSessionUri[kSessionUriSize];
  uint64_t gcsCommitted;   // bytes the session has persisted
  uint8_t* segmentBuffer;  // kChunkSize bytes, writers only; its first byte is byte gcsCommitted
  uint32_t segmentFilled;
  uint8_t segmentDirty;
  // The session may hold more than gcsCommitted after a failed send: ask it
  // before sending again.
  uint8_t status_unknown;
  // The object is complete, or the session can take nothing more.
  uint8_t finished;
  uint8_t broken;
  CURL* easy;
};

GcsUploadState& State(FileRecord* r) { return KindState<GcsUploadState>(r); }

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string PercentEncode(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (IsUnreserved(*p)) {
      out += static_cast<char>(*p);
    } else {
      out += '%';
      out += kHex[*p >> 4];
      out += kHex[*p & 15];
    }
  }
  return out;
}

std::string ApiBase() { return "https://" + qv_cloud::GcsApiHost(); }

std::string ObjectPath(const GcsUploadState& st) {
  return "/storage/v1/b/" + PercentEncode(st.gcsBucket) + "/o/" + PercentEncode(st.gcsObject);
}

// The last error a status of the service stands for.
uint32_t ErrorOfStatus(long status) {
  if (status == 404) return ERROR_FILE_NOT_FOUND;
  if (status == 401 || status == 403) return ERROR_ACCESS_DENIED;
  return ERROR_UNEXP_NET_ERR;
}

void Fail(uint32_t code) { plat::SetLastError(code); }

// ---- one request ----

// A body kept for parsing or a report: its first kBodyKeep bytes, the rest
// read and dropped.
BodySink KeptBody() {
  BodySink sink;
  sink.limit = kBodyKeep;
  sink.past = BodySink::Past::kDrop;
  return sink;
}

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  ResponseHeaders headers;
  BodySink body = KeptBody();
};

// Makes the easy handle ready for a new request: nothing of an earlier one
// (upload mode, sizes, callbacks) carries over, the connection does.
bool Prepare(FileRecord* r, const std::string& url, curl_slist* headers) {
  GcsUploadState& st = State(r);
  curl_easy_reset(st.easy);
  if (qv_cloud::ApplyConnectionOptions(st.easy) != CURLE_OK) return false;
  curl_easy_setopt(st.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(st.easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(st.easy, CURLOPT_HTTPHEADER, headers);
  return true;
}

// The request's header lines: the given ones, then the bearer line when
// the record holds a token. Null when memory runs out.
// Appends a line to a header list; on failure frees the list and nulls it.
bool AppendHeader(curl_slist** list, const std::string& line) {
  curl_slist* grown = curl_slist_append(*list, line.c_str());
  if (grown == nullptr) {
    curl_slist_free_all(*list);
    *list = nullptr;
    return false;
  }
  *list = grown;
  return true;
}

// Appends "Authorization: Bearer " and the token when the record holds one.
bool GcsAddBearerHeader(FileRecord* r, curl_slist** list) {
  const char* token = State(r).gcsToken;
  return token == nullptr || AppendHeader(list, std::string("Authorization: Bearer ") + token);
}

curl_slist* HeaderList(FileRecord* r, std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines)
    if (!AppendHeader(&list, line)) return nullptr;
  // libcurl would otherwise wait for a 100 Continue before each chunk.
  if (!AppendHeader(&list, "Expect:") || !GcsAddBearerHeader(r, &list)) return nullptr;
  return list;
}

void Perform(FileRecord* r, Answer* answer) {
  GcsUploadState& st = State(r);
  answer->code = curl_easy_perform(st.easy);
  curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &answer->status);
}

// ---- open ----

void ReleaseState(FileRecord* r) {
  GcsUploadState& st = State(r);
  std::free(st.gcsBucket);
  std::free(st.gcsObject);
  std::free(st.gcsToken);
  std::free(st.segmentBuffer);
  if (st.easy != nullptr) curl_easy_cleanup(st.easy);
  st = GcsUploadState{};
}

// Frees a record whose open failed.
void GcsFreeRecord(FileRecord* r) {
  plat::KeepLastError keep;
  ReleaseState(r);
  FileRecordFree(r);
}

bool ReadMetadata(FileRecord* r) {
  GcsUploadState& st = State(r);
  curl_slist* headers = HeaderList(r, {});
  Answer answer;
  if (headers == nullptr || !Prepare(r, ApiBase() + ObjectPath(st), headers)) {
    curl_slist_free_all(headers);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  curl_easy_setopt(st.easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(st.easy, CURLOPT_WRITEFUNCTION, qv_cloud::CurlWriteBody);
  curl_easy_setopt(st.easy, CURLOPT_WRITEDATA, &answer.body);
  Perform(r, &answer);
  curl_slist_free_all(headers);
  if (answer.code != CURLE_OK) {
    ErrOut("GCS metadata request failed: %s", curl_easy_strerror(answer.code));
    Fail(ERROR_UNEXP_NET_ERR);
    return false;
  }
  if (answer.status != 200) {
    ErrOut("GCS metadata request returned HTTP %ld", answer.status);
    Fail(ErrorOfStatus(answer.status));
    return false;
  }
  uint64_t size = 0;
  if (!qv_cloud::GcsSizeOfMetadata(answer.body.body, &size)) {
    ErrOut("GCS metadata of <%s> gives no object size", qv_diag::RedactUrlForLog(r->path).c_str());
    Fail(ERROR_INVALID_DATA);
    return false;
  }
  r->size = size;
  return true;
}

bool StartSession(FileRecord* r) {
  GcsUploadState& st = State(r);
  const std::string url = ApiBase() + "/upload/storage/v1/b/" + PercentEncode(st.gcsBucket) +
                          "/o?uploadType=resumable&name=" + PercentEncode(st.gcsObject);
  curl_slist* headers =
      HeaderList(r, {"Content-Type: application/octet-stream", "X-Upload-Content-Type: application/octet-stream"});
  if (headers == nullptr || !Prepare(r, url, headers)) {
    curl_slist_free_all(headers);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // The session address comes as the Location field.
  HeaderSink start;
  start.record = r;
  start.session_uri = State(r).gcsSessionUri;
  BodySink body = KeptBody();
  curl_easy_setopt(st.easy, CURLOPT_POST, 1L);
  curl_easy_setopt(st.easy, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(st.easy, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(st.easy, CURLOPT_WRITEFUNCTION, qv_cloud::CurlWriteBody);
  curl_easy_setopt(st.easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(st.easy, CURLOPT_HEADERFUNCTION, qv_cloud::CurlHeaderSink);
  curl_easy_setopt(st.easy, CURLOPT_HEADERDATA, &start);
  const CURLcode code = curl_easy_perform(st.easy);
  long status = 0;
  curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    ErrOut("GCS resumable upload init failed: %s", curl_easy_strerror(code));
    Fail(ERROR_UNEXP_NET_ERR);
    return false;
  }
  // A writer without a session could store nothing: a refused token or a
  // missing bucket fails the open, not every write and the close.
  if (status != 200) {
    st.gcsSessionUri[0] = '\0';
    ErrOut("GCS resumable upload init returned HTTP %ld", status);
    Fail(status == 404 ? ERROR_PATH_NOT_FOUND : ErrorOfStatus(status));
    return false;
  }
  if (st.gcsSessionUri[0] == '\0') {
    ErrOut("GCS resumable upload response did not include a Location header");
    Fail(ERROR_UNEXP_NET_ERR);
    return false;
  }
  // The chunks and the bearer token go only to the API host the session
  // was asked of.
  const std::string base = ApiBase() + "/";
  if (std::strncmp(st.gcsSessionUri, base.c_str(), base.size()) != 0) {
    ErrOut("GCS resumable upload session is not on the API host: %s",
           qv_diag::RedactUrlForLog(st.gcsSessionUri).c_str());
    st.gcsSessionUri[0] = '\0';
    Fail(ERROR_UNEXP_NET_ERR);
    return false;
  }
  return true;
}

FileRecord* GcsFileOpen(const FileOpenArgs& args) {
  const char* path = args.redirected_path;
  FileRecord* r = FileRecordNew(args, path);
  if (r == nullptr) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  r->size = 0;
  GcsUploadState& st = State(r);
  std::string bucket;
  std::optional<std::string> object;
  std::optional<std::string> token;
  // Web addresses carry their names percent-encoded; "gs://" paths carry
  // them as they are.
  const bool named = qv_cloud::GcsParseUrl(path, &bucket, &object, &token) == 0 && object.has_value() &&
                     qv_cloud::IsGcsBucketName(bucket);
  if (named && qv_cloud::GcsPathIsWebAddress(path)) *object = qv_cloud::GcsPercentDecoded(*object);
  if (!named || object->empty() || object->find('\0') != std::string::npos) {
    ErrOut("GCS: <%s> names no Cloud Storage object", qv_diag::RedactUrlForLog(path).c_str());
    GcsFreeRecord(r);
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The token was a query value: it is sent as the value it stood for.
  if (token.has_value()) {
    *token = qv_cloud::GcsPercentDecoded(*token);
    if (!qv_cloud::IsBearerToken(*token)) {
      ErrOut("GCS: the access token of <%s> is not a token", qv_diag::RedactUrlForLog(path).c_str());
      GcsFreeRecord(r);
      Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  st.gcsBucket = strdup(bucket.c_str());
  st.gcsObject = strdup(object->c_str());
  st.gcsToken = token.has_value() ? strdup(token->c_str()) : nullptr;
  if (st.gcsBucket == nullptr || st.gcsObject == nullptr || (token.has_value() && st.gcsToken == nullptr)) {
    GcsFreeRecord(r);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!qv_cloud::TransferGlobalInit() || (st.easy = curl_easy_init()) == nullptr) {
    GcsFreeRecord(r);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if ((args.access & QV_GENERIC_READ) != 0 && !ReadMetadata(r)) {
    GcsFreeRecord(r);
    return nullptr;
  }
  if ((args.access & QV_GENERIC_WRITE) != 0) {
    r->size = 0;
    st.segmentBuffer = static_cast<uint8_t*>(std::malloc(kChunkSize));
    if (st.segmentBuffer == nullptr) {
      GcsFreeRecord(r);
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (!StartSession(r)) {
      GcsFreeRecord(r);
      return nullptr;
    }
  }
  r->position = 0;
  return r;
}

// ---- read ----

bool IsRangeAnswer(long status) { return status == 206; }
bool IsRangeOrWholeAnswer(long status) { return status == 206 || status == 200; }

// The first byte of a 206's Content-Range, or -1.
int64_t RangeStart(const ResponseHeaders& headers) {
  const std::string* value = headers.Find("Content-Range");
  if (value == nullptr || value->compare(0, 6, "bytes ") != 0) return -1;
  const char* p = value->c_str() + 6;
  if (*p < '0' || *p > '9') return -1;
  return std::strtoll(p, nullptr, 10);
}

int32_t GcsRead(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED* ov, uint64_t /*at*/) {
  GcsUploadState& st = State(r);
  if (r->position >= r->size) {
    CompleteOverlapped(ov, 0);
    return 1;
  }
  if (st.easy == nullptr) return 0;
  if (count == 0) {
    CompleteOverlapped(ov, 0);
    return 1;
  }
  const uint64_t last = std::min<uint64_t>(r->position + count - 1, r->size - 1);
  const uint64_t wanted = last - r->position + 1;
  char range[80];
  std::snprintf(range, sizeof range, "Range: bytes=%llu-%llu", static_cast<unsigned long long>(r->position),
                static_cast<unsigned long long>(last));
  curl_slist* headers = HeaderList(r, {range});
  if (headers == nullptr || !Prepare(r, ApiBase() + ObjectPath(st) + "?alt=media", headers)) {
    curl_slist_free_all(headers);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The body goes straight into the caller's buffer once the status shows
  // it is the bytes asked for (a 200 only when they are the whole object);
  // more than was asked for is not the range and ends the transfer.
  RegionSink sink;
  sink.easy = st.easy;
  sink.is_data = r->position == 0 && last + 1 == r->size ? IsRangeOrWholeAnswer : IsRangeAnswer;
  sink.target = static_cast<uint8_t*>(buffer);
  sink.capacity = wanted;
  sink.other = KeptBody();
  ResponseHeaders response;
  curl_easy_setopt(st.easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(st.easy, CURLOPT_WRITEFUNCTION, qv_cloud::CurlWriteRegion);
  curl_easy_setopt(st.easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(st.easy, CURLOPT_HEADERFUNCTION, qv_cloud::CurlCollectHeader);
  curl_easy_setopt(st.easy, CURLOPT_HEADERDATA, &response);
  const CURLcode code = curl_easy_perform(st.easy);
  long status = 0;
  curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  if ((sink.judged() && !sink.data) || (code == CURLE_OK && !sink.judged() && status != 206 && status != 200)) {
    ErrOut("GCS read returned HTTP %ld", status);
    Fail(ErrorOfStatus(status));
    return 0;
  }
  if (code != CURLE_OK) {
    ErrOut("GCS read failed: %s", curl_easy_strerror(code));
    Fail(ERROR_UNEXP_NET_ERR);
    return 0;
  }
  // A 206 must be the range asked for, from its first byte on.
  if (status == 206 && RangeStart(response) != static_cast<int64_t>(r->position)) {
    ErrOut("GCS read answered another range than bytes %llu-%llu", static_cast<unsigned long long>(r->position),
           static_cast<unsigned long long>(last));
    Fail(ERROR_INVALID_DATA);
    return 0;
  }
  r->previousPosition = r->position;
  r->position += sink.received;
  if (done != nullptr) *done = static_cast<uint32_t>(sink.received);
  CompleteOverlapped(ov, static_cast<uint32_t>(sink.received));
  return 1;
}

// ---- write ----

// The bytes the session holds according to a 308's Range field; -1 when
// the field is malformed.
int64_t PersistedOf(const ResponseHeaders& headers) {
  return qv_cloud::GcsPersistedBytes(headers.Find("Range") != nullptr ? headers.Find("Range")->c_str() : nullptr);
}

// One PUT to the session: `n` bytes at gcsCommitted (none for a status
// request), with the total when `total` is not null.
void PutToSession(FileRecord* r, const uint8_t* bytes, uint64_t n, const uint64_t* total, Answer* answer) {
  GcsUploadState& st = State(r);
  char range[96];
  const auto first = static_cast<unsigned long long>(st.gcsCommitted);
  if (n == 0) {
    if (total != nullptr)
      std::snprintf(range, sizeof range, "Content-Range: bytes */%llu", static_cast<unsigned long long>(*total));
    else
      std::snprintf(range, sizeof range, "Content-Range: bytes */*");
  } else if (total != nullptr) {
    std::snprintf(range, sizeof range, "Content-Range: bytes %llu-%llu/%llu", first, first + n - 1,
                  static_cast<unsigned long long>(*total));
  } else {
    std::snprintf(range, sizeof range, "Content-Range: bytes %llu-%llu/*", first, first + n - 1);
  }
  curl_slist* headers = HeaderList(r, {range, "Content-Type: application/octet-stream"});
  if (headers == nullptr || !Prepare(r, st.gcsSessionUri, headers)) {
    curl_slist_free_all(headers);
    answer->code = CURLE_OUT_OF_MEMORY;
    return;
  }
  // The shared read callback hands out the record's TransferBuffer: point
  // it at the bytes, which the record does not own.
  r->data = const_cast<uint8_t*>(bytes);
  r->dataLength = n;
  r->dataCapacity = n;
  r->dataReadOffset = 0;
  r->dataOwned = 0;
  curl_easy_setopt(st.easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(st.easy, CURLOPT_READFUNCTION, qv_cloud::CurlReadFromBuffer);
  curl_easy_setopt(st.easy, CURLOPT_READDATA, r);
  curl_easy_setopt(st.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(n));
  curl_easy_setopt(st.easy, CURLOPT_WRITEFUNCTION, qv_cloud::CurlWriteBody);
  curl_easy_setopt(st.easy, CURLOPT_WRITEDATA, &answer->body);
  curl_easy_setopt(st.easy, CURLOPT_HEADERFUNCTION, qv_cloud::CurlCollectHeader);
  curl_easy_setopt(st.easy, CURLOPT_HEADERDATA, &answer->headers);
  Perform(r, answer);
  curl_slist_free_all(headers);
  r->data = nullptr;
  r->dataLength = r->dataCapacity = r->dataReadOffset = 0;
}

enum class Sent { kAll, kSome, kFailed };

// What a 308 says of a send of n bytes at gcsCommitted: the new committed
// count in *persisted, or false when it is outside what was sent (the
// session lost bytes it had, or claims bytes it never got).
bool Accepted(FileRecord* r, const Answer& answer, uint64_t n, uint64_t* persisted) {
  const GcsUploadState& st = State(r);
  const int64_t stored = PersistedOf(answer.headers);
  if (stored < 0 || static_cast<uint64_t>(stored) < st.gcsCommitted ||
      static_cast<uint64_t>(stored) > st.gcsCommitted + n) {
    ErrOut("GCS upload session reports %lld bytes stored where %llu to %llu were expected",
           static_cast<long long>(stored), static_cast<unsigned long long>(st.gcsCommitted),
           static_cast<unsigned long long>(st.gcsCommitted + n));
    return false;
  }
  *persisted = static_cast<uint64_t>(stored);
  return true;
}

// The session holds `persisted` bytes now: the buffer keeps only what it
// still lacks.
uint64_t TakeUpTo(GcsUploadState& st, uint64_t persisted) {
  const uint64_t took = persisted - st.gcsCommitted;
  std::memmove(st.segmentBuffer, st.segmentBuffer + took, st.segmentFilled - took);
  st.segmentFilled -= static_cast<uint32_t>(took);
  st.gcsCommitted = persisted;
  return took;
}

void Broken(FileRecord* r, uint32_t code) {
  State(r).broken = 1;
  Fail(code);
}

// Asks the session how many bytes it holds after a send whose outcome is
// unknown, and drops from the buffer what it took.
bool Resynchronise(FileRecord* r) {
  GcsUploadState& st = State(r);
  Answer answer;
  PutToSession(r, nullptr, 0, nullptr, &answer);
  if (answer.code != CURLE_OK) {
    ErrOut("GCS resumable upload chunk failed: %s", curl_easy_strerror(answer.code));
    Fail(ERROR_UNEXP_NET_ERR);
    return false;
  }
  if (answer.status == 200 || answer.status == 201) {
    ErrOut("GCS upload session was completed before the object was written (HTTP %ld)", answer.status);
    Broken(r, ERROR_INVALID_DATA);
    return false;
  }
  if (answer.status != 308) {
    ErrOut("GCS upload chunk returned HTTP %ld", answer.status);
    Fail(ErrorOfStatus(answer.status));
    return false;
  }
  uint64_t persisted = 0;
  if (!Accepted(r, answer, st.segmentFilled, &persisted)) {
    Broken(r, ERROR_INVALID_DATA);
    return false;
  }
  TakeUpTo(st, persisted);
  st.status_unknown = 0;
  return true;
}

// Sends the full buffer as an open-ended chunk and keeps in it what the
// session did not take. kSome when it took fewer bytes.
Sent SendChunk(FileRecord* r, uint64_t* took) {
  const uint64_t n = kChunkSize;
  GcsUploadState& st = State(r);
  *took = 0;
  Answer answer;
  PutToSession(r, st.segmentBuffer, n, nullptr, &answer);
  if (answer.code != CURLE_OK) {
    ErrOut("GCS resumable upload chunk failed: %s", curl_easy_strerror(answer.code));
    st.status_unknown = 1;
    Fail(ERROR_UNEXP_NET_ERR);
    return Sent::kFailed;
  }
  if (answer.status == 200 || answer.status == 201) {
    // The session is complete: the object ends before the bytes still to come.
    ErrOut("GCS upload chunk completed the object early (HTTP %ld): the upload is lost", answer.status);
    Broken(r, ERROR_INVALID_DATA);
    return Sent::kFailed;
  }
  if (answer.status != 308) {
    ErrOut("GCS upload chunk returned HTTP %ld", answer.status);
    if (answer.status >= 500) st.status_unknown = 1;
    Fail(ErrorOfStatus(answer.status));
    return Sent::kFailed;
  }
  uint64_t persisted = 0;
  if (!Accepted(r, answer, n, &persisted)) {
    Broken(r, ERROR_INVALID_DATA);
    return Sent::kFailed;
  }
  *took = TakeUpTo(st, persisted);
  return *took == n ? Sent::kAll : Sent::kSome;
}

// Sends the full buffer. When the session takes fewer bytes, the rest stays
// at the front of the buffer and goes out again, from the end the session
// reports, once the buffer is full again.
bool SendBuffer(FileRecord* r) {
  GcsUploadState& st = State(r);
  if (st.status_unknown != 0 && !Resynchronise(r)) return false;
  int without_progress = 0;
  while (st.segmentFilled == kChunkSize) {
    uint64_t took = 0;
    if (SendChunk(r, &took) == Sent::kFailed) return false;
    without_progress = took == 0 ? without_progress + 1 : 0;
    if (without_progress >= kMaxSendsWithoutProgress) {
      ErrOut("GCS upload session takes no more bytes at %llu", static_cast<unsigned long long>(st.gcsCommitted));
      Fail(ERROR_WRITE_FAULT);
      return false;
    }
  }
  return true;
}

bool Writable(FileRecord* r) {
  GcsUploadState& st = State(r);
  if (st.gcsSessionUri[0] == '\0') {
    ErrOut("GCS: No upload session URI available");
    Fail(ERROR_WRITE_FAULT);
    return false;
  }
  if (st.broken != 0 || st.finished != 0) {
    ErrOut("GCS: the upload of <%s> can take no more bytes", qv_diag::RedactUrlForLog(r->path).c_str());
    Fail(ERROR_WRITE_FAULT);
    return false;
  }
  // An upload only appends: bytes elsewhere would land at the end.
  if (r->position != st.gcsCommitted + st.segmentFilled) {
    ErrOut("GCS: write at %llu refused: the object is written in order and ends at %llu",
           static_cast<unsigned long long>(r->position),
           static_cast<unsigned long long>(st.gcsCommitted + st.segmentFilled));
    Fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

int32_t GcsFileWrite(FileRecord* r, const void* data, uint32_t length, uint32_t* written, const void* /*extra*/) {
  if (written != nullptr) *written = 0;
  if (data == nullptr && length > 0) return 0;
  if (!Writable(r)) return 0;
  GcsUploadState& st = State(r);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t taken = 0;
  bool ok = true;
  // A full buffer goes out before a byte more is taken, so that a write
  // that fails has taken nothing of its own bytes and can be made again.
  while (taken < length) {
    if (st.segmentFilled == kChunkSize || st.status_unknown != 0) {
      if (!SendBuffer(r)) {
        ok = false;
        break;
      }
    }
    const uint32_t rest = length - taken;
    const uint32_t n = std::min(rest, kChunkSize - st.segmentFilled);
    std::memcpy(st.segmentBuffer + st.segmentFilled, bytes + taken, n);
    st.segmentFilled += n;
    st.segmentDirty = 1;
    taken += n;
  }
  r->previousPosition = r->position;
  r->position += taken;
  if (r->position > r->size) r->size = r->position;
  if (written != nullptr) *written = taken;
  return ok ? 1 : 0;
}

// Completes the object with the rest of the buffer and the total; an object
// whose bytes have all gone out (the empty one included) is completed with
// "bytes */total".
bool Finish(FileRecord* r) {
  GcsUploadState& st = State(r);
  if (st.status_unknown != 0 && !Resynchronise(r)) return false;
  int without_progress = 0;
  for (;;) {
    const uint64_t total = st.gcsCommitted + st.segmentFilled;
    Answer answer;
    PutToSession(r, st.segmentBuffer, st.segmentFilled, &total, &answer);
    if (answer.code != CURLE_OK) {
      ErrOut("GCS final upload chunk failed: %s", curl_easy_strerror(answer.code));
      Fail(ERROR_UNEXP_NET_ERR);
      return false;
    }
    if (answer.status == 200 || answer.status == 201) {
      st.gcsCommitted = total;
      st.segmentFilled = 0;
      st.finished = 1;
      return true;
    }
    if (answer.status != 308) {
      ErrOut("GCS final upload returned HTTP %ld", answer.status);
      Fail(ErrorOfStatus(answer.status));
      return false;
    }
    // The session kept only part of the last bytes: send the rest.
    uint64_t persisted = 0;
    if (!Accepted(r, answer, st.segmentFilled, &persisted)) {
      Fail(ERROR_INVALID_DATA);
      return false;
    }
    const uint64_t took = TakeUpTo(st, persisted);
    without_progress = took == 0 ? without_progress + 1 : 0;
    if (without_progress >= kMaxSendsWithoutProgress) {
      ErrOut("GCS final upload returned HTTP 308 without completing the object");
      Fail(ERROR_WRITE_FAULT);
      return false;
    }
  }
}

int32_t GcsFileClose(FileRecord* r) {
  GcsUploadState& st = State(r);
  bool ok = true;
  uint32_t code = ERROR_SUCCESS;
  if ((r->access & QV_GENERIC_WRITE) != 0) {
    if (st.gcsSessionUri[0] == '\0') {
      ErrOut("GCS: <%s> was not written: no upload session", qv_diag::RedactUrlForLog(r->path).c_str());
      ok = false;
      code = ERROR_WRITE_FAULT;
    } else if (st.broken != 0) {
      ErrOut("GCS: <%s> was not completed", qv_diag::RedactUrlForLog(r->path).c_str());
      ok = false;
      code = ERROR_WRITE_FAULT;
    } else if (st.finished == 0 && !Finish(r)) {
      ok = false;
      code = plat::GetLastError();
    }
  }
  ReleaseState(r);
  FileRecordFree(r);
  if (!ok) Fail(code);
  return ok ? 1 : 0;
}

bool Recognise(const char* path) { return qv_cloud::GcsIsPath(path); }

constexpr FileStorageOps kGcsStorageOps{.recognise = Recognise,
                                        .open = GcsFileOpen,
                                        .probe = ProbeByOpening,
                                        .folder_has_entry = nullptr,
                                        .remove = RemoveRefused,
                                        .identity = qv_cloud::GcsObjectIdentity};
constexpr FileHandleOps kGcsHandleOps = RecordHandleOps(GcsRead, GcsFileWrite, GcsFileClose, false);

}  // namespace

// Objects are never deleted by the library; folder enumeration is the
// listing's.
const FileKind kGcsFileKind{.code = FILE_KIND_GCS,
                            .name = "Google Cloud Storage",
                            .traits = kKindRemote,
                            .storage = &kGcsStorageOps,
                            .handle = &kGcsHandleOps,
                            .list = &kGcsListOps,
                            .state_size = sizeof(GcsUploadState)};

}  // namespace qv_file
