// Folder enumeration of Cloud Storage paths through the find calls, against
// our JSON API test server over HTTPS: pages of two entries joined by page
// tokens, sub-folders, patterns, the bearer token on every page, names with
// brackets and braces, and an empty listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cloud/find/find_support.h"
#include "cloud/gcs/gcs_fixture.h"

namespace {

class GcsFind : public ::testing::Test {
 protected:
  void SetUp() override {
    gcstest::GcsServer();
    gcstest::Reset();
    for (const char* name : {"shows%2Fclip%5B1080p%5D.mov", "shows%2Fclip2.mov", "shows%2Fnote%7B1%7D.txt",
                             "shows%2Fsub%2Fa.mov", "top.mov"})
      gcstest::PutObject("media", name, "12345");
    gcstest::Faults(R"({"max_results": 2})");
  }

  static std::string Path(const std::string& object, const char* token = gcstest::kToken) {
    return "gs://media/" + object + "?access_token=" + token;
  }

  static findtest::Names List(const std::string& path) { return findtest::List(path, nullptr, 5); }
};

TEST_F(GcsFind, ListsPagesOfOneLevelWithPatterns) {
  using M = findtest::Names;
  const struct {
    const char* object;
    M want;
  } cases[] = {
      {"shows/*", M{{"clip[1080p].mov", 128}, {"clip2.mov", 128}, {"note{1}.txt", 128}, {"sub", 16}}},
      {"shows/*.mov", M{{"clip[1080p].mov", 128}, {"clip2.mov", 128}, {"sub", 16}}},
      {"shows/clip*", M{{"clip[1080p].mov", 128}, {"clip2.mov", 128}}},
      {"top*", M{{"top.mov", 128}}},
  };
  for (const auto& c : cases) EXPECT_EQ(List(Path(c.object)), c.want) << c.object;
  // A web address writes the name percent-encoded; the requests still go to
  // the API host.
  EXPECT_EQ(List("https://storage.googleapis.com/media/shows%2Fclip%2A?access_token=" + std::string(gcstest::kToken)),
            (M{{"clip[1080p].mov", 128}, {"clip2.mov", 128}}));
  // Every page request carried the bearer token; the four entries of
  // "shows/" took two pages.
  size_t pages = 0;
  for (const gcstest::Logged& e : gcstest::Log()) {
    if (e.path != "/storage/v1/b/media/o") continue;
    EXPECT_EQ(e.authorization, "Bearer " + std::string(gcstest::kToken));
    pages++;
  }
  EXPECT_GE(pages, 2u + 2u + 1u + 1u + 1u);
}

TEST_F(GcsFind, APercentEncodedTokenIsTheTokenItStandsFor) {
  // The token is a query value: written percent-encoded, the open and the
  // listing of the same path both send the token it stands for.
  std::string encoded;
  for (const char c : std::string(gcstest::kToken)) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    encoded += hex;
  }
  EXPECT_EQ(List(Path("top*", encoded.c_str())), (findtest::Names{{"top.mov", 128}}));
  const int64_t h = qvOSCreateFile(Path("top.mov", encoded.c_str()).c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ,
                                   nullptr, QV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, -1);
  qvOSCloseFile(h);
  size_t requests = 0;
  for (const gcstest::Logged& e : gcstest::Log()) {
    if (e.path.starts_with("/_gcs/")) continue;
    EXPECT_EQ(e.authorization, "Bearer " + std::string(gcstest::kToken)) << e.path;
    requests++;
  }
  EXPECT_GE(requests, 2u);
}

TEST_F(GcsFind, EmptyListingsAndRefusedTokensAnswerMinusOne) {
  const findtest::Unlistable cases[] = {
      {Path("nothing/*"), 2},
      {Path("shows/*", "wrong-token"), 59},  // the service's 401 ends the listing
      {"gs://bad%2Fbucket/*", 53},
  };
  findtest::ExpectUnlistable(cases);
}

}  // namespace
