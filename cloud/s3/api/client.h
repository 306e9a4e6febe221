// s3api: the library's own S3 client over libcurl, with Signature Version 4
// header signing (cloud/sigv4.h). It offers the operations, request and
// result fields, client configuration, retry strategy, error record and
// asynchronous calls that the S3 back end, the Glacier functions and the S3
// listing use, and nothing more.
//
// Start and stop
//   s3api::Init() and s3api::Shutdown() are use-counted. The first Init
//   starts the process's one event-loop thread (one curl multi handle driven
//   with curl_multi_poll / curl_multi_wakeup), the last Shutdown stops it:
//   asynchronous requests still queued or running then complete with the
//   error "ClientShutdown". Synchronous calls work without Init. An
//   asynchronous call made while the loop is stopped completes at once, on
//   the caller's thread, with the error "ClientNotStarted".
//
// Clients
//   s3api::Client client(config, credentials);
//   ClientConfig: scheme, region (empty means us-east-1; lower-cased where it
//   is signed), endpoint override host and port (SetEndpoint() parses
//   "host[:port]", also with a scheme and slashes), virtual addressing,
//   maximum connections (concurrent asynchronous requests of this client; the
//   rest wait in order), request time-out as a stall limit (no byte moved
//   for that long ends the attempt; there is no total time-out), connect
//   time-out, retry strategy. TLS peers and host names are always verified;
//   a private CA is given through the CURL_CA_BUNDLE environment variable,
//   read when the client is made.
//   Credentials: key id, secret, session token (sent as
//   x-amz-security-token). All empty: requests go unsigned. The payload is
//   never signed (x-amz-content-sha256: UNSIGNED-PAYLOAD).
//
// Addressing
//   A bucket given as "/" + name is addressed in the path. A bare bucket
//   goes into the host name (virtual-hosted) when virtual addressing is on,
//   the name is a lower-case DNS label, and the endpoint is neither an IP
//   address, "localhost", nor given with a port; otherwise in the path.
//   Buckets are checked before they enter a host or path (InvalidBucketName
//   otherwise). Keys are URI-encoded per segment with "/" kept and are never
//   normalised: "a//b/../c" reaches the service as written. Redirects are
//   not followed (a 301/307 answer is an error carrying its S3 code).
//
// Results and errors
//   Every operation answers an Outcome<Result>: ok() and result(), or
//   error(): exception_name (the service's <Code>; for answers without a
//   body, a name made from the status such as "NotFound"; for transport
//   failures "NetworkError" or "RequestTimeout"), message, http_status (0 when
//   no answer arrived) and retryable. A 200 answer whose body is an <Error>
//   document (CompleteMultipartUpload, UploadPartCopy, CopyObject) is a
//   failure.
//
// Retries
//   Transport errors, stalls, 5xx answers and throttling (429, SlowDown,
//   Throttling, RequestTimeout) are retried up to retry.max_retries times:
//   the first retry at once, the n-th after 2^(n-1) x scale_factor_ms
//   (the delays 0, 2, 4, 8 ... x scale). Other 4xx answers are never retried.
//   A retried GetObject starts its body again at the buffer's start.
//
// Threads and lifetime
//   Synchronous calls run on the caller's thread (any number of threads may
//   use one client at once; each call borrows one of the client's
//   connections, kept alive for the next call). Asynchronous calls run on
//   the event-loop thread and call their completion there, exactly once.
//   Each asynchronous request owns copies of what it sends and a shared
//   reference to its client's state: a Client may be destroyed while its
//   requests are in flight; they finish and complete as usual. The caller's
//   buffer of an asynchronous GetObject must stay valid until its completion
//   has run. Completions must not block; an exception leaving a completion
//   is swallowed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace s3api {

// ---- start and stop ------------------------------------------------------

// Starts the event-loop thread on the first call. False when it could not be
// started (the count is then unchanged).
bool Init();
// Stops it when the count drops to 0, after every asynchronous request has
// completed ("ClientShutdown" for those cut short); a call at 0 does nothing.
// Called from a completion, it returns at once and the loop ends after it.
void Shutdown();
int UseCount();

// ---- configuration -------------------------------------------------------

enum class Scheme { kHttps, kHttp };

struct RetryStrategy {
  int max_retries = 10;
  int scale_factor_ms = 25;
};

