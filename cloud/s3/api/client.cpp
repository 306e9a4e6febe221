// The S3 client's operations: each builds its request, runs it, and reads
// the result fields from the answer.
#include "cloud/s3/api/client.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "cloud/s3/api/event_loop.h"
#include "cloud/s3/api/request.h"
#include "cloud/s3/api/xml.h"
#include "cloud/sigv4.h"

namespace s3api {

namespace {

using detail::Exchange;
using detail::OperationRequest;
using detail::Sink;

// Accepts a decimal number only if it runs to the end of the text: "1024" gives 1024, while "1024
// B" and an empty text give 0. A caller cannot tell such a 0 from a real zero. Digits beyond 64
// bits come back as strtoull's largest value.
uint64_t ParseU64(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 10);
  return (end && *end == '\0') ? v : 0;
}

// For an exchange that succeeded but whose body cannot be used: the error keeps the HTTP status,
// so http_status may be 200 here, and it is marked not retryable.
Error MalformedAnswer(const Exchange& ex, const char* what) {
  return {"MalformedAnswer", std::string("the answer is not a valid ") + what + " document", ex.status, false};
}

// Parses the XML answer and hands its root element to read, after checking
// its name.
template <class R, class Read>
Outcome<R> FromXml(const Exchange& ex, const char* root_name, Read read, const char* other_root_name = nullptr) {
  // A failed exchange passes its own error on before any parsing, so callers can hand over the
  // exchange straight after RunSync.
  if (!ex.ok) return ex.error;
  auto doc = detail::ParseXml(ex.body.other.body);
  const char* root = doc ? doc->RootElement()->Value() : "";
  // The root name is compared exactly, case included. When neither accepted name matches, the
  // error mentions root_name only.
  if (!doc || (std::strcmp(root, root_name) != 0 && !(other_root_name && std::strcmp(root, other_root_name) == 0)))
    return MalformedAnswer(ex, root_name);
  R result;
  // The elements belong to doc, which goes away on return, so read must copy what it needs into
  // the result and keep no pointer to an element.
  read(doc->RootElement(), &result);
  return result;
}

// Shared by both list operations. Appends one entry per direct Contents child in document order
// and leaves what is already in *out; a Size that is not a plain number becomes 0.
void ReadListedObjects(const TiXmlElement* root, std::vector<ListedObject>* out) {
  for (const TiXmlElement* c = root->FirstChildElement("Contents"); c; c = c->NextSiblingElement("Contents")) {
    ListedObject o;
    o.key = detail::ChildText(c, "Key");
    o.etag = detail::ChildText(c, "ETag");
    o.size = ParseU64(detail::ChildText(c, "Size"));
    o.last_modified = detail::ChildText(c, "LastModified");
    o.storage_class = detail::ChildText(c, "StorageClass");
    out->push_back(std::move(o));
  }
}

// Just these four spellings count. Anything else, an empty text included, is false, so a listing
// without a readable IsTruncated is taken as complete.
bool IsTrue(const std::string& text) { return text == "true" || text == "TRUE" || text == "True" || text == "1"; }

// A std::string must not be built from a null pointer, so an unset bundle becomes an empty string.
std::string CaBundle() {
  const char* v = qv_cloud::CaBundleFromEnvironment();
  return v ? v : "";
}

}  // namespace

bool ClientConfig::SetEndpoint(std::string_view text) {
  // The view need not end in a null character, so the length is checked before strncasecmp reads 8
  // or 7 characters.
  if (text.size() >= 8 && strncasecmp(text.data(), "https://", 8) == 0)
    text.remove_prefix(8);
  else if (text.size() >= 7 && strncasecmp(text.data(), "http://", 7) == 0)
    text.remove_prefix(7);
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  // Parsed into locals first, so that a refused text leaves both endpoint fields as they were.
  std::string host;
  unsigned port = 0;
  if (!qv_cloud::ParseHostPort(text, &host, &port)) return false;
  endpoint_host = std::move(host);
  endpoint_port = port;
  return true;
}

Client::Client(ClientConfig config, Credentials credentials) : state_(std::make_shared<ClientState>()) {
  state_->config = std::move(config);
  state_->credentials = std::move(credentials);
  // Looked up once per client: a later change of the environment reaches only clients made after
  // it.
  state_->ca_bundle = CaBundle();
}

