// The HTTP form of each S3 operation, its address and its signature.
#include "cloud/s3/api/request.h"

#include <algorithm>

#include "cloud/s3/api/xml.h"

namespace s3api::detail {

namespace {

using qv_cloud::UriEncode;
using qv_cloud::UriEncodePath;

// Each For... function turns a typed request into an OperationRequest whose query values are still
// unencoded; BuildWireRequest then picks the host, puts the bucket into the host name or the path,
// encodes the URL and signs the headers. Nothing is sent here and no state is shared, so the same
// arguments give the same request. Operations with an XML body write it to a string of the caller,
// and op.body is only a view of it: that string must stay alive and unchanged until the request is
// finished.
constexpr char kXmlns[] = "http://s3.amazonaws.com/doc/2006-03-01/";
constexpr char kXmlType[] = "application/xml";

bool IsIpv4(std::string_view host) {
  int dots = 0, digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

// The region becomes part of the host name, so a dot, slash or colon in it could change which host
// is addressed.
bool IsRegionText(std::string_view region) {
  if (region.empty() || region.size() > 64) return false;
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Error ClientError(const char* name, std::string message) {
  Error e;
  e.exception_name = name;
  e.message = std::move(message);
  return e;
}

// Pairs keep the order given. {"list-type","2"},{"prefix","a"} becomes "?list-type=2&prefix=a",
// and no pairs give an empty string, without a lone "?".
std::string WireQuery(const qv_cloud::QueryPairs& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    out += out.empty() ? '?' : '&';
    out += UriEncode(k);
    if (!v.empty()) {
      out += '=';
      out += UriEncode(v);
    }
  }
  return out;
}

// needs_key makes BuildWireRequest refuse an empty key; without it a DELETE meant for an object
// would address the bucket itself.
OperationRequest ObjectOp(const char* method, const std::string& bucket, const std::string& key) {
  OperationRequest op;
  op.method = method;
  op.bucket = bucket;
  op.key = key;
  op.needs_key = true;
  return op;
}

// An unset option adds no header at all; an empty one would be sent and signed.
void AddIf(HeaderList* headers, const char* name, const std::string& value) {
  if (!value.empty()) headers->emplace_back(name, value);
}

}  // namespace

// Use *out only after true: a signing failure comes when the URL and the unsigned headers are
// already written. The time goes into nothing but the signature.
bool BuildWireRequest(const ClientConfig& config, const Credentials& credentials, const OperationRequest& op,
                      time_t now, WireRequest* out, Error* error) {
  const bool https = config.scheme == Scheme::kHttps;
  std::string_view bucket = op.bucket;
  bool force_path = false;
  // Just one slash is removed, before validation, so "/logs" is checked as "logs" and then
  // addressed in path style.
  if (!bucket.empty() && bucket.front() == '/') {
    bucket.remove_prefix(1);
    force_path = true;
  }
  if (!qv_cloud::IsValidBucketName(bucket)) {
    *error = ClientError("InvalidBucketName", "bucket name not usable in a request: \"" + std::string(bucket) + "\"");
    return false;
  }

  if (op.needs_key && op.key.empty()) {
    *error = ClientError("MissingParameter", "an object key is needed");
    return false;
  }

  std::string host;
  unsigned port = config.endpoint_port;
  // A configured endpoint replaces the host derived from the region; the region then matters only
  // for the signature. Its port must come from endpoint_port, as one written inside the host text
  // is refused.
  if (!config.endpoint_host.empty()) {
    unsigned parsed_port = 0;
    if (!qv_cloud::ParseHostPort(config.endpoint_host, &host, &parsed_port) || parsed_port != 0) {
      *error = ClientError("InvalidEndpoint", "endpoint host not usable: \"" + config.endpoint_host + "\"");
      return false;
    }
    if (port > 65535) {
      *error = ClientError("InvalidEndpoint", "endpoint port out of range");
      return false;
    }
  } else {
    const std::string region = qv_cloud::SigV4Region(config.region);
    if (!IsRegionText(region)) {
      *error = ClientError("InvalidRegion", "region not usable: \"" + config.region + "\"");
      return false;
    }
    // "eu-west-1" gives "s3.eu-west-1.amazonaws.com". On these hosts a configured endpoint_port is
    // ignored.
    host = region == "us-east-1" ? "s3.amazonaws.com" : "s3." + region + ".amazonaws.com";
    port = 0;
  }
  // This has to come before the addressing choice, which demands port 0: https with 443 can still
  // put the bucket in the host name, https with 80 cannot.
  if ((https && port == 443) || (!https && port == 80)) port = 0;  // the same endpoint as without a port

  // A leading "[" marks an IPv6 literal. No bucket label can be put in front of an IP address.
  const bool ip_host = IsIpv4(host) || host.front() == '[';
  const bool virtual_host = config.virtual_addressing && !force_path && qv_cloud::IsDnsLabelBucket(bucket) &&
                            !ip_host && host != "localhost" && port == 0;
  const std::string endpoint = qv_cloud::HostHeader(host, port, https);
  out->method = op.method;
  // Bucket "logs" and key "k" in eu-west-1 give host "logs.s3.eu-west-1.amazonaws.com" and path
  // "/k"; in path style the path is "/logs/k". The URL and the Host header share this one string.
  out->host = virtual_host ? std::string(bucket) + "." + endpoint : endpoint;

  std::string path;
  if (virtual_host) {
    path = "/" + UriEncodePath(op.key);
  } else {
    path = "/" + std::string(bucket);
    // A request on the bucket gets "/logs", with no trailing slash.
    if (!op.key.empty()) path += "/" + UriEncodePath(op.key);
  }
  out->url = (https ? "https://" : "http://") + out->host + path + WireQuery(op.query);

  // Clearing lets a WireRequest be reused without keeping an earlier attempt's headers.
  out->headers.clear();
  out->headers.emplace_back("Host", out->host);
  for (const auto& h : op.headers) out->headers.push_back(h);
  // With just one of the two set, the code goes on to signing, which reports the error instead of
  // sending unsigned.
  if (credentials.access_key_id.empty() && credentials.secret_key.empty()) return true;  // anonymous

  qv_cloud::HeaderSigningRequest signing;
  signing.method = op.method;
  // The signer gets the same encoded path that is in the URL; encoding it separately could make
  // the signature differ from what is sent.
  signing.canonical_uri = path;
  signing.query = op.query;
  signing.headers = out->headers;
  signing.region = config.region;
  qv_cloud::SigV4Credentials creds{credentials.access_key_id, credentials.secret_key, credentials.session_token};
  if (!qv_cloud::SignHeaders(&signing, creds, now)) {
    *error = ClientError("InvalidCredentials", "an access key id and a secret key are both needed to sign");
    return false;
  }
  out->headers = std::move(signing.headers);
  return true;
}

// ---- bodies --------------------------------------------------------------

std::string CompleteMultipartUploadBody(const std::vector<CompletedPart>& parts) {
  std::vector<CompletedPart> sorted = parts;
  // S3 wants parts in ascending order, so 3, 1, 2 is written as 1, 2, 3. The caller's list is left
  // as it was.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CompletedPart& a, const CompletedPart& b) { return a.part_number < b.part_number; });
  TiXmlElement root("CompleteMultipartUpload");
  root.SetAttribute("xmlns", kXmlns);
  for (const CompletedPart& p : sorted) {
    TiXmlElement part("Part");
    TiXmlElement etag("ETag");
    // InsertEndChild stores a copy, so each element must be filled before it goes into its parent;
    // text added later would be missing from the output.
    etag.InsertEndChild(TiXmlText(p.etag));
    TiXmlElement number("PartNumber");
    number.InsertEndChild(TiXmlText(std::to_string(p.part_number)));
    part.InsertEndChild(etag);
    part.InsertEndChild(number);
    root.InsertEndChild(part);
  }
  return PrintXml(root);
}

std::string DeleteObjectsBody(const std::vector<std::string>& keys) {
  TiXmlElement root("Delete");
  root.SetAttribute("xmlns", kXmlns);
  for (const std::string& k : keys) {
    TiXmlElement object("Object");
    TiXmlElement key("Key");
    // Printing escapes markup characters, so key "a&b" is written as "a&amp;b".
    key.InsertEndChild(TiXmlText(k));
    object.InsertEndChild(key);
    root.InsertEndChild(object);
  }
  return PrintXml(root);
}

std::string RestoreObjectBody(int days, const std::string& tier) {
  TiXmlElement root("RestoreRequest");
  root.SetAttribute("xmlns", kXmlns);
  TiXmlElement d("Days");
  d.InsertEndChild(TiXmlText(std::to_string(days)));
  TiXmlElement params("GlacierJobParameters");
  TiXmlElement t("Tier");
  t.InsertEndChild(TiXmlText(tier));
  params.InsertEndChild(t);
  root.InsertEndChild(d);
  root.InsertEndChild(params);
  return PrintXml(root);
}

// ---- operations ----------------------------------------------------------

static OperationRequest BucketOp(const char* method, const std::string& bucket) {
  // Reuses ObjectOp and takes back its demand for a key.
  OperationRequest op = ObjectOp(method, bucket, "");
  op.needs_key = false;
  return op;
}

OperationRequest ForGetBucketLocation(const GetBucketLocationRequest& r) {
  OperationRequest op = BucketOp("GET", r.bucket);
  op.query = {{"location", ""}};
  return op;
}

OperationRequest ForHeadObject(const HeadObjectRequest& r) {
  OperationRequest op = ObjectOp("HEAD", r.bucket, r.key);
  AddIf(&op.headers, "Range", r.range);
  return op;
}

OperationRequest ForGetObject(const GetObjectRequest& r) {
  OperationRequest op = ObjectOp("GET", r.bucket, r.key);
  AddIf(&op.headers, "Range", r.range);
  return op;
}

OperationRequest ForPutObject(const PutObjectRequest& r) {
  OperationRequest op = ObjectOp("PUT", r.bucket, r.key);
  AddIf(&op.headers, "Content-Type", r.content_type);
  // A null body counts as empty whatever its length says. The bytes are not copied, so the
  // caller's buffer must outlive the request.
  op.body = std::string_view(static_cast<const char*>(r.body), r.body ? r.body_length : 0);
  return op;
}

OperationRequest ForCreateMultipartUpload(const CreateMultipartUploadRequest& r) {
  OperationRequest op = ObjectOp("POST", r.bucket, r.key);
  op.query = {{"uploads", ""}};
  AddIf(&op.headers, "Content-Type", r.content_type);
  // Metadata "owner" is sent as "x-amz-meta-owner".
  for (const auto& [name, value] : r.metadata) op.headers.emplace_back("x-amz-meta-" + name, value);
  AddIf(&op.headers, "x-amz-storage-class", r.storage_class);
  return op;
}

OperationRequest ForUploadPartCopy(const UploadPartCopyRequest& r) {
  OperationRequest op = ObjectOp("PUT", r.bucket, r.key);
  // The upload id stays raw here because WireQuery encodes it; encoding it twice would name
  // another upload.
  op.query = {{"partNumber", std::to_string(r.part_number)}, {"uploadId", r.upload_id}};
  // Header values are not encoded later, unlike the key and the query, so the source path is
  // encoded here.
  op.headers.emplace_back("x-amz-copy-source", UriEncodePath(r.copy_source));
  AddIf(&op.headers, "x-amz-copy-source-range", r.copy_source_range);
  return op;
}

OperationRequest ForCompleteMultipartUpload(const CompleteMultipartUploadRequest& r, std::string* body) {
  OperationRequest op = ObjectOp("POST", r.bucket, r.key);
  op.query = {{"uploadId", r.upload_id}};
  op.headers.emplace_back("Content-Type", kXmlType);
  *body = CompleteMultipartUploadBody(r.parts);
  // The view is taken after the string is filled; assigning to *body afterwards could leave it
  // dangling.
  op.body = *body;
  return op;
}

OperationRequest ForAbortMultipartUpload(const AbortMultipartUploadRequest& r) {
  OperationRequest op = ObjectOp("DELETE", r.bucket, r.key);
  op.query = {{"uploadId", r.upload_id}};
  return op;
}

OperationRequest ForListObjectsV2(const ListObjectsV2Request& r) {
  OperationRequest op = BucketOp("GET", r.bucket);
  // This parameter selects version 2 of the listing; ForListObjects omits it and gets version 1.
  op.query = {{"list-type", "2"}};
  if (!r.prefix.empty()) op.query.emplace_back("prefix", r.prefix);
  if (!r.continuation_token.empty()) op.query.emplace_back("continuation-token", r.continuation_token);
  if (!r.start_after.empty()) op.query.emplace_back("start-after", r.start_after);
  return op;
}

OperationRequest ForListObjects(const ListObjectsRequest& r) {
  OperationRequest op = BucketOp("GET", r.bucket);
  if (!r.prefix.empty()) op.query.emplace_back("prefix", r.prefix);
  return op;
}

OperationRequest ForDeleteObject(const DeleteObjectRequest& r) { return ObjectOp("DELETE", r.bucket, r.key); }

OperationRequest ForDeleteObjects(const DeleteObjectsRequest& r, std::string* body) {
  OperationRequest op = BucketOp("POST", r.bucket);
  op.query = {{"delete", ""}};
  *body = DeleteObjectsBody(r.keys);
  uint8_t md5[16];
  // The digest covers the exact bytes that op.body will refer to, so the document must not change
  // after this. Its 16 raw bytes become 24 base64 characters.
  qv_cloud::Md5(body->data(), body->size(), md5);
  op.headers.emplace_back("Content-MD5", qv_cloud::Base64(md5, sizeof md5));
  op.headers.emplace_back("Content-Type", kXmlType);
  op.body = *body;
  return op;
}

OperationRequest ForCopyObject(const CopyObjectRequest& r) {
  OperationRequest op = ObjectOp("PUT", r.bucket, r.key);
  op.headers.emplace_back("x-amz-copy-source", UriEncodePath(r.copy_source));
  AddIf(&op.headers, "x-amz-metadata-directive", r.metadata_directive);
  AddIf(&op.headers, "x-amz-storage-class", r.storage_class);
  return op;
}

OperationRequest ForRestoreObject(const RestoreObjectRequest& r, std::string* body) {
  OperationRequest op = ObjectOp("POST", r.bucket, r.key);
  op.query = {{"restore", ""}};
  op.headers.emplace_back("Content-Type", kXmlType);
  // The XML body carries only days and tier, so a range travels as a header.
  AddIf(&op.headers, "Range", r.range);
  *body = RestoreObjectBody(r.days, r.tier);
  op.body = *body;
  return op;
}

}  // namespace s3api::detail
