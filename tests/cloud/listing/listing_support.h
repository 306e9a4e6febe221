// What the listing tests share: owned listing states, the saved pages and
// draining a listing into its names.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/listing_page.h"

namespace listing_test {

struct StateDeleter {
  void operator()(qv_cloud::ListingState* s) const { qv_cloud::ListingFree(s); }
};
using State = std::unique_ptr<qv_cloud::ListingState, StateDeleter>;

inline State NewState(qv_cloud::ListingKind kind, const std::string& part = "") {
  return State(qv_cloud::ListingNew(kind, part));
}

inline std::string FixturePath(const std::string& name) {
  return std::string(QVTEST_SOURCE_DIR) + "/tests/fixtures/listing/" + name;
}

inline std::string Fixture(const std::string& name) {
  std::ifstream f(FixturePath(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every entry's name (and attributes, when asked) until the listing ends,
// or 100000 of them.
inline std::vector<std::string> Drain(qv_cloud::ListingState* s, std::vector<uint32_t>* attributes = nullptr) {
  std::vector<std::string> names;
  FindFileData d;
  while (names.size() < 100000 && qv_cloud::ListingNextEntry(s, &d) == 1) {
    names.emplace_back(d.cFileName);
    if (attributes != nullptr) attributes->push_back(d.dwFileAttributes);
  }
  return names;
}

}  // namespace listing_test