Client::~Client() = default;

const ClientConfig& Client::config() const { return state_->config; }

namespace {

// A synchronous exchange: op refers to the caller's request for the call.
Exchange MakeExchange(const std::shared_ptr<ClientState>& state, OperationRequest op, Sink sink) {
  // A synchronous exchange can be a plain local of the operation, since RunSync is done with it
  // before the operation returns; the asynchronous calls need a shared one.
  Exchange ex;
  ex.client = state;
  ex.op = std::move(op);
  ex.sink = sink;
  return ex;
}

}  // namespace

Outcome<GetBucketLocationResult> Client::GetBucketLocation(const GetBucketLocationRequest& request) const {
  Exchange ex = MakeExchange(state_, detail::ForGetBucketLocation(request), Sink::kText);
  detail::RunSync(&ex);
  // The region is the text of the root element itself, not of a child as in the other answers.
  return FromXml<GetBucketLocationResult>(
      ex, "LocationConstraint",
      [](const TiXmlElement* root, GetBucketLocationResult* r) { r->location_constraint = detail::ElementText(root); });
}

Outcome<HeadObjectResult> Client::HeadObject(const HeadObjectRequest& request) const {
  Exchange ex = MakeExchange(state_, detail::ForHeadObject(request), Sink::kText);
  detail::RunSync(&ex);
  if (!ex.ok) return ex.error;
  HeadObjectResult r;
  r.content_length = ParseU64(detail::ResponseHeader(ex, "content-length"));
  r.storage_class = detail::ResponseHeader(ex, "x-amz-storage-class");
  r.restore = detail::ResponseHeader(ex, "x-amz-restore");
  r.content_type = detail::ResponseHeader(ex, "content-type");
  constexpr std::string_view kMeta = "x-amz-meta-";
  for (const auto& [spelled, value] : ex.response_headers.headers.fields()) {
    // Metadata names are kept in lower case, whatever the server sent.
    std::string name = spelled;
    // Lowers A to Z by hand, so the result does not depend on the process's locale.
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // The name must be longer than the prefix, so a bare "x-amz-meta-" is skipped.
    // "X-Amz-Meta-Owner" is stored under "owner"; if two fields lower to the same name, the later
    // one wins.
    if (name.size() > kMeta.size() && name.compare(0, kMeta.size(), kMeta) == 0)
      r.metadata[name.substr(kMeta.size())] = value;
  }
  return r;
}

namespace {

// Turns a finished exchange into the outcome for both GetObject and GetObjectAsync, so the two
// report alike.
GetObjectOutcome GetObjectResultOf(const Exchange& ex) {
  if (!ex.ok) return ex.error;
  GetObjectResult r;
  r.content_length = ParseU64(detail::ResponseHeader(ex, "content-length"));
  r.bytes_received = ex.body.received;
  r.http_status = ex.status;
  // A reader placing the bytes must know where they start, not trust that
  // the server honoured the range it was asked for.
  const std::string range = detail::ResponseHeader(ex, "content-range");
  unsigned long long first = 0;
  char dash = 0;
  if (std::sscanf(range.c_str(), "bytes %llu%c", &first, &dash) == 2 && dash == '-') {
    r.has_content_range = true;
    r.range_first = first;
  }
  return r;
}

}  // namespace

GetObjectOutcome Client::GetObject(const GetObjectRequest& request, void* buffer, size_t capacity) const {
  Exchange ex = MakeExchange(state_, detail::ForGetObject(request), Sink::kBuffer);
  ex.buffer = static_cast<uint8_t*>(buffer);
  // Without a buffer the capacity is forced to 0, whatever the caller passed, so that no byte
  // counts as fitting behind a null pointer.
  ex.capacity = buffer ? capacity : 0;
  detail::RunSync(&ex);
  return GetObjectResultOf(ex);
}

