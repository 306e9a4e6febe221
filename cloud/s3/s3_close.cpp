// The S3 close, which builds the target from the segment objects, and the
// deleter of qvOSDeleteFile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cloud/s3/aws_credentials.h"
#include "cloud/s3/s3_file.h"
#include "cloud/s3/s3_paths.h"
#include "cloud/s3/s3_settings.h"
#include "diag/redact.h"
#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/diag.h"
#include "qvutil/os.h"

namespace qv_cloud {

namespace {

// How long the deleter and the segment cleanup wait for one request.
constexpr std::chrono::milliseconds kDeleteWait{12000};
// The service deletes at most this many keys per DeleteObjects.
constexpr size_t kDeleteBatch = 1000;
// A listing has at most one page per listed key; more pages than parts
// (and a margin for objects someone else put there) mean a broken service.
constexpr size_t kMaxListPages = kS3MaxParts + 100;
// Part copies run at once by the close.
constexpr uint64_t kCopyThreads = 4;

uint32_t Elapsed(int64_t start) { return static_cast<uint32_t>(qvOSGetMs() - start); }

// Where one part of the target comes from.
struct PartSource {
  std::string key;
  std::string range;  // empty: the whole object
};

// Every object under the segment folder, all pages of the listing.
std::vector<std::string> S3ListSegments(S3Object& o) {
  std::vector<std::string> keys;
  s3api::ListObjectsV2Request req;
  req.bucket = o.bucket;
  req.prefix = o.segment_folder;
  for (size_t page = 0; page < kMaxListPages; ++page) {
    auto res = o.client->ListObjectsV2(req);
    if (!res.ok()) {
      ErrOut("Aws::Deleted err exception: %s \n", res.error().exception_name.c_str());
      ErrOut("Aws::Deleted err ERROR: %s \n", res.error().message.c_str());
      break;
    }
    for (const auto& obj : res.result().contents) keys.push_back(obj.key);
    if (!res.result().is_truncated || res.result().next_continuation_token.empty()) break;
    req.continuation_token = res.result().next_continuation_token;
  }
  return keys;
}

// Deletes keys in batches; false when any is left.
bool DeleteKeys(const s3api::Client& client, const std::string& bucket, const std::vector<std::string>& keys,
                std::string* error) {
  bool all = true;
  for (size_t i = 0; i < keys.size(); i += kDeleteBatch) {
    s3api::DeleteObjectsRequest req{.bucket = bucket, .keys = {}};
    req.keys.assign(keys.begin() + static_cast<ptrdiff_t>(i),
                    keys.begin() + static_cast<ptrdiff_t>(std::min(keys.size(), i + kDeleteBatch)));
    auto future = client.DeleteObjectsCallable(req);
    if (future.wait_for(kDeleteWait) != std::future_status::ready) {
      *error = "DeleteObjects timed out";
      all = false;
      continue;
    }
    auto res = future.get();
    if (!res.ok()) {
      *error = S3ErrorText(res.error());
      all = false;
    } else if (!res.result().errors.empty()) {
      const auto& e = res.result().errors.front();
      *error = e.code + ": " + e.message + " (" + e.key + ")";
      all = false;
    }
  }
  return all;
}

// Aborts the pending upload, if any: nothing is left pending on the service
// for the target once the close is over.
void AbortUpload(S3Object& o) {
  if (o.upload_id.empty()) return;
  auto res = o.client->AbortMultipartUpload({.bucket = o.bucket, .key = o.key, .upload_id = o.upload_id});
  if (!res.ok())
    ErrOut("\nS3 close: the unfinished upload of %s could not be aborted: %s\n", o.log_key.c_str(),
           S3ErrorText(res.error()).c_str());
  o.upload_id.clear();
}

// Makes segment n a stored object of `want` bytes: its bytes as this
// record or the object at open left them, zeros for the rest.
bool CompleteSegment(S3Object& o, uint64_t n, uint64_t want) {
  if (!S3LoadSegment(o, n)) return false;
  if (o.filled < want) {
    std::memset(o.buffer + o.filled, 0, want - o.filled);
    o.filled = want;
    o.dirty = true;
  }
  if (o.stored.count(n) == 0) o.dirty = true;
  return S3PutSegment(o);
}

// Builds the target from the segments: true when it was completed.
bool Compose(FileRecord* r, S3Object& o) {
  const uint64_t size = r->size == kUnknownSize ? 0 : r->size;
  const uint64_t segments = (size + kS3SegmentSize - 1) / kS3SegmentSize;
  // An object that fits the buffer, which holds all of it, goes up as it is.
  if (segments == 1 && o.loaded && o.index == 0 && o.filled >= size) {
    auto put = o.client->PutObject({.bucket = o.bucket,
                                    .key = o.key,
                                    .content_type = o.content_type,
                                    .body = o.buffer,
                                    .body_length = static_cast<size_t>(size)});
    if (!put.ok()) {
      o.last_error = S3ErrorText(put.error());
      // Kept for a later try: what was written is not lost.
      S3PutSegment(o);
    }
    return put.ok();
  }
  if (!S3PutSegment(o)) return false;
  if (segments > kS3MaxParts) {
    ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvFileS3): %s\n",
              "S3 multipart upload exceeds the supported part-number range");
    o.last_error = "more parts than the service takes";
    return false;
  }
  if (segments == 0) {
    auto put = o.client->PutObject({.bucket = o.bucket, .key = o.key, .content_type = o.content_type});
    if (!put.ok()) o.last_error = S3ErrorText(put.error());
    return put.ok();
  }
  // Every part's source is settled first: a failure here starts no upload
  // (the close aborts the one the open started).
  std::vector<PartSource> sources;
  for (uint64_t n = 0; n < segments; ++n) {
    const uint64_t start = n * kS3SegmentSize;
    const uint64_t want = std::min(kS3SegmentSize, size - start);
    auto it = o.stored.find(n);
    char range[64];
    if (it != o.stored.end() && it->second >= want) {
      std::snprintf(range, sizeof range, "bytes=0-%llu", static_cast<unsigned long long>(want - 1));
      sources.push_back({S3SegmentObjectName(o, n), it->second > want ? range : ""});
    } else if (it == o.stored.end() && start + want <= o.existing_size) {
      std::snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(start),
                    static_cast<unsigned long long>(start + want - 1));
      sources.push_back({o.key, range});
    } else {
      if (!CompleteSegment(o, n, want)) return false;
      sources.push_back({S3SegmentObjectName(o, n), ""});
    }
  }

  // The upload the open started is used; a record that has none starts it
  // now.
  s3api::Error failure;
  if (o.upload_id.empty() && !S3StartUpload(o, "close", &failure)) {
    ErrOut("Aws::HeadObject exception/error    THREE: %s %s\n", failure.exception_name.c_str(),
           failure.message.c_str());
    o.last_error = S3ErrorText(failure);
    return false;
  }
  const std::string upload_id = o.upload_id;
  // The copies run on the service: a few at once keep it busy.
  std::vector<s3api::CompletedPart> parts(segments);
  std::atomic<uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  auto copy_parts = [&] {
    for (uint64_t n = next++; n < segments && !failed; n = next++) {
      const int part = static_cast<int>(n + 1);
      const std::string source = o.bucket + "/" + sources[n].key;
      S3TraceOut("\nS3Trace: UploadPartCopy begin part=%d copySource=%s", part,
                 S3NamesShown(o) ? source.c_str() : qv_diag::kRedactedMark);
      const int64_t t0 = qvOSGetMs();
      auto copied = o.client->UploadPartCopy({.bucket = o.bucket,
                                              .key = o.key,
                                              .upload_id = upload_id,
                                              .part_number = part,
                                              .copy_source = source,
                                              .copy_source_range = sources[n].range});
      S3TraceOut("\nS3Trace: UploadPartCopy end success=%d elapsedMs=%u", copied.ok() ? 1 : 0, Elapsed(t0));
      if (!copied.ok()) {
        ErrOut("Aws::GetObject <%s> exception/error: %s %s\n", o.log_key.c_str(), copied.error().exception_name.c_str(),
               copied.error().message.c_str());
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!failed.exchange(true)) o.last_error = S3ErrorText(copied.error());
        return;
      }
      parts[n] = {.part_number = part, .etag = copied.result().etag};
    }
  };
  std::vector<std::thread> helpers;
  for (uint64_t i = 1; i < std::min<uint64_t>(kCopyThreads, segments); ++i) {
    try {
      helpers.emplace_back(copy_parts);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the closing thread copies the rest
    }
  }
  copy_parts();
  for (std::thread& t : helpers) t.join();
  if (failed) {
    AbortUpload(o);
    return false;
  }
  S3TraceOut("\nS3Trace: CompleteMultipartUpload begin bucket=%s key=%s parts=%d", o.log_bucket.c_str(),
             o.log_key.c_str(), static_cast<int>(parts.size()));
  const int64_t start = qvOSGetMs();
  auto done = o.client->CompleteMultipartUpload(
      {.bucket = o.bucket, .key = o.key, .upload_id = upload_id, .parts = std::move(parts)});
  S3TraceOut("\nS3Trace: CompleteMultipartUpload end success=%d elapsedMs=%u", done.ok() ? 1 : 0, Elapsed(start));
  if (!done.ok()) {
    ErrOut("\nAws::HeadObject exception/error    FOUR: %s %s\n", done.error().exception_name.c_str(),
           done.error().message.c_str());
    o.last_error = S3ErrorText(done.error());
    AbortUpload(o);
    return false;
  }
  o.upload_id.clear();
  return true;
}

