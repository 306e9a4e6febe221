// Folder enumeration of "azure://" paths through the find calls, against
// azurite over HTTPS with a container SAS from the official SDK: blobs and
// sub-folders of one level, patterns with and without a folder, and an
// empty listing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cloud/find/find_support.h"
#include "qvutil/config.h"
#include "servers/azurite.h"

namespace {

constexpr const char* kContainer = "media";

class AzureFind : public ::testing::Test {
 protected:
  void SetUp() override {
    azurite_ = qvtest::StartAzurite();
    std::string domain = azurite_.BlobDomain();
    uint32_t length = static_cast<uint32_t>(domain.size());
    ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "AzureBlobDomain", domain.data(), &length, 1), 0);
    qvtest::AzureFixtureOk(azurite_, {"create-container", kContainer});
    const std::string file = azurite_.server.dir() + "/blob.bin";
    std::ofstream(file, std::ios::binary) << "12345";
    for (const char* blob : {"shows/clip1.mov", "shows/clip2.mov", "shows/note.txt", "shows/sub/a.mov", "top.mov"})
      qvtest::AzureFixtureOk(azurite_, {"upload", kContainer, blob, file});
    sas_ = qvtest::AzureFixtureOk(azurite_, {"sas", kContainer, "-", "rl", "3600"});
  }

  std::string Path(const std::string& blob) const {
    return "azure://" + azurite_.account + "/" + kContainer + "/" + blob + "?" + sas_;
  }

  static findtest::Names List(const std::string& path) { return findtest::List(path, nullptr, 5); }

  qvtest::Azurite azurite_;
  std::string sas_;
};

TEST_F(AzureFind, ListsOneLevelWithPatternsFilteringFileNames) {
  using M = findtest::Names;
  const struct {
    const char* blob;
    M want;
  } cases[] = {
      {"shows/*", M{{"clip1.mov", 128}, {"clip2.mov", 128}, {"note.txt", 128}, {"sub", 16}}},
      {"shows/", M{{"clip1.mov", 128}, {"clip2.mov", 128}, {"note.txt", 128}, {"sub", 16}}},
      {"shows/*.mov", M{{"clip1.mov", 128}, {"clip2.mov", 128}, {"sub", 16}}},
      {"shows/clip*.mov", M{{"clip1.mov", 128}, {"clip2.mov", 128}}},
      // No folder in the blob path: the text before the wildcard is a prefix
      // of the container's top level, and the pattern still filters.
      {"top*.mov", M{{"top.mov", 128}}},
      {"*.mov", M{{"top.mov", 128}, {"shows", 16}}},
  };
  for (const auto& c : cases) EXPECT_EQ(List(Path(c.blob)), c.want) << c.blob;
}

TEST_F(AzureFind, AnEmptyListingOrAnUnusablePathAnswersMinusOne) {
  const findtest::Unlistable cases[] = {
      {Path("nothing/*"), 2},
      {Path("shows/x*"), 2},
      {"azure://" + azurite_.account + "/bad%2Fname/*", 53},
  };
  findtest::ExpectUnlistable(cases);
}

}  // namespace