struct ClientConfig {
  Scheme scheme = Scheme::kHttps;
  std::string region;          // empty: us-east-1
  std::string endpoint_host;   // empty: the service's own endpoints
  unsigned endpoint_port = 0;  // 0: the scheme's default
  bool virtual_addressing = true;
  unsigned max_connections = 25;
  uint32_t request_timeout_ms = 3000;  // stall limit
  uint32_t connect_timeout_ms = 1000;
  RetryStrategy retry;

  // "host", "host:port", "[v6]:port", optionally with "http(s)://" and outer
  // slashes. False (nothing changed) for anything else.
  bool SetEndpoint(std::string_view text);
};

struct Credentials {
  std::string access_key_id;
  std::string secret_key;
  std::string session_token;
  bool empty() const { return access_key_id.empty() && secret_key.empty() && session_token.empty(); }
};

// ---- results -------------------------------------------------------------

struct Error {
  std::string exception_name;
  std::string message;
  long http_status = 0;
  bool retryable = false;
};

template <class R>
class Outcome {
 public:
  Outcome() = default;
  Outcome(R result) : ok_(true), result_(std::move(result)) {}    // NOLINT: implicit by design
  Outcome(Error error) : ok_(false), error_(std::move(error)) {}  // NOLINT
  bool ok() const { return ok_; }
  const R& result() const { return result_; }
  R& result() { return result_; }
  const Error& error() const { return error_; }

 private:
  bool ok_ = false;
  R result_{};
  Error error_;
};

struct NoResult {};

// ---- requests and results ------------------------------------------------

struct GetBucketLocationRequest {
  std::string bucket;
};
struct GetBucketLocationResult {
  std::string location_constraint;  // as the service wrote it; empty means us-east-1
};

struct HeadObjectRequest {
  std::string bucket, key;
  std::string range;  // "bytes=a-b", optional
};
struct HeadObjectResult {
  uint64_t content_length = 0;
  std::string storage_class;  // x-amz-storage-class; empty when not sent (STANDARD)
  std::string restore;        // x-amz-restore, raw
  std::string content_type;
  std::map<std::string, std::string> metadata;  // x-amz-meta-<name> (names lower-case)
};

struct GetObjectRequest {
  std::string bucket, key;
  std::string range;  // optional
};
struct GetObjectResult {
  uint64_t content_length = 0;  // Content-Length of the answer
  uint64_t bytes_received = 0;  // bytes stored in the buffer (at most its capacity)
  long http_status = 0;         // 200 or 206
  // The first byte of a 206's Content-Range ("bytes first-last/total").
  bool has_content_range = false;
  uint64_t range_first = 0;
};
using GetObjectOutcome = Outcome<GetObjectResult>;

// Limits of one request beyond the client's own (each 0 or negative: the
// client's behaviour). A transfer that exceeds a limit ends as a
// RequestTimeout.
struct RequestLimits {
  uint32_t total_ms = 0;           // the whole attempt, from its start
  uint32_t low_speed_bytes = 0;    // fewer bytes a second than this ...
  uint32_t low_speed_seconds = 0;  // ... for this long ends the attempt
  int max_retries = -1;            // in place of the retry strategy's count
};

struct PutObjectRequest {
  std::string bucket, key;
  std::string content_type;    // optional
  const void* body = nullptr;  // borrowed for the call
  size_t body_length = 0;
};
struct PutObjectResult {
  std::string etag;
};

struct CreateMultipartUploadRequest {
  std::string bucket, key;
  std::string content_type;
  std::map<std::string, std::string> metadata;  // sent as x-amz-meta-<name>
  std::string storage_class{};                  // "GLACIER" ..., optional
};
struct CreateMultipartUploadResult {
  std::string upload_id;
};

struct UploadPartCopyRequest {
  std::string bucket, key, upload_id;
  int part_number = 0;
  std::string copy_source;        // "bucket/key" or "/bucket/key", not encoded
  std::string copy_source_range;  // "bytes=a-b", optional
};
struct UploadPartCopyResult {
  std::string etag;  // CopyPartResult ETag
};

struct CompletedPart {
  int part_number = 0;
  std::string etag;
};
struct CompleteMultipartUploadRequest {
  std::string bucket, key, upload_id;
  std::vector<CompletedPart> parts;  // sent in part-number order
};
struct CompleteMultipartUploadResult {
  std::string etag;
};