void Client::GetObjectAsync(const GetObjectRequest& request, void* buffer, size_t capacity,
                            std::function<void(const GetObjectOutcome&)> done, const RequestLimits& limits) const {
  // On the heap and shared, because the exchange outlives this call.
  auto ex = std::make_shared<Exchange>();
  ex->client = state_;
  ex->limits = limits;
  // The request's strings are copied into the exchange's own op.
  ex->op = detail::ForGetObject(request);
  ex->sink = Sink::kBuffer;
  ex->buffer = static_cast<uint8_t*>(buffer);
  ex->capacity = buffer ? capacity : 0;
  // The completion gets the exchange as an argument; capturing ex here would make the exchange
  // hold a reference to itself and never be freed. An empty done is skipped, as calling an empty
  // std::function throws.
  ex->done = [done = std::move(done)](Exchange& e) {
    if (done) done(GetObjectResultOf(e));
  };
  // Everything must be set by now: from here on the event-loop thread may be using the exchange.
  detail::RunAsync(std::move(ex));
}

Outcome<PutObjectResult> Client::PutObject(const PutObjectRequest& request) const {
  Exchange ex = MakeExchange(state_, detail::ForPutObject(request), Sink::kText);
  detail::RunSync(&ex);
  if (!ex.ok) return ex.error;
  return PutObjectResult{detail::ResponseHeader(ex, "etag")};
}

Outcome<CreateMultipartUploadResult> Client::CreateMultipartUpload(const CreateMultipartUploadRequest& request) const {
  Exchange ex = MakeExchange(state_, detail::ForCreateMultipartUpload(request), Sink::kText);
  detail::RunSync(&ex);
  auto out = FromXml<CreateMultipartUploadResult>(ex, "InitiateMultipartUploadResult",
                                                  [](const TiXmlElement* root, CreateMultipartUploadResult* r) {
                                                    r->upload_id = detail::ChildText(root, "UploadId");
                                                  });
  // An empty id is treated as a malformed answer, since copying parts, completing and aborting all
  // name the upload by it.
  if (out.ok() && out.result().upload_id.empty()) return MalformedAnswer(ex, "InitiateMultipartUploadResult");
  return out;
}

Outcome<UploadPartCopyResult> Client::UploadPartCopy(const UploadPartCopyRequest& request) const {
  Exchange ex = MakeExchange(state_, detail::ForUploadPartCopy(request), Sink::kText);
  // Must be set before RunSync, which settles ex.ok. Otherwise an <Error> document under status
  // 200 would reach FromXml and come out as MalformedAnswer, losing the service's own code.
  ex.error_in_200 = true;
  detail::RunSync(&ex);
  return FromXml<UploadPartCopyResult>(ex, "CopyPartResult", [](const TiXmlElement* root, UploadPartCopyResult* r) {
    r->etag = detail::ChildText(root, "ETag");
  });
}

Outcome<CompleteMultipartUploadResult> Client::CompleteMultipartUpload(
    const CompleteMultipartUploadRequest& request) const {
  // Holds the XML the request builder writes. It is declared before the exchange so that it
  // outlives it, as the op's body only views the text.
  std::string body;
  Exchange ex = MakeExchange(state_, detail::ForCompleteMultipartUpload(request, &body), Sink::kText);
  ex.error_in_200 = true;
  detail::RunSync(&ex);
  return FromXml<CompleteMultipartUploadResult>(
      ex, "CompleteMultipartUploadResult",
      [](const TiXmlElement* root, CompleteMultipartUploadResult* r) { r->etag = detail::ChildText(root, "ETag"); },
      // Some S3-compatible servers name the answer's root this way.
      "CompleteMultipartUploadResponse");
}

Outcome<NoResult> Client::AbortMultipartUpload(const AbortMultipartUploadRequest& request) const {
  Exchange ex = MakeExchange(state_, detail::ForAbortMultipartUpload(request), Sink::kText);
  detail::RunSync(&ex);
  // Success is judged by the exchange alone; an answer body is not read.
  if (!ex.ok) return ex.error;
  return NoResult{};
}

Outcome<ListObjectsV2Result> Client::ListObjectsV2(const ListObjectsV2Request& request) const {
  Exchange ex = MakeExchange(state_, detail::ForListObjectsV2(request), Sink::kText);
  detail::RunSync(&ex);
  // Reads one page. While is_truncated is set, the caller asks for the next one by passing
  // next_continuation_token back as continuation_token.
  return FromXml<ListObjectsV2Result>(ex, "ListBucketResult", [](const TiXmlElement* root, ListObjectsV2Result* r) {
    ReadListedObjects(root, &r->contents);
    r->is_truncated = IsTrue(detail::ChildText(root, "IsTruncated"));
    r->next_continuation_token = detail::ChildText(root, "NextContinuationToken");
    r->start_after = detail::ChildText(root, "StartAfter");
  });
}

