// AWS Signature Version 4 signing core, header signer and query presigner.
#include "cloud/sigv4.h"

#include <mbedtls/md.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qv_cloud {

namespace {

// Opens the string to sign, fills X-Amz-Algorithm and starts the Authorization header, so the
// algorithm named always matches the one signed.
constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";
// PresignQuery puts this text where a body hash would stand, so the signature says nothing about a
// body.
constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";
constexpr char kGlobalHost[] = "s3.amazonaws.com";

// Spelled out as ASCII ranges so that the locale has no say; bytes above 0x7F fail every test and
// get encoded.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string Encode(std::string_view text, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  // Read as unsigned so the shift below cannot yield a negative index: byte 0xC3 gives 12 and 3,
  // hence "%C3".
  for (unsigned char c : text) {
    if (IsUnreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// ASCII only and independent of the locale: signed text must not change with the machine's
// settings.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Leading and trailing blanks removed, inner runs of blanks folded into one
// space, as the canonical header form asks.
std::string TrimFold(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  bool pending_space = false;
  for (char c : v) {
    if (IsBlank(c)) {
      // Only noted here and written before the next visible character. Leading blanks leave it
      // false, and a trailing run is never flushed: "  a \t b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

std::string_view TrimListText(std::string_view s) {
  if (StartsWithNoCase(s, "https://"))
    s.remove_prefix(8);
  else if (StartsWithNoCase(s, "http://"))
    s.remove_prefix(7);
  while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return s;
}

// Shared by ParseHostPort and IsValidBucketName: a character added here is admitted in hosts and
// bucket names alike.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// Both outputs are written only after every check has passed, and either may be null:
// S3PresignListUrl passes two nulls to use this purely as a test.
bool ParseHostPort(std::string_view text, std::string* host_out, unsigned* port_out) {
  std::string_view host = text, port;
  bool has_colon = false;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    // The shortest accepted form is "[::]", whose bracket closes at index 3; "[]" and "[:]" are
    // refused.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : text.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    // The brackets stay part of the host, so HostHeader can append ":port" without mixing it up
    // with the address's own colons.
    host = text.substr(0, close + 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      has_colon = true;
      port = rest.substr(1);
    }
  } else {
    // Splits at the first colon. A second one lands in the port and fails the digit test, as in
    // "a:1:2"; a bare "::1" fails because its host is empty.
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      has_colon = true;
    }
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
      if (!IsHostChar(c)) return false;
  }
  unsigned value = 0;
  if (has_colon) {
    // Five digits hold the value to 99999, so the sum cannot overflow before the range test. A
    // colon with nothing after it is an error, not an absent port.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // An explicit port 0 is refused, which leaves 0 free to mean that no port was given.
    if (value == 0 || value > 65535) return false;
  }
  if (host_out) host_out->assign(host);
  if (port_out) *port_out = value;
  return true;
}

std::string HostHeader(std::string_view host, unsigned port, bool https) {
  std::string out(host);
  // The default depends on the scheme: port 443 is dropped with https but kept as "host:443" with
  // http.
  if (port != 0 && !(https && port == 443) && !(!https && port == 80)) out.append(":").append(std::to_string(port));
  return out;
}

namespace {

// S3ListHost builds a host name from this text, so a dot, slash or colon that would alter that
// name is refused.
bool IsRegionText(std::string_view region) {
  if (region.empty() || region.size() > 64) return false;
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

// ---- primitives ----------------------------------------------------------

bool Sha256(const void* data, size_t length, uint8_t out[32]) {
  if (data == nullptr && length != 0) return false;
  // The final 0 selects SHA-256; 1 would select SHA-224.
  return mbedtls_sha256_ret(static_cast<const unsigned char*>(data), length, out, 0) == 0;
}

bool HmacSha256(const void* key, size_t key_length, const void* message, size_t message_length, uint8_t out[32]) {
  if ((key == nullptr && key_length != 0) || (message == nullptr && message_length != 0)) return false;
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  // The library writes as many bytes as the digest has, so the size is checked against the 32 that
  // out can hold. The info pointer is null when the library was built without SHA-256.
  if (info == nullptr || mbedtls_md_get_size(info) != 32) return false;
  return mbedtls_md_hmac(info, static_cast<const unsigned char*>(key), key_length,
                         static_cast<const unsigned char*>(message), message_length, out) == 0;
}

bool Md5(const void* data, size_t length, uint8_t out[16]) {
  if (data == nullptr && length != 0) return false;
  return mbedtls_md5_ret(static_cast<const unsigned char*>(data), length, out) == 0;
}

std::string HexLower(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::string Base64(const uint8_t* bytes, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < n because n - 2 would wrap around for an unsigned n below 2.
  for (; i + 2 < n; i += 3) {
    // Three bytes form 24 bits, read back as four 6-bit indexes: "Man" becomes "TWFu". The top
    // index needs no mask, since v stays below 2^24.
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left. Missing bits count as zero and "=" fills the group to four
  // characters: "M" gives "TQ==", "Ma" gives "TWE=".
  if (i < n) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (i + 1 < n) v |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += (i + 1 < n) ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string UriEncode(std::string_view text) { return Encode(text, false); }
std::string UriEncodePath(std::string_view text) { return Encode(text, true); }

std::string SigV4CanonicalQuery(const QueryPairs& pairs) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(pairs.size());
  for (const auto& [k, v] : pairs) encoded.emplace_back(UriEncode(k), UriEncode(v));
  // Sorted after encoding, because encoding can change the order: "a-" comes before "a/" as plain
  // text, but "a%2F" comes before "a-".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [k, v] : encoded) {
    if (!out.empty()) out += '&';
    out += k;
    // The "=" is written for an empty value too, as the canonical form requires: "k=".
    out += '=';
    out += v;
  }
  return out;
}

// ---- the signing core ----------------------------------------------------

SigV4Time SigV4TimeOf(time_t utc_seconds) {
  // Both texts come from one broken-down UTC time, so the date in the scope always equals the
  // first eight characters of the stamp, even around midnight.
  struct tm tm_utc;
  gmtime_r(&utc_seconds, &tm_utc);
  char date[16], stamp[24];
  strftime(date, sizeof date, "%Y%m%d", &tm_utc);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm_utc);
  return {date, stamp};
}

std::string SigV4Region(std::string_view region) { return region.empty() ? "us-east-1" : ToLower(region); }

CanonicalRequest BuildCanonicalRequest(std::string_view method, std::string_view canonical_uri,
                                       std::string_view canonical_query,
                                       const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view payload_hash) {
  std::vector<std::pair<std::string, std::string>> canon;
  canon.reserve(headers.size());
  // Names are lower-cased before the sort; otherwise "X-Amz-Date" would sort ahead of "host", and
  // repeats that differ only in case would not end up side by side.
  for (const auto& [name, value] : headers) canon.emplace_back(ToLower(TrimFold(name)), TrimFold(value));
  // Stable: repeated names keep their order when joined.
  std::stable_sort(canon.begin(), canon.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  CanonicalRequest out;
  std::string header_block;
  for (size_t i = 0; i < canon.size(); ++i) {
    if (i > 0 && canon[i].first == canon[i - 1].first) {
      // The block ends with the previous value's line break, which turns into the comma: values a
      // and b of x give "x:a,b". The name is already in signed_headers and must be listed there
      // only once.
      header_block.back() = ',';
      header_block += canon[i].second;
      header_block += '\n';
      continue;
    }
    header_block += canon[i].first;
    header_block += ':';
    header_block += canon[i].second;
    header_block += '\n';
    if (!out.signed_headers.empty()) out.signed_headers += ';';
    out.signed_headers += canon[i].first;
  }
  out.text.reserve(method.size() + canonical_uri.size() + canonical_query.size() + header_block.size() + 128);
  out.text.append(method).append("\n");
  out.text.append(canonical_uri.empty() ? "/" : canonical_uri).append("\n");
  out.text.append(canonical_query).append("\n");
  // The block already ends with a line break, so this second one makes the empty line that must
  // separate the headers from the list of their names.
  out.text.append(header_block).append("\n");
  out.text.append(out.signed_headers).append("\n");
  // No line break follows the hash: an extra byte here would change the digest and with it the
  // signature.
  out.text.append(payload_hash);
  return out;
}

std::string CredentialScope(std::string_view date, std::string_view region, std::string_view service) {
  std::string scope(date);
  scope.append("/").append(region).append("/").append(service).append("/aws4_request");
  return scope;
}

bool StringToSign(std::string_view stamp, std::string_view scope, std::string_view canonical_request,
                  std::string* out) {
  uint8_t digest[32];
  if (!Sha256(canonical_request.data(), canonical_request.size(), digest)) return false;
  out->assign(kAlgorithm).append("\n").append(stamp).append("\n").append(scope).append("\n");
  out->append(HexLower(digest, sizeof digest));
  return true;
}

bool SigningKey(std::string_view secret_key, std::string_view date, std::string_view region, std::string_view service,
                uint8_t out[32]) {
  std::string k = "AWS4";
  k.append(secret_key);
  uint8_t a[32], b[32];
  // Each result is the key of the next step, so a and b take turns and no step reads its key from
  // the buffer it writes. The chain stops at the first failure; out is filled only by the last
  // step.
  bool ok = HmacSha256(k.data(), k.size(), date.data(), date.size(), a) &&
            HmacSha256(a, 32, region.data(), region.size(), b) &&
            HmacSha256(b, 32, service.data(), service.size(), a) && HmacSha256(a, 32, "aws4_request", 12, out);
  // The derived keys stand for the secret: leave no copy on the stack.
  std::fill(k.begin(), k.end(), '\0');
  std::memset(a, 0, sizeof a);
  std::memset(b, 0, sizeof b);
  return ok;
}

bool Signature(const uint8_t signing_key[32], std::string_view string_to_sign, std::string* out) {
  uint8_t mac[32];
  if (!HmacSha256(signing_key, 32, string_to_sign.data(), string_to_sign.size(), mac)) return false;
  *out = HexLower(mac, sizeof mac);
  return true;
}

// ---- header signing ------------------------------------------------------

bool SignHeaders(HeaderSigningRequest* request, const SigV4Credentials& credentials, time_t now,
                 std::string* canonical_out, std::string* string_to_sign_out) {
  if (request == nullptr || credentials.access_key_id.empty() || credentials.secret_key.empty()) return false;
  const SigV4Time t = SigV4TimeOf(now);
  const std::string region = SigV4Region(request->region);
  // Works on a copy, so a failure further down leaves the request as it was. Start from unsigned
  // headers: a request that was signed before still holds its old date and Authorization, and
  // these would be signed again.
  auto headers = request->headers;
  headers.emplace_back("x-amz-date", t.stamp);
  // The same text closes the canonical request; the two must agree for the signature to be
  // accepted.
  headers.emplace_back("x-amz-content-sha256", request->payload_hash);
  if (!credentials.session_token.empty()) headers.emplace_back("x-amz-security-token", credentials.session_token);

  const CanonicalRequest canon = BuildCanonicalRequest(
      request->method, request->canonical_uri, SigV4CanonicalQuery(request->query), headers, request->payload_hash);
  // This one scope goes into both the string to sign and the Credential field, and SigningKey gets
  // the same date, region and service. A difference between them would make the signature invalid.
  const std::string scope = CredentialScope(t.date, region, request->service);
  std::string sts, signature;
  uint8_t key[32];
  if (!StringToSign(t.stamp, scope, canon.text, &sts)) return false;
  bool ok =
      SigningKey(credentials.secret_key, t.date, region, request->service, key) && Signature(key, sts, &signature);
  std::memset(key, 0, sizeof key);
  if (!ok) return false;

  std::string auth = kAlgorithm;
  auth.append(" Credential=").append(credentials.access_key_id).append("/").append(scope);
  auth.append(", SignedHeaders=").append(canon.signed_headers);
  auth.append(", Signature=").append(signature);
  // Added after signing because it carries the signature, and so cannot be among the signed
  // headers.
  headers.emplace_back("Authorization", std::move(auth));
  request->headers = std::move(headers);
  if (canonical_out) *canonical_out = canon.text;
  if (string_to_sign_out) *string_to_sign_out = sts;
  return true;
}

// ---- query presigning ----------------------------------------------------

bool PresignQuery(const PresignRequest& request, const SigV4Credentials& credentials, time_t now,
                  std::string* query_out, std::string* canonical_out) {
  // The host is required because it is the only header a presigned address signs.
  if (query_out == nullptr || credentials.access_key_id.empty() || credentials.secret_key.empty() ||
      request.host.empty())
    return false;
  const SigV4Time t = SigV4TimeOf(now);
  const std::string region = SigV4Region(request.region);
  const std::string scope = CredentialScope(t.date, region, request.service);

  // Values are unencoded here; SigV4CanonicalQuery encodes them once, turning the slashes of the
  // credential into "%2F".
  QueryPairs pairs = {
      {"X-Amz-Algorithm", kAlgorithm}, {"X-Amz-Credential", credentials.access_key_id + "/" + scope},
      {"X-Amz-Date", t.stamp},         {"X-Amz-Expires", std::to_string(request.expires_s)},
      {"X-Amz-SignedHeaders", "host"},
  };
  // Temporary credentials are only accepted with their token, which is part
  // of what the signature covers.
  if (!credentials.session_token.empty()) pairs.emplace_back("X-Amz-Security-Token", credentials.session_token);
  pairs.insert(pairs.end(), request.query.begin(), request.query.end());
  // This one string is both signed and returned, so the address sent cannot differ from what was
  // signed. X-Amz-Signature is attached at the end, as it cannot cover itself.
  const std::string query = SigV4CanonicalQuery(pairs);

  // The header list must match the X-Amz-SignedHeaders value above; signing another header means
  // changing both.
  const CanonicalRequest canon =
      BuildCanonicalRequest(request.method, request.canonical_uri, query, {{"host", request.host}}, kUnsignedPayload);
  std::string sts, signature;
  uint8_t key[32];
  if (!StringToSign(t.stamp, scope, canon.text, &sts)) return false;
  bool ok = SigningKey(credentials.secret_key, t.date, region, request.service, key) && Signature(key, sts, &signature);
  std::memset(key, 0, sizeof key);
  if (!ok) return false;
  *query_out = query + "&X-Amz-Signature=" + signature;
  if (canonical_out) *canonical_out = canon.text;
  return true;
}

// ---- the S3 listing's address ---------------------------------------------

bool IsValidBucketName(std::string_view bucket) {
  // "." and ".." pass the character test but would be resolved away as path segments.
  if (bucket.empty() || bucket.size() > 255 || bucket == "." || bucket == "..") return false;
  for (char c : bucket)
    if (!(IsHostChar(c) || c == '_')) return false;
  return true;
}

bool IsDnsLabelBucket(std::string_view bucket) {
  // Also guarantees that front() and back() below have a character to read.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return bucket.front() != '-' && bucket.back() != '-';
}

std::string S3ListBucket(std::string_view bucket_text) { return std::string(TrimListText(bucket_text)); }

std::string S3ListHost(std::string_view endpoint_override, std::string_view region, bool https) {
  std::string_view override_host = TrimListText(endpoint_override);
  if (!override_host.empty()) {
    std::string host;
    unsigned port = 0;
    // An override that does not parse gives an empty host instead of falling back to the regional
    // one, so a mistyped endpoint does not send the listing elsewhere. S3PresignListUrl then
    // refuses the empty host.
    if (!ParseHostPort(override_host, &host, &port)) return {};
    return HostHeader(host, port, https);
  }
  const std::string r = SigV4Region(region);
  // Compared after SigV4Region, so an empty region and "US-EAST-1" both arrive here as
  // "us-east-1".
  if (r == "us-east-1") return kGlobalHost;
  if (!IsRegionText(r)) return {};
  return "s3." + r + ".amazonaws.com";
}

// base_url is used as given and not compared with the input. It must name the same host and
// bucket, since those of the input are what gets signed.
bool S3PresignListUrl(const S3ListPresignInput& input, std::string_view base_url, time_t now, std::string* out) {
  if (out == nullptr || input.credentials.access_key_id.empty() || input.credentials.secret_key.empty()) return false;
  // The bucket goes into the path unencoded and the host into the address:
  // neither may carry anything that changes where the request goes.
  if (!IsValidBucketName(input.bucket) || !ParseHostPort(input.host, nullptr, nullptr)) return false;
  PresignRequest req;
  // Path style, with the bucket as the whole path. The characters IsValidBucketName admits are all
  // ones UriEncode leaves alone, so the plain text is already the wire form.
  req.canonical_uri = "/" + input.bucket;
  req.host = input.host;
  req.region = input.region;
  req.expires_s = 60;
  // The delimiter makes the service fold deeper keys into common prefixes, so a listing shows one
  // level. A page holds up to 128 entries; later ones are reached through the continuation token.
  req.query = {{"delimiter", "/"}, {"list-type", "2"}, {"max-keys", "128"}};
  if (!input.prefix.empty()) req.query.emplace_back("prefix", input.prefix);
  // Passed on unencoded, like the prefix: encoding it beforehand would encode it twice.
  if (!input.continuation_token.empty()) req.query.emplace_back("continuation-token", input.continuation_token);
  std::string query;
  if (!PresignQuery(req, input.credentials, now, &query)) return false;
  // Reached only after signing has succeeded, so out keeps its old text on failure.
  out->assign(base_url).append("?").append(query);
  return true;
}

}  // namespace qv_cloud