struct AbortMultipartUploadRequest {
  std::string bucket, key, upload_id;
};

struct ListedObject {
  std::string key;
  std::string etag;
  uint64_t size = 0;
  std::string last_modified;
  std::string storage_class;
};

struct ListObjectsV2Request {
  std::string bucket;
  std::string prefix, continuation_token, start_after;  // each optional
};
struct ListObjectsV2Result {
  std::vector<ListedObject> contents;
  bool is_truncated = false;
  std::string next_continuation_token;
  std::string start_after;
};

struct ListObjectsRequest {
  std::string bucket;
  std::string prefix;
};
struct ListObjectsResult {
  std::vector<ListedObject> contents;
  bool is_truncated = false;
};

struct DeleteObjectRequest {
  std::string bucket, key;
};
using DeleteObjectOutcome = Outcome<NoResult>;

struct DeleteObjectsRequest {
  std::string bucket;
  std::vector<std::string> keys;
};
struct DeleteError {
  std::string key, code, message;
};
struct DeleteObjectsResult {
  std::vector<std::string> deleted;
  std::vector<DeleteError> errors;
};
using DeleteObjectsOutcome = Outcome<DeleteObjectsResult>;

struct CopyObjectRequest {
  std::string bucket, key;
  std::string copy_source;         // "bucket/key" or "/bucket/key", not encoded
  std::string metadata_directive;  // "COPY" / "REPLACE", optional
  std::string storage_class;       // "GLACIER" ..., optional
};
struct CopyObjectResult {
  std::string etag;
};

struct RestoreObjectRequest {
  std::string bucket, key;
  int days = 1;
  std::string tier = "Standard";
  std::string range;  // sent as a Range header when not empty
};
struct RestoreObjectResult {
  long http_status = 0;  // 200 (already restored) or 202 (started)
};

// ---- the client ----------------------------------------------------------

struct ClientState;

class Client {
 public:
  Client(ClientConfig config, Credentials credentials);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientConfig& config() const;
  // The state its requests share (internal; tests read its counters).
  const std::shared_ptr<ClientState>& state() const { return state_; }

  Outcome<GetBucketLocationResult> GetBucketLocation(const GetBucketLocationRequest& request) const;
  Outcome<HeadObjectResult> HeadObject(const HeadObjectRequest& request) const;
  // Body into buffer[0, capacity); bytes beyond capacity end the transfer.
  GetObjectOutcome GetObject(const GetObjectRequest& request, void* buffer, size_t capacity) const;
  // As GetObject, on the event-loop thread; done runs there exactly once.
  void GetObjectAsync(const GetObjectRequest& request, void* buffer, size_t capacity,
                      std::function<void(const GetObjectOutcome&)> done, const RequestLimits& limits = {}) const;
  Outcome<PutObjectResult> PutObject(const PutObjectRequest& request) const;
  Outcome<CreateMultipartUploadResult> CreateMultipartUpload(const CreateMultipartUploadRequest& request) const;
  Outcome<UploadPartCopyResult> UploadPartCopy(const UploadPartCopyRequest& request) const;
  Outcome<CompleteMultipartUploadResult> CompleteMultipartUpload(const CompleteMultipartUploadRequest& request) const;
  Outcome<NoResult> AbortMultipartUpload(const AbortMultipartUploadRequest& request) const;
  Outcome<ListObjectsV2Result> ListObjectsV2(const ListObjectsV2Request& request) const;
  Outcome<ListObjectsResult> ListObjects(const ListObjectsRequest& request) const;
  // Run on the event-loop thread; wait with future.wait_for(). A future
  // given up on may be dropped: the request still completes.
  std::future<DeleteObjectOutcome> DeleteObjectCallable(const DeleteObjectRequest& request) const;
  std::future<DeleteObjectsOutcome> DeleteObjectsCallable(const DeleteObjectsRequest& request) const;
  Outcome<CopyObjectResult> CopyObject(const CopyObjectRequest& request) const;
  Outcome<RestoreObjectResult> RestoreObject(const RestoreObjectRequest& request) const;

 private:
  std::shared_ptr<ClientState> state_;
};

}  // namespace s3api
