// S3 ListObjects(V2) pages over arbitrary text.
#include "listing_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return listing_fuzz::Run(qv_cloud::ListingKind::kS3, qv_cloud::S3ParseListResult, data, size);
}
