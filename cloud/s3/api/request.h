// Turning one S3 operation into the HTTP request that goes on the wire:
// address (virtual-hosted or path style), query, headers, signature.
// Internal to the client; tests compare its output with botocore's.
#pragma once

#include <time.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/s3/api/client.h"
#include "cloud/sigv4.h"

namespace s3api::detail {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What an operation sends, before addressing and signing.
struct OperationRequest {
  std::string method;
  std::string bucket;          // as the caller gave it; "/" + name forces path style
  std::string key;             // empty for requests on the bucket
  qv_cloud::QueryPairs query;  // unencoded; an empty value is sent as a bare key ("?uploads")
  HeaderList headers;          // operation headers (content-type, range, x-amz-*)
  std::string_view body;       // the payload (never signed); owned by the caller
  bool needs_key = false;      // an object operation: an empty key is refused
};

struct WireRequest {
  std::string method;
  std::string url;
  std::string host;    // Host header value, as signed
  HeaderList headers;  // every header to send, Host first, Authorization last
};

// The endpoint a config addresses: host and port, and whether the bucket
// goes into the host name. False with an error when the bucket, region or
// endpoint cannot be used.
bool BuildWireRequest(const ClientConfig& config, const Credentials& credentials, const OperationRequest& op,
                      time_t now, WireRequest* out, Error* error);

// ---- the operations' requests (also used by the vector tests) ------------

OperationRequest ForGetBucketLocation(const GetBucketLocationRequest& r);
OperationRequest ForHeadObject(const HeadObjectRequest& r);
OperationRequest ForGetObject(const GetObjectRequest& r);
OperationRequest ForPutObject(const PutObjectRequest& r);
OperationRequest ForCreateMultipartUpload(const CreateMultipartUploadRequest& r);
OperationRequest ForUploadPartCopy(const UploadPartCopyRequest& r);
// The XML bodies are built into *body, which the request then refers to.
OperationRequest ForCompleteMultipartUpload(const CompleteMultipartUploadRequest& r, std::string* body);
OperationRequest ForAbortMultipartUpload(const AbortMultipartUploadRequest& r);
OperationRequest ForListObjectsV2(const ListObjectsV2Request& r);
OperationRequest ForListObjects(const ListObjectsRequest& r);
OperationRequest ForDeleteObject(const DeleteObjectRequest& r);
OperationRequest ForDeleteObjects(const DeleteObjectsRequest& r, std::string* body);
OperationRequest ForCopyObject(const CopyObjectRequest& r);
OperationRequest ForRestoreObject(const RestoreObjectRequest& r, std::string* body);

// The XML documents of the request bodies.
std::string CompleteMultipartUploadBody(const std::vector<CompletedPart>& parts);
std::string DeleteObjectsBody(const std::vector<std::string>& keys);
std::string RestoreObjectBody(int days, const std::string& tier);

}  // namespace s3api::detail
