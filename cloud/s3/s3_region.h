// S3 regions: the default region, a bucket's location as a region and the
// region a server names in its error message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv_cloud {

// True for a text that can stand in a host name as a region: 1 to 63 of
// a-z, 0-9 and "-".
bool IsRegionName(std::string_view text);

// The default region: the configuration's "AWSRegion" of "Quorvex\Default",
// or "us-east-1", which is then written there and saved. Read once; the
// text stays valid for the process.
const char* S3DefaultRegion();

// The region of a bucket's location constraint (GetBucketLocation's text;
// empty or null for the default region). "EU" is the old name of
// eu-west-1; any other region name stands for itself. 0 with the region in
// out (size bytes), or -1 with out emptied for a text that is no region.
int32_t S3BucketLocationToRegion(const char* constraint, char* out, size_t size = 256);

// The region a server expects, from an error message of the form
// "... is wrong; expecting '<region>'...": 0 with it in out, or -1 (out
// untouched) when the message holds none or what it holds is no region.
int32_t S3RegionFromErrorMessage(const char* message, char* out, size_t size = 256);

}  // namespace qv_cloud
