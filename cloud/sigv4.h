// AWS Signature Version 4: one signing core for the S3 client's header
// signing and for the presigned ListObjectsV2 address of the S3 listing.
//
// The core is split the way the algorithm is published: canonical request,
// string to sign, signing key, signature. SignHeaders() and PresignQuery()
// are the two forms built on it; S3ListBucket(), S3ListHost() and
// S3PresignListUrl() are the listing's own choices on top of PresignQuery().
//
// Hashes come from Mbed TLS. Nothing here logs, and no secret is kept
// beyond the call.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_cloud {

// ---- primitives ----------------------------------------------------------

bool Sha256(const void* data, size_t length, uint8_t out[32]);
bool HmacSha256(const void* key, size_t key_length, const void* message, size_t message_length, uint8_t out[32]);
bool Md5(const void* data, size_t length, uint8_t out[16]);
// 2n lower-case hexadecimal digits.
std::string HexLower(const uint8_t* bytes, size_t n);
// Standard base64 with padding (Content-MD5 values).
std::string Base64(const uint8_t* bytes, size_t n);

// Every byte except A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex); "/" is
// encoded too. Multi-byte UTF-8 characters are encoded byte by byte.
std::string UriEncode(std::string_view text);
// As UriEncode, but "/" stays: an S3 key in a request path. Segments are
// never normalised ("..", "." and "//" are sent as they stand).
std::string UriEncodePath(std::string_view text);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Keys and values encoded with UriEncode, sorted by key and then by value in
// byte order, joined as k=v with "&".
std::string SigV4CanonicalQuery(const QueryPairs& pairs);

// ---- the signing core ----------------------------------------------------

struct SigV4Time {
  std::string date;   // YYYYMMDD
  std::string stamp;  // YYYYMMDDTHHMMSSZ
};
SigV4Time SigV4TimeOf(time_t utc_seconds);

// The region as it enters a credential scope: lower-case, "us-east-1" when
// empty. A scope with capitals is refused by the service.
std::string SigV4Region(std::string_view region);

struct SigV4Credentials {
  std::string access_key_id;
  std::string secret_key;
  std::string session_token;  // empty for long-term keys
};

struct CanonicalRequest {
  std::string text;            // the canonical request itself
  std::string signed_headers;  // "host;x-amz-date" ...
};

// method, the path exactly as it goes on the wire (already encoded), the
// canonical query text, the headers to sign (any case, any order; values are
// trimmed and inner runs of blanks folded as the algorithm says; repeated
// names are joined with ","), and the payload hash text.
CanonicalRequest BuildCanonicalRequest(std::string_view method, std::string_view canonical_uri,
                                       std::string_view canonical_query,
                                       const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view payload_hash);

// "date/region/service/aws4_request" (region as given: pass SigV4Region()).
std::string CredentialScope(std::string_view date, std::string_view region, std::string_view service);

bool StringToSign(std::string_view stamp, std::string_view scope, std::string_view canonical_request, std::string* out);

// HMAC chain "AWS4" + secret over date, region, service, "aws4_request".
bool SigningKey(std::string_view secret_key, std::string_view date, std::string_view region, std::string_view service,
                uint8_t out[32]);

// Lower-case hexadecimal HMAC of the string to sign under the signing key.
bool Signature(const uint8_t signing_key[32], std::string_view string_to_sign, std::string* out);

// ---- header signing ------------------------------------------------------

struct HeaderSigningRequest {
  std::string method;
  std::string canonical_uri;  // wire path, encoded once
  QueryPairs query;           // unencoded pairs
  // Headers to send and sign. Must hold "host". SignHeaders adds
  // x-amz-date, x-amz-content-sha256 and, with a session token,
  // x-amz-security-token before signing, then appends Authorization.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload_hash = "UNSIGNED-PAYLOAD";
  std::string region;  // as configured; lower-cased here
  std::string service = "s3";
};

// Returns false (request untouched) when the access key id or the secret key
// is empty or a hash step fails. Optional outputs are for tests.
bool SignHeaders(HeaderSigningRequest* request, const SigV4Credentials& credentials, time_t now,
                 std::string* canonical_out = nullptr, std::string* string_to_sign_out = nullptr);

// ---- query presigning ----------------------------------------------------

struct PresignRequest {
  std::string method = "GET";
  std::string canonical_uri;  // wire path, encoded once
  std::string host;           // as sent: no default port
  QueryPairs query;           // the request's own parameters, unencoded
  uint32_t expires_s = 60;
  std::string region;
  std::string service = "s3";
};

// The signed query text ("...&X-Amz-Signature=..."): the X-Amz-* pairs
// (X-Amz-Security-Token with a session token) join the request's own, only
// the host is signed and the payload is declared unsigned.
bool PresignQuery(const PresignRequest& request, const SigV4Credentials& credentials, time_t now,
                  std::string* query_out, std::string* canonical_out = nullptr);

// ---- the S3 listing's address ---------------------------------------------

// True for a bucket name that is safe in a request path: 1 to 255 of
// A-Z a-z 0-9 . _ -, not "." or "..". Older buckets and compatible services
// allow capitals and underscores, so the service's own stricter rules are
// left to it.
bool IsValidBucketName(std::string_view bucket);
// True for a bucket that can stand as the first label of a host name: 3 to
// 63 of a-z 0-9 -, starting and ending with a letter or digit.
bool IsDnsLabelBucket(std::string_view bucket);

// host, host:port, [v6] or [v6]:port, with a host of letters, digits, "-"
// and "." and a port of 1 to 65535 (0 when absent). False for anything else
// (a user part, a path, blanks).
bool ParseHostPort(std::string_view text, std::string* host, unsigned* port);
// The Host header value: the port only when it is not the scheme's default,
// since that is what is sent and therefore what must be signed.
std::string HostHeader(std::string_view host, unsigned port, bool https);

// The text without a leading "https://" or "http://" (any case) and without
// leading and trailing "/" and "\".
std::string S3ListBucket(std::string_view bucket_text);

// The host of the listing: the endpoint override (trimmed like the bucket,
// a port kept unless it is the scheme's default), else the regional host
// for a region other than us-east-1, else the global host. Empty when the
// override is not a plain host[:port].
std::string S3ListHost(std::string_view endpoint_override, std::string_view region, bool https);

struct S3ListPresignInput {
  SigV4Credentials credentials;
  std::string region;
  std::string bucket;  // S3ListBucket() form
  std::string host;    // S3ListHost() form
  std::string prefix;
  std::string continuation_token;
};

// The presigned ListObjectsV2 address base_url + "?" + signed query, for a
// base of scheme, host, "/" and bucket. False when a credential is missing,
// the bucket or host is not valid, or a hash step fails.
bool S3PresignListUrl(const S3ListPresignInput& input, std::string_view base_url, time_t now, std::string* out);

}  // namespace qv_cloud
