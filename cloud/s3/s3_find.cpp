// The S3 kind's folder enumeration: a find path becomes a paged, presigned
// ListObjectsV2 listing of one folder level (cloud/s3/s3_listing.cpp).
//
// The find-first learns what the open learns (endpoint, credentials with
// their session token, the bucket's region) and keeps it in the listing's
// target. Each open listing holds one use of the S3 client layer from its
// find-first to its close, so that the layer never stops under it; every
// road out of a failed find-first gives that use back.
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "cloud/cloud_find.h"
#include "cloud/s3/aws_credentials.h"
#include "cloud/s3/s3_file.h"
#include "cloud/s3/s3_paths.h"
#include "cloud/s3/s3_region.h"
#include "cloud/s3/s3_settings.h"
#include "cloud/sigv4.h"
#include "diag/redact.h"
#include "file/file_kind.h"
#include "qvutil/diag.h"

namespace qv_cloud {

namespace {

constexpr size_t kFindPathLimit = 4096;

const char* SetOrUnset(const std::string& s) { return s.empty() ? "<unset>" : "<set>"; }

// Gives back the find-first's use of the client layer, keeping the last
// error that says why it failed.
void ReleaseUse() {
  plat::KeepLastError keep;
  AwsSdkRelease();
}

// The region of a bucket on the service's own domains: the credential
// file's or the default, then the bucket's location. A second location
// request refines the first answer; its failure leaves the first standing.
void FindBucketRegion(s3api::ClientConfig& config, const s3api::Credentials& credentials, const std::string& bucket,
                      std::string* region) {
  config.region = region->empty() ? S3DefaultRegion() : *region;
  const std::string name = bucket.substr(1);
  auto client = std::make_unique<s3api::Client>(config, credentials);
  std::string found = S3AskBucketRegion(*client, name, "GetBucketLocation");
  if (!found.empty() && found != config.region) {
    config.region = found;
    client = std::make_unique<s3api::Client>(config, credentials);
    const std::string again = S3AskBucketRegion(*client, name, "GetBucketLocation retry");
    if (!again.empty() && again != config.region) config.region = again;
  }
  *region = config.region;
}

// Fills the listing's target from the find path; false with the last error
// set when the path cannot be listed.
bool SetUpTarget(const std::string& path, ListingState** out) {
  S3PathParts parts;
  // A part too long for the service (a key past 1024 bytes) is refused,
  // never listed under a cut name.
  if (!ParseS3Path(path.c_str(), &parts) || parts.refused) {
    plat::SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  const std::string bucket = parts.bucket.value_or("");
  if (bucket.size() < 2) {
    plat::SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  s3api::ClientConfig config;
  if (!S3ConfigureEndpoint(config, parts.host.value_or(""))) {
    plat::SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  s3api::Credentials credentials{.access_key_id = parts.access_key_id.value_or(""),
                                 .secret_key = parts.secret_key.value_or(""),
                                 .session_token = parts.session_token.value_or("")};
  std::string region;
  if (credentials.access_key_id.empty() || credentials.secret_key.empty()) {
    AwsCredentials file;
    // The file's keys are long-term ones: a token of the path's keys does
    // not belong to them.
    credentials = {};
    if (AwsAccess(bucket.c_str() + 1, &file) == 1) {
      credentials.access_key_id = file.access_key_id;
      credentials.secret_key = file.secret_key;
      region = file.region;
    }
  }
  if (S3IsServiceDomain(path.c_str())) {
    FindBucketRegion(config, credentials, bucket, &region);
  } else if (!region.empty()) {
    config.region = region;
  }

  if (S3AdvancedDebugInfoValue() != 0) {
    ErrOut("\nqvOSFindFirstFile(Bucket=%s, Region=%s, Key ID=%s, Secret=%s, S3File=%s ", parts.log_bucket.c_str(),
           config.region.c_str(), SetOrUnset(credentials.access_key_id), SetOrUnset(credentials.secret_key),
           qv_diag::RedactUrlForLog(path.c_str()).c_str());
  } else {
    ErrOut("\nqvOSFindFirstFile(Bucket=%s, Region=%s", parts.log_bucket.c_str(), config.region.c_str());
  }

  ListingHolder state(ListingNew(ListingKind::kS3, parts.key.value_or("")));
  if (state == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  S3ListTarget& t = state->s3;
  t.credentials = {credentials.access_key_id, credentials.secret_key, credentials.session_token};
  t.region = config.region;
  t.https = config.scheme == s3api::Scheme::kHttps;
  t.bucket = S3ListBucket(bucket);
  t.host = S3ListHost(parts.host.value_or(""), config.region, t.https);
  *out = state.release();
  return true;
}

void* S3FindFirst(const char* path, FindFileData* data) {
  AwsSdkAcquire();
  S3ReadSettings();
  ListingState* state = nullptr;
  try {
    std::string fixed(path);
    if (fixed.size() >= kFindPathLimit) {
      ReleaseUse();
      plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    for (char& c : fixed)
      if (c == '\\') c = '/';
    if (!SetUpTarget(fixed, &state)) {
      ReleaseUse();
      return nullptr;
    }
  } catch (const std::exception&) {
    // Memory running out, or a client that could not be made.
    ReleaseUse();
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ListingState* first = ListingFirstEntry(state, data);
  if (first == nullptr) ReleaseUse();
  return first;
}

int32_t S3FindClose(void* listing) {
  ListingFree(static_cast<ListingState*>(listing));
  AwsSdkRelease();
  return 1;
}

}  // namespace

}  // namespace qv_cloud

namespace qv_file {

extern const FileListOps kS3ListOps;
const FileListOps kS3ListOps{
    .first = qv_cloud::S3FindFirst, .next = qv_cloud::CloudFindNext, .close = qv_cloud::S3FindClose, .separator = '/'};

}  // namespace qv_file
