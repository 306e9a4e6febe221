// Folder enumeration of S3 paths through the find calls, against moto over
// HTTPS (pages of 128 entries): folders as common prefixes, patterns, empty
// listings, the file counter, the recursive walk, folder existence, the
// session token on the wire (seen by the fault server in front of moto),
// redacted log lines and the client layer's use count.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cloud/s3/api/s3_test_support.h"
#include "cloud/s3/s3_settings.h"
#include "platform/last_error.h"
#include "qvutil/config.h"
#include "qvutil/file.h"
#include "qvutil/text.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

constexpr const char* kKeyId = "AKIDFINDTEST";
constexpr const char* kSecret = "find-secret-key-value";

struct Entry {
  uint32_t attributes;
  uint64_t size;
};

class S3Find : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::EnsureTestCa();
    moto_ = qvtest::StartMoto(true, {{"MOTO_S3_DEFAULT_MAX_KEYS", "128"}});
    s3test::CreateBucket(moto_, "media");
    // 300 clips (size = number), 5 notes, the folder's own marker, two
    // sub-folders (one without a marker, one two levels deep), a folder of
    // files only, a folder that is only its marker.
    // moto checks no signatures: plain PUTs make the objects.
    auto put = [this](const std::string& key, size_t size) {
      const qvtest::HttpResponse r = qvtest::HttpRequest("PUT", moto_.base_url() + "/media/" + key,
                                                         std::string(size, 'x'), {"Content-Type: text/plain"});
      ASSERT_EQ(r.status, 200) << key << r.body;
    };
    char clip[32];
    for (size_t i = 0; i < 300; i++) put((std::snprintf(clip, sizeof clip, "shows/clip%03zu.mov", i), clip), i);
    for (int i = 0; i < 5; i++) put("shows/note" + std::to_string(i) + ".txt", 1);
    for (const char* k :
         {"shows/sub1/a.mov", "shows/sub2/b.mxf", "shows/sub2/deep/c.mov", "onlyfiles/x.mov", "amazonaws.com/a.mov"})
      put(k, 3);
    for (const char* k : {"shows/", "shows/sub2/", "empty/"}) put(k, 0);
  }

  std::string Path(const std::string& key, const qvtest::Server* server = nullptr) const {
    const qvtest::Server& s = server != nullptr ? *server : moto_;
    return "s3://" + std::string(kKeyId) + ":" + kSecret + "@" + s.host() + ":" + std::to_string(s.port()) + "/media/" +
           key;
  }

  // Every entry of one listing, by name; duplicates fail the test.
  std::map<std::string, Entry> List(const std::string& path) {
    std::map<std::string, Entry> out;
    FindFileData d;
    const int64_t h = qvOSFindFirstFile(path.c_str(), &d);
    EXPECT_NE(h, -1) << path << " error " << plat::GetLastError();
    if (h == -1) return out;
    EXPECT_STREQ(qvOSFindGetSeparator(h), "/");
    int guard = 0;
    do {
      const uint64_t size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
      EXPECT_TRUE(out.emplace(d.cFileName, Entry{d.dwFileAttributes, size}).second) << "twice: " << d.cFileName;
    } while (qvOSFindNextFile(h, &d) != 0 && ++guard < 10000);
    EXPECT_EQ(plat::GetLastError(), 18u);
    EXPECT_EQ(qvOSFindClose(h), 1);
    return out;
  }

  qvtest::Server moto_;
};

TEST_F(S3Find, ThreeHundredObjectsInPagesWithFoldersAsCommonPrefixes) {
  const auto entries = List(Path("shows/*"));
  ASSERT_EQ(entries.size(), 307u);  // 300 clips, 5 notes, 2 folders; the marker is not listed
  char name[32];
  for (int i = 0; i < 300; i++) {
    std::snprintf(name, sizeof name, "clip%03d.mov", i);
    const auto it = entries.find(name);
    ASSERT_NE(it, entries.end()) << name;
    EXPECT_EQ(it->second.attributes, 128u);
    EXPECT_EQ(it->second.size, static_cast<uint64_t>(i));
  }
  for (const char* folder : {"sub1/", "sub2/"}) {
    const auto it = entries.find(folder);
    ASSERT_NE(it, entries.end()) << folder;
    EXPECT_EQ(it->second.attributes, 16u);
    EXPECT_EQ(it->second.size, 0u);
  }
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0);
}