// The segment objects are garbage once the target is built: every page of
// them goes.
void DeleteSegments(S3Object& o) {
  if (o.segment_folder.empty() || o.stored.empty()) return;
  if (!s3api::Init()) return;
  std::string error;
  const std::vector<std::string> keys = S3ListSegments(o);
  if (!DeleteKeys(*o.client, o.bucket, keys, &error))
    ErrOut("\nS3 close: segment objects of %s stay under %s: %s\n", o.log_key.c_str(),
           S3NamesShown(o) ? o.segment_folder.c_str() : qv_diag::kRedactedMark, error.c_str());
  s3api::Shutdown();
}

}  // namespace

bool S3StartUpload(S3Object& o, const char* when, s3api::Error* error) {
  S3TraceOut("\nS3Trace: CreateMultipartUpload(%s) begin bucket=%s key=%s", when, o.log_bucket.c_str(),
             o.log_key.c_str());
  const int64_t start = qvOSGetMs();
  auto created = o.client->CreateMultipartUpload(
      {.bucket = o.bucket, .key = o.key, .content_type = o.content_type, .metadata = {}});
  S3TraceOut("\nS3Trace: CreateMultipartUpload(%s) end success=%d elapsedMs=%u", when, created.ok() ? 1 : 0,
             Elapsed(start));
  if (!created.ok()) {
    *error = created.error();
    return false;
  }
  o.upload_id = created.result().upload_id;
  return true;
}

