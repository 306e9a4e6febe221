// The S3 file kind: its row, the open and the reads.
//
// Every record makes a client of its own (endpoint, credentials, region),
// learns the object's size and storage class when it opens an existing
// object, and keeps the rest for the writer and the close
// (cloud/s3/s3_write.cpp, cloud/s3/s3_close.cpp).
#include "cloud/s3/s3_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "cloud/s3/aws_credentials.h"
#include "cloud/s3/glacier.h"
#include "cloud/s3/s3_paths.h"
#include "cloud/s3/s3_region.h"
#include "cloud/s3/s3_settings.h"
#include "diag/redact.h"
#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/cloud.h"
#include "qvutil/diag.h"
#include "qvutil/os.h"

namespace qv_cloud {

namespace {

uint32_t Elapsed(int64_t start) { return static_cast<uint32_t>(qvOSGetMs() - start); }

const char* SetOrUnset(const std::string& s) { return s.empty() ? "<unset>" : "<set>"; }

// The last error of a failed HeadObject: what a host can tell apart.
uint32_t LastErrorOf(const s3api::Error& e) {
  if (e.http_status == 404) return ERROR_FILE_NOT_FOUND;
  if (e.http_status == 403) return ERROR_ACCESS_DENIED;
  return ERROR_UNEXP_NET_ERR;
}

void MakeClient(S3Object& o) { o.client = std::make_unique<s3api::Client>(o.config, o.credentials); }

// A writer that makes or replaces the object asks at the open whether the
// service will take it by starting the upload the close composes into: 0,
// or the last error of the refusal (a missing bucket, credentials refused
// for writing).
uint32_t StartUploadAtOpen(S3Object& o) {
  s3api::Error e;
  if (S3StartUpload(o, "open", &e)) return 0;
  ErrOut("Aws::HeadObject exception/error     TWO: %s %s\n", e.exception_name.c_str(), e.message.c_str());
  if (e.http_status == 404) return ERROR_PATH_NOT_FOUND;
  if (e.http_status == 401 || e.http_status == 403) return ERROR_ACCESS_DENIED;
  return ERROR_UNEXP_NET_ERR;
}

// Releases what a failed open made, the SDK use included.
FileRecord* FailOpen(FileRecord* r, uint32_t last_error) {
  delete S3Of(r);
  S3Of(r) = nullptr;
  qv_file::FileRecordFree(r);
  AwsSdkRelease();
  plat::SetLastError(last_error);
  return nullptr;
}

// The region of an object on the service's own domains: the credential
// file's or the default, then the bucket's location.
void FindRegion(S3Object& o) {
  o.region = o.region.empty() ? S3DefaultRegion() : o.region;
  o.config.region = o.region;
  MakeClient(o);
  S3TraceOut("\nS3Trace: GetBucketLocation begin bucket=%s region=%s endpoint=%s", o.log_bucket.c_str(),
             o.config.region.c_str(), o.config.endpoint_host.c_str());
  std::string region = S3AskBucketRegion(*o.client, o.bucket.substr(1), "GetBucketLocation");
  if (region.empty() || region == o.config.region) return;
  o.config.region = o.region = region;
  MakeClient(o);
  // The region is known now: a second answer may refine it, but its
  // failure leaves the open going on with this region.
  S3TraceOut("\nS3Trace: GetBucketLocation retry begin bucket=%s region=%s", o.log_bucket.c_str(), region.c_str());
  std::string again = S3AskBucketRegion(*o.client, o.bucket.substr(1), "GetBucketLocation retry");
  if (!again.empty() && again != o.config.region) {
    o.config.region = o.region = again;
    MakeClient(o);
  }
}

FileRecord* S3FileOpen(const qv_file::FileOpenArgs& a) {
  AwsSdkAcquire();
  S3ReadSettings();
  FileRecord* r = qv_file::FileRecordNew(a, a.redirected_path);
  if (r == nullptr) {
    AwsSdkRelease();
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  S3Object* o = new (std::nothrow) S3Object;
  if (o == nullptr) return FailOpen(r, ERROR_NOT_ENOUGH_MEMORY);
  S3Of(r) = o;

  S3PathParts parts;
  if (!ParseS3Path(a.redirected_path, &parts) || parts.refused) return FailOpen(r, ERROR_FILENAME_EXCED_RANGE);
  o->bucket = parts.bucket.value_or("");
  o->key = parts.key.value_or("");
  o->content_type = parts.content_type.value_or("");
  o->log_bucket = parts.log_bucket;
  o->log_key = parts.log_key;
  if (o->bucket.size() < 2 || o->key.empty()) return FailOpen(r, ERROR_FILE_NOT_FOUND);
  if (!S3ConfigureEndpoint(o->config, parts.host.value_or(""))) return FailOpen(r, ERROR_BAD_NETPATH);

  o->credentials.access_key_id = parts.access_key_id.value_or("");
  o->credentials.secret_key = parts.secret_key.value_or("");
  o->credentials.session_token = parts.session_token.value_or("");
  if (o->credentials.access_key_id.empty() && o->credentials.secret_key.empty()) {
    AwsCredentials file;
    if (AwsAccess(o->bucket.c_str() + 1, &file) != 1) {
      S3TraceOut("\nS3Trace: qvOSAwsAccess failed bucket=%s", S3BucketName(o->log_bucket));
    } else {
      o->credentials.access_key_id = file.access_key_id;
      o->credentials.secret_key = file.secret_key;
      o->region = file.region;
      S3TraceOut("\nS3Trace: qvOSAwsAccess succeeded bucket=%s region=%s", S3BucketName(o->log_bucket),
                 o->region.c_str());
    }
  }
  if (o->credentials.access_key_id.empty() && o->credentials.secret_key.empty()) o->credentials = {};

  // The parsed path decides where the object lives, not the path the
  // caller gave before redirection.
  if (S3IsServiceDomain(a.redirected_path)) {
    FindRegion(*o);
  } else {
    if (!o->region.empty()) o->config.region = o->region;
    MakeClient(*o);
  }

  if (S3AdvancedDebugInfoValue() != 0) {
    ErrOut("\nqvOSCreateFile(Bucket=%s, Region=%s, Key ID=%s, Secret=%s, S3File=%s", o->log_bucket.c_str(),
           o->config.region.c_str(), SetOrUnset(o->credentials.access_key_id), SetOrUnset(o->credentials.secret_key),
           qv_diag::RedactUrlForLog(a.redirected_path).c_str());
  } else {
    ErrOut("\nqvOSCreateFile(Bucket=%s, Region=%s", o->log_bucket.c_str(), o->config.region.c_str());
  }

  const uint32_t d = a.disposition;
  const bool writes = (a.access & QV_GENERIC_WRITE) != 0;
  if (d == QV_OPEN_EXISTING || d == QV_OPEN_ALWAYS || d == QV_CREATE_NEW) {
    r->size = 0;
    S3TraceOut("\nS3Trace: HeadObject begin bucket=%s key=%s", o->log_bucket.c_str(), o->log_key.c_str());
    const int64_t start = qvOSGetMs();
    auto head = o->client->HeadObject({.bucket = o->bucket, .key = o->key, .range = ""});
    S3TraceOut("\nS3Trace: HeadObject end success=%d elapsedMs=%u", head.ok() ? 1 : 0, Elapsed(start));
    if (head.ok()) {
      // A new file must not replace one that is there.
      if (d == QV_CREATE_NEW) return FailOpen(r, ERROR_FILE_EXISTS);
      r->size = head.result().content_length;
      o->existing_size = r->size;
      const std::string& cls = head.result().storage_class;
      if (cls == "GLACIER" || cls == "DEEP_ARCHIVE") {
        o->glacier_class = true;
        o->glacier_restored = head.result().restore.find("ongoing-request=\"false\"") != std::string::npos;
        S3TraceOut("\nS3Trace: object storage class is Glacier warm=%d key=%s", o->glacier_restored ? 1 : 0,
                   o->log_key.c_str());
      }
      return r;
    }
    // Only a missing object is a new one: after a refusal or a server
    // failure nothing is known of what is there.
    const s3api::Error& e = head.error();
    S3TraceOut("\nS3Trace: HeadObject failure status=%ld exception=%s message=%s", e.http_status,
               e.exception_name.c_str(), e.message.c_str());
    if (e.http_status == 404 && d != QV_OPEN_EXISTING) {
      o->creates = writes;
      if (const uint32_t refused = writes ? StartUploadAtOpen(*o) : 0) return FailOpen(r, refused);
      return r;
    }
    if (e.http_status != 404)
      ErrOut("Aws::HeadObject exception/error    ONE: %s %s\n", e.exception_name.c_str(), e.message.c_str());
    return FailOpen(r, LastErrorOf(e));
  }
  // CREATE_ALWAYS and TRUNCATE_EXISTING start the object afresh.
  r->size = 0;
  // A read record lives on in the handle cache: only a writer may leave an
  // object behind.
  o->creates = writes;
  if (const uint32_t refused = writes ? StartUploadAtOpen(*o) : 0) return FailOpen(r, refused);
  return r;
}

// A record that was written reads what it wrote: segment by segment
// through the buffer, which holds this record's bytes over the object's.
bool ReadWritten(S3Object& o, uint64_t position, uint8_t* out, uint32_t count, uint32_t* got) {
  *got = 0;
  while (*got < count) {
    const uint64_t at = position + *got;
    if (!S3LoadSegment(o, at / kS3SegmentSize)) return false;
    const uint64_t offset = at % kS3SegmentSize;
    const uint64_t n = std::min<uint64_t>(count - *got, kS3SegmentSize - offset);
    // Bytes of the segment beyond what it holds were never written.
    const uint64_t held = o.filled > offset ? std::min(n, o.filled - offset) : 0;
    std::memcpy(out + *got, o.buffer + offset, held);
    std::memset(out + *got + held, 0, n - held);
    *got += static_cast<uint32_t>(n);
  }
  return true;
}

// Reads through the record's block cache, made on the first read.
bool S3ReadCached(FileRecord* r, S3Object& o, void* out, uint32_t count, uint32_t* got) {
  *got = 0;
  if (count == 0) return true;
  if (!o.cache) {
    // Out of memory here fails the read, as every other allocation of the
    // kind does; nothing is kept half made.
    try {
      o.fetcher = std::make_unique<S3BlockFetcher>(*o.client, o.bucket, o.key);
      o.cache = std::make_unique<BlockCache>(*o.fetcher, o.key);
      o.cache->SetRestoreHook(GlacierRestoreHook(r));
    } catch (const std::bad_alloc&) {
      o.cache.reset();
      o.fetcher.reset();
      plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  CacheCursor cursor{.position = r->position, .previous_position = r->previousPosition, .size = r->size};
  return o.cache->Read(cursor, out, count, got);
}

// A record the handle cache hands out again starts with an empty cache and
// asks for its storage class and restore state again: the object may have
// been archived, restored or rewritten in another class since the record
// was opened.
void S3FileDrain(FileRecord* r) {
  if (S3Of(r) != nullptr && S3Of(r)->cache) S3Of(r)->cache->Drain();
  GlacierRefresh(r);
}

int32_t S3FileRead(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED* ov, uint64_t /*at*/) {
  if (done != nullptr) *done = 0;
  if (r->size == kUnknownSize || r->position > r->size) return 0;
  uint64_t left = r->size - r->position;
  if (count > left) count = static_cast<uint32_t>(left);
  uint32_t got = 0;
  S3Object& o = *S3Of(r);
  const bool ok = o.written ? ReadWritten(o, r->position, static_cast<uint8_t*>(buffer), count, &got)
                            : S3ReadCached(r, o, buffer, count, &got);
  if (count > 0 && !ok) {
    plat::SetLastError(ERROR_UNEXP_NET_ERR);
    return 0;
  }
  r->previousPosition = r->position;
  r->position += got;
  if (done != nullptr) *done = got;
  qv_file::CompleteOverlapped(ov, got);
  return 1;
}

const qv_file::FileStorageOps kStorage{.recognise = qv_file::IsS3Path,
                                       .open = S3FileOpen,
                                       .probe = qv_file::ProbeByOpening,
                                       .folder_has_entry = qv_file::FolderHasEntryByListing,
                                       .remove = S3FileDelete,
                                       .identity = S3ObjectIdentity};

constexpr qv_file::FileHandleOps kHandle = [] {
  qv_file::FileHandleOps ops = qv_file::RecordHandleOps(S3FileRead, S3FileWrite, S3FileClose, true);
  ops.drain = S3FileDrain;
  return ops;
}();

}  // namespace

S3Object::~S3Object() { std::free(buffer); }

std::string S3ErrorText(const s3api::Error& e) {
  return e.exception_name + ": " + e.message + " (" + std::to_string(e.http_status) + ")";
}

bool S3ReadRange(S3Object& o, uint64_t offset, void* out, uint32_t count, uint32_t* got) {
  *got = 0;
  if (count == 0) return true;
  char range[64];
  std::snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(offset + count - 1));
  auto res = o.client->GetObject({.bucket = o.bucket, .key = o.key, .range = range}, out, count);
  if (!res.ok()) {
    ErrOut("Aws::Error exception: %s \n", res.error().exception_name.c_str());
    ErrOut("Aws::Error message: %s \n", res.error().message.c_str());
    return false;
  }
  *got = static_cast<uint32_t>(res.result().bytes_received);
  return true;
}

bool S3ConfigureEndpoint(s3api::ClientConfig& config, const std::string& host) {
  // Plain HTTP only ever reaches a loopback endpoint; certificates are
  // always verified (S3VerifySSL 0 is refused where it is read).
  const bool plain = S3EndpointUsesPlainHttp(host.c_str());
  config.scheme = plain ? s3api::Scheme::kHttp : s3api::Scheme::kHttps;
  return host.empty() || config.SetEndpoint(host);
}

bool S3IsServiceDomain(const char* path) {
  return path != nullptr &&
         (std::strstr(path, "amazonaws.com") != nullptr || std::strstr(path, "amazon.com") != nullptr);
}

std::string S3AskBucketRegion(const s3api::Client& client, const std::string& bucket_name, const char* what) {
  const int64_t start = qvOSGetMs();
  auto loc = client.GetBucketLocation({.bucket = bucket_name});
  S3TraceOut("\nS3Trace: %s end success=%d elapsedMs=%u", what, loc.ok() ? 1 : 0, Elapsed(start));
  char region[kS3RegionSize] = {};
  if (loc.ok()) {
    if (S3BucketLocationToRegion(loc.result().location_constraint.c_str(), region, sizeof region) != 0) return "";
    return region;
  }
  if (S3RegionFromErrorMessage(loc.error().message.c_str(), region, sizeof region) != 0) return "";
  return region;
}

}  // namespace qv_cloud

namespace qv_file {

extern const FileKind kS3FileKind;
extern const FileListOps kS3ListOps;  // cloud/s3/s3_find.cpp
// S3 and Glacier objects: a folder is a key prefix ending in '/'. Folder
// listings arrive with the S3 listing; until then a folder lists empty.
const FileKind kS3FileKind{.code = FILE_KIND_S3,
                           .name = "S3",
                           .traits = kKindCachesReadRecords | kKindRemote | kKindFolderBySeparator,
                           .storage = &qv_cloud::kStorage,
                           .handle = &qv_cloud::kHandle,
                           .list = &kS3ListOps,
                           .state_size = sizeof(qv_cloud::S3Object*)};

}  // namespace qv_file
