// What the cloud kinds' listing tables share: the first entry of a listing
// that was just set up, and the last error a find-first that ends empty or
// fails leaves behind.
#pragma once

#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "cloud/listing_page.h"
#include "cloud/transfer.h"
#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/file.h"

namespace qv_cloud {

struct ListingFreer {
  void operator()(ListingState* state) const { ListingFree(state); }
};
// A listing state owned until it is handed on.
using ListingHolder = std::unique_ptr<ListingState, ListingFreer>;

// The first entry of a fresh listing: the state, or null with the state
// freed. An empty folder answers as a local pattern that matches nothing
// (last error 2); a first page that could not be had, or a listing that a
// bound ended before its first entry, as an unreachable network path (59).
inline ListingState* ListingFirstEntry(ListingState* state, FindFileData* data) {
  if (ListingNextEntry(state, data) == 1) return state;
  const uint32_t code = state->cut_error != 0 ? state->cut_error
                        : state->pages == 0   ? ERROR_UNEXP_NET_ERR
                                              : ERROR_FILE_NOT_FOUND;
  ListingFree(state);
  plat::SetLastError(code);
  return nullptr;
}

// A find-first of a kind whose listing needs only the transfer library:
// make(path) answers the listing state with its target filled, or null with
// the last error set; then the first entry.
template <typename Make>
ListingState* CloudFindFirst(const char* path, FindFileData* data, Make make) {
  // A find path holds at most 4095 bytes.
  if (std::string_view(path).size() >= 4096) {
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  if (!TransferGlobalInit()) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ListingState* state = nullptr;
  try {
    state = make(path);
  } catch (const std::exception&) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return state == nullptr ? nullptr : ListingFirstEntry(state, data);
}

inline int32_t CloudFindNext(void* listing, FindFileData* data) {
  return ListingNextEntry(static_cast<ListingState*>(listing), data);
}

inline int32_t CloudFindClose(void* listing) {
  ListingFree(static_cast<ListingState*>(listing));
  return 1;
}

}  // namespace qv_cloud
