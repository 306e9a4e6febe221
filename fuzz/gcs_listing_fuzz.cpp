// Cloud Storage objects.list pages over arbitrary text.
#include "listing_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return listing_fuzz::Run(qv_cloud::ListingKind::kGcs, qv_cloud::GcsParseObjectList, data, size);
}
