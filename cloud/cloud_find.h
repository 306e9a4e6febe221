// What the cloud kinds' listing tables share: the first entry of a listing
// that was just set up, and the last error a find-first that ends empty or
// fails leaves behind.
#pragma once

#include "cloud/listing_page.h"
#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/file.h"

namespace qv_cloud {

// The first entry of a fresh listing: the state, or null with the state
// freed. An empty folder answers as a local pattern that matches nothing
// (last error 2); a first page that could not be had, as an unreachable
// network path (59).
inline ListingState* ListingFirstEntry(ListingState* state, FindFileData* data) {
  if (ListingNextEntry(state, data) == 1) return state;
  const uint32_t code = state->pages == 0 ? ERROR_UNEXP_NET_ERR : ERROR_FILE_NOT_FOUND;
  ListingFree(state);
  plat::SetLastError(code);
  return nullptr;
}

}  // namespace qv_cloud