Outcome<ListObjectsResult> Client::ListObjects(const ListObjectsRequest& request) const {
  Exchange ex = MakeExchange(state_, detail::ForListObjects(request), Sink::kText);
  detail::RunSync(&ex);
  // The request has no field to continue from, so this yields the first page only, and
  // is_truncated tells that more keys exist.
  return FromXml<ListObjectsResult>(ex, "ListBucketResult", [](const TiXmlElement* root, ListObjectsResult* r) {
    ReadListedObjects(root, &r->contents);
    r->is_truncated = IsTrue(detail::ChildText(root, "IsTruncated"));
  });
}

std::future<DeleteObjectOutcome> Client::DeleteObjectCallable(const DeleteObjectRequest& request) const {
  // Shared because a promise cannot be copied and must live on in the completion after this call
  // returns. A future obtained from a promise does not block when destroyed, so the caller may
  // drop it.
  auto promise = std::make_shared<std::promise<DeleteObjectOutcome>>();
  auto future = promise->get_future();
  auto ex = std::make_shared<Exchange>();
  ex->client = state_;
  ex->op = detail::ForDeleteObject(request);
  // A promise takes its value once and throws on a second try, so this relies on the completion
  // running a single time.
  ex->done = [promise](Exchange& e) {
    if (e.ok)
      promise->set_value(NoResult{});
    else
      promise->set_value(e.error);
  };
  detail::RunAsync(std::move(ex));
  return future;
}

std::future<DeleteObjectsOutcome> Client::DeleteObjectsCallable(const DeleteObjectsRequest& request) const {
  auto promise = std::make_shared<std::promise<DeleteObjectsOutcome>>();
  auto future = promise->get_future();
  auto ex = std::make_shared<Exchange>();
  ex->client = state_;
  // The body is built inside the exchange, not in a local as in CompleteMultipartUpload, because
  // this call returns before the request has finished.
  ex->op = detail::ForDeleteObjects(request, &ex->body_copy);
  ex->op.body = ex->body_copy;  // the exchange stays where it is: the view stays valid
  ex->done = [promise](Exchange& e) {
    // FromXml also covers a failed exchange, so the promise is set on either path.
    promise->set_value(
        FromXml<DeleteObjectsResult>(e, "DeleteResult", [](const TiXmlElement* root, DeleteObjectsResult* r) {
          for (const TiXmlElement* d = root->FirstChildElement("Deleted"); d; d = d->NextSiblingElement("Deleted"))
            r->deleted.push_back(detail::ChildText(d, "Key"));
          // Keys the service refused are listed in an answer that is itself a success: ok() alone
          // does not mean that every key is gone, and callers must look at errors too.
          for (const TiXmlElement* d = root->FirstChildElement("Error"); d; d = d->NextSiblingElement("Error"))
            r->errors.push_back(
                {detail::ChildText(d, "Key"), detail::ChildText(d, "Code"), detail::ChildText(d, "Message")});
        }));
  };
  detail::RunAsync(std::move(ex));
  return future;
}

Outcome<CopyObjectResult> Client::CopyObject(const CopyObjectRequest& request) const {
  Exchange ex = MakeExchange(state_, detail::ForCopyObject(request), Sink::kText);
  ex.error_in_200 = true;
  detail::RunSync(&ex);
  return FromXml<CopyObjectResult>(ex, "CopyObjectResult", [](const TiXmlElement* root, CopyObjectResult* r) {
    r->etag = detail::ChildText(root, "ETag");
  });
}

Outcome<RestoreObjectResult> Client::RestoreObject(const RestoreObjectRequest& request) const {
  std::string body;
  Exchange ex = MakeExchange(state_, detail::ForRestoreObject(request, &body), Sink::kText);
  detail::RunSync(&ex);
  if (!ex.ok) return ex.error;
  // The status is the whole result, since it is what tells an already restored object from a
  // restore just started; the answer's body is left unread.
  return RestoreObjectResult{ex.status};
}

}  // namespace s3api