TEST_F(S3Find, PatternsFilterFileNamesAndKeepFolders) {
  struct Case {
    const char* key;
    size_t files;
  } cases[] = {{"shows/*.mov", 300}, {"shows/note*", 5}, {"shows/clip2*", 100}, {"shows/*.txt", 5}};
  for (const Case& c : cases) {
    const auto entries = List(Path(c.key));
    size_t files = 0, folders = 0;
    for (const auto& [n, e] : entries) {
      if (e.attributes == 16) {
        folders++;
      } else {
        files++;
        EXPECT_EQ(strCompareWithWildcards(n.c_str(), std::string(c.key).substr(6).c_str()), 0) << c.key << " " << n;
      }
    }
    EXPECT_EQ(files, c.files) << c.key;
    // Sub-folders are listed whatever the pattern, as the system's search
    // lists folders whose names match; only those the literal prefix
    // reaches arrive.
    EXPECT_EQ(folders, std::string(c.key).find('*') == 6 ? 2u : 0u) << c.key;
  }
}

TEST_F(S3Find, EmptyOrUnusableListingsAnswerMinusOneAndGiveTheUseBack) {
  struct Case {
    std::string path;
    uint32_t error;
  } cases[] = {
      {Path("nothing/*"), 2},                     // no entry at all
      {Path("empty/*"), 2},                       // only the folder's own marker
      {Path(std::string(1025, 'k') + "/*"), 53},  // a key the service cannot hold
  };
  for (const Case& c : cases) {
    FindFileData d;
    plat::SetLastError(0);
    EXPECT_EQ(qvOSFindFirstFile(c.path.c_str(), &d), -1) << c.path.substr(0, 80);
    EXPECT_EQ(plat::GetLastError(), c.error) << c.path.substr(0, 80);
    EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0) << c.path.substr(0, 80);
  }
  // A key of 1024 bytes is a key like any other.
  const std::string longest = std::string(1020, 'k') + "/*";
  FindFileData d;
  EXPECT_EQ(qvOSFindFirstFile(Path(longest).c_str(), &d), -1);
  EXPECT_EQ(plat::GetLastError(), 2u);
}

TEST_F(S3Find, OpenListingsHoldOneUseEachUntilClosed) {
  FindFileData d;
  const int64_t a = qvOSFindFirstFile(Path("shows/*").c_str(), &d);
  const int64_t b = qvOSFindFirstFile(Path("shows/sub2/*").c_str(), &d);
  ASSERT_NE(a, -1);
  ASSERT_NE(b, -1);
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 2);
  EXPECT_EQ(qvOSFindClose(a), 1);
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 1);
  EXPECT_EQ(qvOSFindClose(b), 1);
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0);
}

TEST_F(S3Find, FolderExistsWhenItHoldsFilesFoldersOrItsMarker) {
  struct Case {
    const char* key;
    bool exists;
  } cases[] = {{"shows/", true},      {"onlyfiles/", true}, {"empty/", true},
               {"shows/sub1/", true}, {"nothing/", false},  {"shows/clip001.mov/", false}};
  for (const Case& c : cases) EXPECT_EQ(qvOSFileExists(Path(c.key).c_str()), c.exists) << c.key;
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0);
}

TEST_F(S3Find, FileCountAndRecursiveWalkOverAnS3Tree) {
  EXPECT_EQ(qvOSFileCount(Path("shows").c_str()), 305u);
  EXPECT_EQ(qvOSFileCount(Path("shows/sub2/").c_str()), 1u);
  EXPECT_EQ(qvOSFileCount(Path("nothing/").c_str()), 0u);

  std::vector<std::string> seen;
  auto collect = [](uint64_t context, const char* path, uint32_t attributes) -> uint32_t {
    auto* out = reinterpret_cast<std::vector<std::string>*>(context);
    out->push_back(std::string(attributes & 16 ? "D " : "F ") + path);
    return 0;
  };
  const std::string root = Path("shows/");
  ASSERT_EQ(qvOSRecurseDirectory(reinterpret_cast<uint64_t>(&seen), root.c_str(), collect, 0x1 | 0x1000), 0u);
  std::set<std::string> all(seen.begin(), seen.end());
  EXPECT_EQ(all.size(), seen.size());
  EXPECT_EQ(seen.size(), 305u + 3u + 3u);  // the root's files, the three deeper files, three folders
  for (const char* p : {"D sub1/", "D sub2/", "D sub2/deep/", "F sub1/a.mov", "F sub2/b.mxf", "F sub2/deep/c.mov",
                        "F clip299.mov", "F note4.txt"}) {
    const std::string want = std::string(p, 2) + root + (p + 2);
    EXPECT_EQ(all.count(want), 1u) << want;
  }
  for (const std::string& p : seen) EXPECT_EQ(p.find("//", 8), std::string::npos) << p;

  // Without descending: the root's files only; a folder callback's skip
  // keeps the walk out of that folder.
  seen.clear();
  EXPECT_EQ(qvOSRecurseDirectory(reinterpret_cast<uint64_t>(&seen), root.c_str(), collect, 0), 0u);
  EXPECT_EQ(seen.size(), 305u);
  auto skip_sub2 = [](uint64_t context, const char* path, uint32_t attributes) -> uint32_t {
    auto* out = reinterpret_cast<std::vector<std::string>*>(context);
    out->push_back(path);
    return (attributes & 16) != 0 && std::string(path).ends_with("/sub2/") ? 0x10000000u : 0u;
  };
  seen.clear();
  EXPECT_EQ(qvOSRecurseDirectory(reinterpret_cast<uint64_t>(&seen), Path("shows/").c_str(), skip_sub2, 0x1 | 0x1000),
            0u);
  EXPECT_EQ(seen.size(), 305u + 2u + 1u);  // sub1's file, both folders, nothing below sub2
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0);
}

