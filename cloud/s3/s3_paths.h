// S3 paths: the test that sends a path to the S3 back end and the parser
// that takes an S3 path or web address apart.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qv_cloud {

// Output sizes of qvOSAwsParse and qvOSAwsAccess, terminator included.
constexpr size_t kS3HostSize = 256;
constexpr size_t kS3BucketSize = 4096;
constexpr size_t kS3KeySize = 4096;
constexpr size_t kS3ContentTypeSize = 64;
constexpr size_t kS3CredentialSize = 1512;
constexpr size_t kS3RegionSize = 256;
// The service's own limit on an object key.
constexpr size_t kS3MaxKeyBytes = 1024;

// The parts of an S3 path. A part the path does not give stays empty
// (nullopt). A part longer than its bound is left out and `refused` is set,
// so that no caller ever addresses a cut name or sends a cut secret.
struct S3PathParts {
  std::optional<std::string> host;    // endpoint host[:port]; "" for the service's own endpoints
  std::optional<std::string> bucket;  // "/" followed by the bucket name
  std::optional<std::string> key;     // at most kS3MaxKeyBytes
  std::optional<std::string> content_type;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_key;
  std::optional<std::string> session_token;
  bool refused = false;
  // The bucket ("/" and the name) and the key as log lines may show them:
  // each as the path's redacted form (qv_diag::RedactUrlForLog) gives it,
  // or "<redacted>" where that form gives another.
  std::string log_bucket;
  std::string log_key;
};

// The name of a bucket given as "/" and the name, for log lines.
inline const char* S3BucketName(const std::string& bucket) {
  return bucket.c_str() + (!bucket.empty() && bucket[0] == '/' ? 1 : 0);
}

// Takes an S3 path apart. False (parts untouched) when the path is of none
// of the S3 forms.
bool ParseS3Path(const char* path, S3PathParts* parts);

// The object an S3 path names, the same for every form of it: endpoint
// (letter case folded; "" for every endpoint of the service, whose bucket
// names are one namespace), bucket and key. False for a path that names no
// object or whose parts were refused.
bool S3ObjectIdentity(const char* path, std::string* out);

}  // namespace qv_cloud