int32_t S3FileClose(FileRecord* r) {
  S3Object* o = S3Of(r);
  int32_t result = 1;
  if (o != nullptr && o->client != nullptr) {
    bool built = true;
    if (o->written) {
      built = Compose(r, *o);
      if (built) DeleteSegments(*o);
    } else if (o->creates) {
      // A file created and closed without a write exists, empty.
      auto put = o->client->PutObject({.bucket = o->bucket, .key = o->key, .content_type = o->content_type});
      built = put.ok();
      if (!built) o->last_error = S3ErrorText(put.error());
    }
    // The object went up whole, or could not be built: the upload the
    // open started is not used.
    AbortUpload(*o);
    if (!built) {
      ErrOut("\nS3 close: %s was not written; %llu segment objects stay under \"%s\"; last error: %s\n",
             qv_diag::RedactUrlForLog(r->path).c_str(), static_cast<unsigned long long>(o->stored.size()),
             o->segment_folder.c_str(), o->last_error.c_str());
      plat::SetLastError(ERROR_WRITE_FAULT);
      result = 0;
    }
  }
  delete o;
  S3Of(r) = nullptr;
  qv_file::FileRecordFree(r);
  AwsSdkRelease();
  return result;
}

int32_t S3FileDelete(const char* path) {
  S3TraceOut("\nS3Trace: DeleteFile routed to AWS actual=%s", qv_diag::RedactUrlForLog(path).c_str());
  S3PathParts parts;
  if (!ParseS3Path(path, &parts) || parts.refused) {
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  const std::string bucket = parts.bucket.value_or("");
  const std::string key = parts.key.value_or("");
  if (bucket.size() < 2 || key.empty()) {
    plat::SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const std::string name = bucket.substr(1);
  AwsSdkAcquire();
  S3ReadSettings();
  s3api::Credentials credentials{parts.access_key_id.value_or(""), parts.secret_key.value_or(""),
                                 parts.session_token.value_or("")};
  std::string region;
  if (credentials.access_key_id.empty() || credentials.secret_key.empty()) {
    S3TraceOut("\nS3Trace: DeleteFile credential lookup bucket=%s", S3BucketName(parts.log_bucket));
    AwsCredentials file;
    if (AwsAccess(name.c_str(), &file) == 1) {
      credentials.access_key_id = file.access_key_id;
      credentials.secret_key = file.secret_key;
      region = file.region;
    } else {
      credentials = {};
    }
  }
  if (credentials.access_key_id.empty() && credentials.secret_key.empty()) credentials = {};

  // Tight limits: a host thread waits in qvOSDeleteFile.
  s3api::ClientConfig config;
  config.request_timeout_ms = 8000;
  config.connect_timeout_ms = 5000;
  config.max_connections = 2;
  config.retry = {.max_retries = 1, .scale_factor_ms = 25};
  if (!region.empty()) config.region = region;
  if (!S3ConfigureEndpoint(config, parts.host.value_or(""))) {
    AwsSdkRelease();
    plat::SetLastError(ERROR_BAD_NETPATH);
    return 0;
  }
  S3TraceOut(
      "\nS3Trace: DeleteFile client config connectTimeoutMs=%ld requestTimeoutMs=%ld maxConnections=%u retries=%ld "
      "retryStrategy=%s endpoint=%s",
      5000L, 8000L, 2u, 1L, "custom_default_retry", config.endpoint_host.c_str());
  auto client = std::make_unique<s3api::Client>(config, credentials);
  if (S3IsServiceDomain(path)) {
    S3TraceOut("\nS3Trace: DeleteFile GetBucketLocation begin bucket=%s region=%s", S3BucketName(parts.log_bucket),
               config.region.c_str());
    std::string found = S3AskBucketRegion(*client, name, "DeleteFile GetBucketLocation");
    if (!found.empty() && found != config.region) {
      config.region = found;
      client = std::make_unique<s3api::Client>(config, credentials);
    }
  }

  int32_t result = 0;
  if (s3api::Init()) {
    S3TraceOut("\nS3Trace: DeleteFile DeleteObject begin bucket=%s key=%s", S3BucketName(parts.log_bucket),
               parts.log_key.c_str());
    int64_t start = qvOSGetMs();
    auto one = client->DeleteObjectCallable({.bucket = name, .key = key});
    if (one.wait_for(kDeleteWait) != std::future_status::ready) {
      S3TraceOut("\nS3Trace: DeleteFile DeleteObject timed out elapsedMs=%u waitTimeoutMs=%ld", Elapsed(start),
                 static_cast<long>(kDeleteWait.count()));
    } else {
      auto res = one.get();
      S3TraceOut("\nS3Trace: DeleteFile DeleteObject end success=%d elapsedMs=%u", res.ok() ? 1 : 0, Elapsed(start));
      if (res.ok())
        result = 1;
      else
        S3TraceOut("\nS3Trace: DeleteFile DeleteObject failure exception=%s message=%s",
                   res.error().exception_name.c_str(), res.error().message.c_str());
    }
    if (result == 0) {
      S3TraceOut("\nS3Trace: DeleteFile DeleteObjects fallback begin bucket=%s key=%s", S3BucketName(parts.log_bucket),
                 parts.log_key.c_str());
      start = qvOSGetMs();
      auto many = client->DeleteObjectsCallable({.bucket = name, .keys = {key}});
      if (many.wait_for(kDeleteWait) != std::future_status::ready) {
        S3TraceOut("\nS3Trace: DeleteFile DeleteObjects fallback timed out elapsedMs=%u waitTimeoutMs=%ld",
                   Elapsed(start), static_cast<long>(kDeleteWait.count()));
      } else {
        auto res = many.get();
        S3TraceOut("\nS3Trace: DeleteFile DeleteObjects fallback end success=%d elapsedMs=%u", res.ok() ? 1 : 0,
                   Elapsed(start));
        if (res.ok() && res.result().errors.empty()) result = 1;
      }
    }
    // A request given up on still completes safely: the client's state
    // outlives it and the shutdown cuts it short.
    client.reset();
    s3api::Shutdown();
  }
  AwsSdkRelease();
  return result;
}

}  // namespace qv_cloud
