// AWS credential files in the configuration folder: "<bucket>.csv" for one
// bucket, else "rootkey.csv" for all, with lines AWSAccessKeyId=...,
// AWSSecretKey=... and AWSRegion=....
#pragma once

#include <cstdint>
#include <string>

namespace qv_cloud {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_key;
  std::string region;
};

// Reads the credential file of a bucket (its name without a leading "/";
// null or empty: rootkey.csv only). 1 when a file was read, even one
// without the keys; 0 when none exists or it cannot be read. Values are
// never logged, only whether they were found.
int32_t AwsAccess(const char* bucket, AwsCredentials* out);

}  // namespace qv_cloud
