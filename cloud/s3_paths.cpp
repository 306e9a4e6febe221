// S3 paths: the S3 path test and the parser of S3 paths and web addresses.
//
// Accepted forms ([...] optional; host may carry a port):
//   s3://[id:secret@]host/bucket/key          (an s3 path always names a host first)
//   glacier://[id:secret@]s3.host/bucket/key
//   http(s)://[id:secret@]s3.host/bucket/key  (path style)
//   http(s)://[id:secret@]bucket.s3.host/key  (virtual-hosted)
// A query may carry AWSAccessKeyId, Signature (the secret) and
// x-amz-security-token. The host "s3." label is looked for in the host part
// only, at the start of a label, so that a key or bucket holding "s3." never
// moves the endpoint; once the bucket is found every further component is
// part of the key.
#include "cloud/s3_paths.h"

#include <cstring>
#include <string_view>

#include "file/path_forms.h"
#include "qvutil/cloud.h"
#include "qvutil/file.h"

namespace qv_cloud {

namespace {

constexpr std::string_view kS3GlobalHost = "s3.amazonaws.com";

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The length of a known scheme at the start of text; the text after "://"
// for another one; 0 without a scheme.
size_t SchemeLength(std::string_view text) {
  for (std::string_view scheme : {"http://", "https://", "s3://", "glacier://"})
    if (StartsNoCase(text, scheme)) return scheme.size();
  const size_t sep = text.find("://");
  return sep == std::string_view::npos ? 0 : sep + 3;
}

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Where the user part ends: the "@" before the host, or npos. An "@" after
// the first "/" still ends a user part when what precedes it reads as
// id:secret (secret keys hold "/"), unless the colon is a host's port.
size_t UserInfoEnd(std::string_view cut, size_t start) {
  const size_t at = cut.find('@', start);
  if (at == std::string_view::npos) return at;
  const size_t slash = cut.find('/', start);
  if (slash == std::string_view::npos || at < slash) return at;
  const size_t colon = cut.find(':', start);
  if (colon == std::string_view::npos || colon > slash) return std::string_view::npos;
  if (AllDigits(cut.substr(colon + 1, slash - colon - 1))) return std::string_view::npos;
  return at;
}

// The first "s3." (else "S3.") that starts a label of host.
size_t FindS3Label(std::string_view host) {
  for (std::string_view label : {"s3.", "S3."}) {
    for (size_t i = host.find(label); i != std::string_view::npos; i = host.find(label, i + 1))
      if (i == 0 || host[i - 1] == '.') return i;
  }
  return std::string_view::npos;
}

// The value of an exact query parameter name, up to the next "&".
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view param = query.substr(pos, end - pos);
    if (param.size() > name.size() && param.substr(0, name.size()) == name && param[name.size()] == '=')
      return std::string(param.substr(name.size() + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

void Bounded(std::optional<std::string>* field, std::string value, size_t max_bytes, bool* refused) {
  if (value.size() > max_bytes) {
    *refused = true;
    return;
  }
  *field = std::move(value);
}

// Copies a part into a caller's buffer of `size` bytes.
void CopyPart(const std::optional<std::string>& part, char* out, size_t size) {
  if (out == nullptr || !part || part->size() >= size) return;
  std::memcpy(out, part->c_str(), part->size() + 1);
}

}  // namespace

bool ParseS3Path(const char* path, S3PathParts* parts) {
  if (path == nullptr || parts == nullptr) return false;
  const std::string_view whole(path);
  const size_t qmark = whole.find('?');
  const std::string_view cut = whole.substr(0, qmark);
  const std::string_view query = qmark == std::string_view::npos ? std::string_view() : whole.substr(qmark + 1);

  const size_t scheme = SchemeLength(cut);
  const size_t user_end = UserInfoEnd(cut, scheme);
  const size_t host_start = user_end == std::string_view::npos ? scheme : user_end + 1;
  size_t host_end = cut.find('/', host_start);
  if (host_end == std::string_view::npos) host_end = cut.size();
  const std::string_view authority = cut.substr(host_start, host_end - host_start);

  S3PathParts out;
  const size_t label = FindS3Label(authority);
  std::string host;
  if (label != std::string_view::npos) {
    host = std::string(authority.substr(label));
    if (host.find(kS3GlobalHost) != std::string::npos) host.clear();
  } else if (StartsNoCase(cut, "s3://")) {
    host = std::string(authority);
  } else {
    return false;
  }
  Bounded(&out.host, std::move(host), kS3HostSize - 1, &out.refused);

  if (user_end != std::string_view::npos) {
    const std::string_view user = cut.substr(scheme, user_end - scheme);
    const size_t colon = user.find(':');
    if (colon != std::string_view::npos) {
      Bounded(&out.access_key_id, std::string(user.substr(0, colon)), kS3CredentialSize - 1, &out.refused);
      Bounded(&out.secret_key, std::string(user.substr(colon + 1)), kS3CredentialSize - 1, &out.refused);
    }
  }
  // Virtual-hosted: the labels before ".s3" name the bucket.
  if (label != std::string_view::npos && label > 0)
    Bounded(&out.bucket, "/" + std::string(authority.substr(0, label - 1)), kS3BucketSize - 1, &out.refused);

  if (auto v = QueryValue(query, "AWSAccessKeyId"))
    Bounded(&out.access_key_id, *v, kS3CredentialSize - 1, &out.refused);
  if (auto v = QueryValue(query, "Signature")) Bounded(&out.secret_key, *v, kS3CredentialSize - 1, &out.refused);
  if (auto v = QueryValue(query, "x-amz-security-token"))
    Bounded(&out.session_token, *v, kS3CredentialSize - 1, &out.refused);

  std::string key;
  bool bucket_known = label != std::string_view::npos && label > 0;
  bool key_wanted = out.bucket.has_value();
  for (size_t pos = host_end; pos < cut.size();) {
    size_t end = cut.find('/', pos + 1);
    if (end == std::string_view::npos) end = cut.size();
    const std::string_view component = cut.substr(pos + 1, end - pos - 1);
    pos = end;
    if (component.empty()) continue;
    if (!bucket_known) {
      // A refused bucket leaves the key out too: it would name an object
      // of no bucket.
      bucket_known = true;
      key_wanted = component.size() + 1 < kS3BucketSize;
      Bounded(&out.bucket, "/" + std::string(component), kS3BucketSize - 1, &out.refused);
      continue;
    }
    if (!key.empty()) key += '/';
    key.append(component);
  }
  if (key_wanted) {
    const size_t amp = key.find('&');
    if (amp != std::string::npos) key.resize(amp);
    if (!whole.empty() && whole.back() == '/' && !key.empty()) key += '/';
    out.content_type = qvGetMimeType(key.c_str());
    if (!key.empty()) Bounded(&out.key, std::move(key), kS3MaxKeyBytes, &out.refused);
  } else {
    out.content_type = qvGetMimeType("");
  }
  if (out.content_type->size() >= kS3ContentTypeSize) out.content_type.reset();
  *parts = std::move(out);
  return true;
}

bool S3ObjectIdentity(const char* path, std::string* out) {
  S3PathParts parts;
  if (!ParseS3Path(path, &parts) || parts.refused || !parts.bucket || parts.bucket->size() < 2 || !parts.key)
    return false;
  std::string host = parts.host.value_or("");
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host.find("amazonaws.com") != std::string::npos) host.clear();
  *out = host + '\n' + *parts.bucket + '\n' + *parts.key;
  return true;
}

}  // namespace qv_cloud

bool qvOSUseAws(const char* path) { return qv_file::IsS3Path(path); }

void qvOSAwsParse(const char* path, char* host, char* bucket, char* key, char* content_type, char* access_key_id,
                  char* secret_key, char* session_token) {
  qv_cloud::S3PathParts parts;
  if (!qv_cloud::ParseS3Path(path, &parts)) return;
  using qv_cloud::CopyPart;
  CopyPart(parts.host, host, qv_cloud::kS3HostSize);
  CopyPart(parts.bucket, bucket, qv_cloud::kS3BucketSize);
  CopyPart(parts.key, key, qv_cloud::kS3KeySize);
  CopyPart(parts.content_type, content_type, qv_cloud::kS3ContentTypeSize);
  CopyPart(parts.access_key_id, access_key_id, qv_cloud::kS3CredentialSize);
  CopyPart(parts.secret_key, secret_key, qv_cloud::kS3CredentialSize);
  CopyPart(parts.session_token, session_token, qv_cloud::kS3CredentialSize);
}