// The bucket's region on the service's domains (a path that names the
// domain, here in its key, takes that step): a region named by the
// service's refusal is taken only when it is a region's name, and a failed
// second location request leaves the listing going on with it.
TEST_F(S3Find, TheBucketRegionComesFromTheRefusalAndAFailedRetryGoesOn) {
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_.base_url());
  const std::string refusal =
      R"({"query_regex": "location", "times": 1, "action": {"status": 400, "body": "<Error><Code>)"
      R"(AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is wrong; expecting ')";
  const std::string failure = R"({"query_regex": "location", "action": {"status": 500, "body": "<Error/>"}})";
  const struct {
    const char* named;
    const char* signed_for;
    size_t location_requests_at_least;
  } cases[] = {{"eu-west-2", "/eu-west-2/s3/", 2}, {"eu-west-2/../x", "/us-east-1/s3/", 1}};
  for (const auto& c : cases) {
    qvtest::FaultReset(fault);
    const std::string rule = refusal + c.named + R"('</Message></Error>"}})";
    qvtest::FaultScript(fault, "[" + rule + "," + failure + "]");
    EXPECT_EQ(List(Path("amazonaws.com/*", &fault)).size(), 1u) << c.named;
    size_t locations = 0, listings = 0;
    for (const qvtest::LoggedRequest& r : qvtest::FaultLog(fault)) {
      if (r.query.find("location") != std::string::npos) locations++;
      if (r.query.find("list-type=2") == std::string::npos) continue;
      listings++;
      EXPECT_NE(r.query.find(std::string("X-Amz-Credential=") + kKeyId + "%2F"), std::string::npos) << r.query;
      std::string credential = r.query.substr(r.query.find("X-Amz-Credential="));
      credential = credential.substr(0, credential.find('&'));
      for (size_t at; (at = credential.find("%2F")) != std::string::npos;) credential.replace(at, 3, "/");
      EXPECT_NE(credential.find(c.signed_for), std::string::npos) << c.named << " " << credential;
    }
    EXPECT_GE(locations, c.location_requests_at_least) << c.named;
    EXPECT_EQ(listings, 1u) << c.named;
  }
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0);
}

TEST_F(S3Find, TheSessionTokenTravelsWithEveryPageRequest) {
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_.base_url());
  const std::string path = Path("shows/*", &fault) + "?x-amz-security-token=find-session-token";
  EXPECT_EQ(List(path).size(), 307u);
  size_t listings = 0;
  for (const qvtest::LoggedRequest& r : qvtest::FaultLog(fault)) {
    if (r.query.find("list-type=2") == std::string::npos) continue;
    listings++;
    EXPECT_NE(r.query.find("X-Amz-Security-Token=find-session-token"), std::string::npos) << r.query;
  }
  EXPECT_EQ(listings, 3u);  // 307 entries in pages of 128
}

TEST_F(S3Find, LogLinesShowNoSecretAndNoSignature) {
  uint32_t on = 1;
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Default", "S3AdvancedDebugInfo", &on, 1), 0);
  qvtest::DebugCapture capture;
  FindFileData d;
  const std::string path = Path("shows/*") + "?x-amz-security-token=find-session-token";
  const int64_t h = qvOSFindFirstFile(path.c_str(), &d);
  ASSERT_NE(h, -1);
  qvOSFindClose(h);
  // A listing whose pages fail says so without its address.
  const std::string missing = "s3://" + std::string(kKeyId) + ":" + kSecret + "@" + moto_.host() + ":" +
                              std::to_string(moto_.port()) + "/no-such-bucket/shows/*";
  EXPECT_EQ(qvOSFindFirstFile(missing.c_str(), &d), -1);
  EXPECT_EQ(plat::GetLastError(), 59u);
  const std::string text = capture.text();
  EXPECT_NE(text.find("qvOSFindFirstFile(Bucket=/media, Region="), std::string::npos) << text;
  EXPECT_NE(text.find("Key ID=<set>, Secret=<set>, S3File="), std::string::npos) << text;
  EXPECT_NE(text.find("S3 List Objects CURL error"), std::string::npos) << text;
  for (const char* secret : {kSecret, "find-session-token", "X-Amz-Signature=", "X-Amz-Credential="})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

}  // namespace
