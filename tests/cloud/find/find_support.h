// What the cloud find tests share: one listing drained through the find
// calls into name -> attributes, and tables of paths that list nothing.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/last_error.h"
#include "qvutil/file.h"

namespace findtest {

using Names = std::map<std::string, uint32_t>;

// Every entry of the listing (files of size `file_size` when it is not
// negative), or nothing with *error set when find-first fails.
inline Names List(const std::string& path, uint32_t* error = nullptr, int64_t file_size = -1) {
  Names out;
  FindFileData d;
  const int64_t h = qvOSFindFirstFile(path.c_str(), &d);
  if (h == -1) {
    if (error != nullptr) *error = plat::GetLastError();
    return out;
  }
  EXPECT_STREQ(qvOSFindGetSeparator(h), "/");
  int guard = 0;
  do {
    EXPECT_TRUE(out.emplace(d.cFileName, d.dwFileAttributes).second) << "twice: " << d.cFileName;
    if (file_size >= 0 && d.dwFileAttributes == 128) {
      EXPECT_EQ(d.nFileSizeLow, static_cast<uint64_t>(file_size)) << d.cFileName;
    }
  } while (qvOSFindNextFile(h, &d) != 0 && ++guard < 1000);
  EXPECT_EQ(qvOSFindClose(h), 1);
  return out;
}

struct Unlistable {
  std::string path;
  uint32_t error;
};

// Each path's find-first answers -1 with its last error.
template <size_t N>
void ExpectUnlistable(const Unlistable (&cases)[N]) {
  for (const Unlistable& c : cases) {
    uint32_t error = 0;
    EXPECT_TRUE(List(c.path, &error).empty()) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

}  // namespace findtest
