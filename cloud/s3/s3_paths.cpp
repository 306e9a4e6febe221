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
// part of the key. Parameters begin only at the "?": an "&" before it is a
// character of the key like any other ("a&b.bin" names that object, never
// "a").
#include "cloud/s3/s3_paths.h"

#include <cstring>
#include <string_view>

#include "diag/redact.h"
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

// A port number: 1 to 5 digits of a value from 1 to 65535.
bool IsPort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// A bucket name as the service names them today: 3 to 63 lower-case
// letters, digits, dots and hyphens. No "@", "+" or capital ever stands in
// one, while the base64 text of a secret key nearly always holds one.
bool IsBucketName(std::string_view s) {
  if (s.size() < 3 || s.size() > 63) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  return true;
}

size_t FindS3Label(std::string_view host);

// Where the user part ends: the "@" before the host, or npos.
//
// A secret key may hold "/" (base64), so an "@" after the first "/" can
// still end a user part: "id:12/rest@host/bucket/key". The one other
// reading of such a path is "host:port/bucket/key" with an "@" in the key,
// and it is taken only when it holds up: what follows the colon is a port,
// and the "@" lies in the key, beyond a component that is a bucket name
// (or beyond the host when the host names the bucket itself).
size_t UserInfoEnd(std::string_view cut, size_t start) {
  constexpr size_t npos = std::string_view::npos;
  const size_t at = cut.find('@', start);
  if (at == npos) return at;
  const size_t slash = cut.find('/', start);
  if (slash == npos || at < slash) return at;
  // A key id holds no "/": a colon after the first "/" is no id's.
  const size_t colon = cut.find(':', start);
  if (colon == npos || colon > slash) return npos;
  if (!IsPort(cut.substr(colon + 1, slash - colon - 1))) return at;
  const size_t label = FindS3Label(cut.substr(start, colon - start));
  if (label != npos && label > 0) return npos;  // virtual-hosted: the path is all key
  const size_t bucket = cut.find_first_not_of('/', slash);
  if (bucket == npos || bucket > at) return at;
  const size_t bucket_end = cut.find('/', bucket);
  if (bucket_end == npos || bucket_end > at) return at;  // the "@" would stand in the bucket name
  return IsBucketName(cut.substr(bucket, bucket_end - bucket)) ? npos : at;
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

namespace {

bool ParseParts(const char* path, S3PathParts* parts) {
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

// A part as the path's redacted form gives it: the part itself when that
// form names the same, else the redaction's mark.
std::string ShownPart(const std::optional<std::string>& part, const std::optional<std::string>& seen) {
  return part == seen ? part.value_or("") : std::string(qv_diag::kRedactedMark);
}

}  // namespace

bool ParseS3Path(const char* path, S3PathParts* parts) {
  if (path == nullptr || parts == nullptr) return false;
  S3PathParts out;
  if (!ParseParts(path, &out)) return false;
  // Log lines show the bucket and key that the redacted path shows: what
  // the redaction hid of the path (a secret with "/" in it, or more when
  // the user part is unclear) never comes back as a bucket or key.
  const std::string shown = qv_diag::RedactUrlForLog(path);
  if (shown == path) {
    out.log_bucket = out.bucket.value_or("");
    out.log_key = out.key.value_or("");
  } else {
    S3PathParts seen;
    ParseParts(shown.c_str(), &seen);
    out.log_bucket = ShownPart(out.bucket, seen.bucket);
    out.log_key = ShownPart(out.key, seen.key);
  }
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
