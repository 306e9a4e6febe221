// The shared body of the listing page fuzz targets: the input's first byte
// picks a pattern, the rest is a page; whatever the parser takes must keep
// the page's invariants and hand out as find data.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "cloud/listing_page.h"

namespace listing_fuzz {

inline int Run(qv_cloud::ListingKind kind, bool (*parse)(std::string_view, qv_cloud::ListingState*),
               const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kParts[] = {"", "shows/", "shows/*.mov", "clip?[*", "/a/b/c*"};
  qv_cloud::ListingState* state = qv_cloud::ListingNew(kind, kParts[data[0] % 5]);
  if (state == nullptr) return 0;
  state->fetch = nullptr;  // never the network
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (parse(text, state)) {
    const qv_cloud::ListingPage& page = state->page;
    if (page.names.size() != page.sizes.size() || page.names.size() != page.folders.size()) __builtin_trap();
    if (page.done != page.next_token.empty()) __builtin_trap();
    FindFileData d;
    size_t handed = 0;
    while (qv_cloud::ListingNextEntry(state, &d) == 1) {
      const size_t n = strnlen(d.cFileName, sizeof(d.cFileName));
      if (n == 0 || n > qv_cloud::kListNameBytes) __builtin_trap();
      if (d.dwFileAttributes != 16 && d.dwFileAttributes != 128) __builtin_trap();
      if (++handed > page.names.size()) __builtin_trap();
    }
  }
  qv_cloud::ListingFree(state);
  return 0;
}

}  // namespace listing_fuzz
