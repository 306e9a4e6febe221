// Azure List Blobs pages over arbitrary text.
#include "listing_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return listing_fuzz::Run(qv_cloud::ListingKind::kAzure, qv_cloud::AzureParseBlobList, data, size);
}
