// Listings whose service never says it is done, through the find calls of
// each cloud kind, against a Flask server of this test's own that answers
// "there is more" with a new token on every page: one file a page, empty
// pages after a first one with files, or the token it was asked with. The
// bounds are lowered through their settings; every find ends after them with
// last error 59 and a report, the entries before them handed out.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/last_error.h"
#include "qvutil/config.h"
#include "qvutil/file.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

constexpr uint32_t kMaxPages = 12;
constexpr uint32_t kMaxEmptyPages = 5;

class EndlessListing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qvtest::EnsureTestCa();
    server_ = qvtest::StartFlaskApp(std::string(QVTEST_SOURCE_DIR) + "/tests/cloud/find/endless_pages_server.py", true);
    const std::string host = "localhost:" + std::to_string(server_.port());
    SetString("Quorvex\\Default", "GcsApiHost", host);
    SetString("Quorvex\\Default", "AzureBlobDomain", "blob." + host);
  }
  static void TearDownTestSuite() { server_.Stop(); }
  void SetUp() override {
    uint32_t pages = kMaxPages, empty = kMaxEmptyPages;
    ASSERT_GE(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Advanced", "CloudListMaxPages", &pages, 1), 0);
    ASSERT_GE(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Advanced", "CloudListMaxEmptyPages", &empty, 1), 0);
  }

  static void SetString(const char* key, const char* name, std::string value) {
    uint32_t length = static_cast<uint32_t>(value.size());
    ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, key, name, value.data(), &length, 1), 0);
  }

  // The find path of that kind for the bucket or container `name`.
  static std::string Path(const std::string& kind, const std::string& name) {
    if (kind == "s3")
      return "s3://AKIDENDLESS:endless-secret@localhost:" + std::to_string(server_.port()) + "/" + name + "/f/*";
    if (kind == "azure") return "azure://account/" + name + "/f/*?sv=2022-11-02&sig=x";
    return "gs://" + name + "/f/*";
  }

  // Page requests the server saw for that kind and name.
  static size_t PagesSeen(const std::string& kind, const std::string& name) {
    const qvtest::HttpResponse r = qvtest::HttpGet(server_.base_url() + "/_pages");
    EXPECT_EQ(r.status, 200);
    std::istringstream lines(r.body);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line == kind + " " + name ? 1 : 0;
    return n;
  }

  static qvtest::Server server_;
};
qvtest::Server EndlessListing::server_;

struct Drained {
  std::set<std::string> names;
  int64_t first = -1;      // the find-first's answer
  uint32_t end_error = 0;  // the last error at the end
  int calls = 0;
};

// Every entry through the find calls, the loop bounded well above what the
// lowered settings let through.
Drained Drain(const std::string& path) {
  Drained d;
  FindFileData data;
  d.first = qvOSFindFirstFile(path.c_str(), &data);
  if (d.first == -1) {
    d.end_error = plat::GetLastError();
    return d;
  }
  do {
    d.names.insert(data.cFileName);
  } while (++d.calls < 1000 && qvOSFindNextFile(d.first, &data) != 0);
  d.end_error = plat::GetLastError();
  EXPECT_EQ(qvOSFindClose(d.first), 1);
  return d;
}

TEST_F(EndlessListing, EveryKindEndsAfterItsBoundsWithTheEntriesBefore) {
  std::set<std::string> one_a_page;
  for (uint32_t i = 0; i < kMaxPages; i++) one_a_page.insert("clip" + std::to_string(i) + ".mov");
  const struct {
    const char* name;
    std::set<std::string> want;
    size_t pages;      // page requests the find makes
    const char* told;  // what the report says
  } cases[] = {
      {"one", one_a_page, kMaxPages, "CloudListMaxPages"},
      // The first page's files, then a run of empty pages.
      {"empty", {"a.mov", "b.mov"}, 1 + kMaxEmptyPages, "CloudListMaxEmptyPages"},
      {"same", {"same0.mov", "same1.mov"}, 2, "the token it was asked with"},
  };
  for (const char* kind : {"s3", "azure", "gcs"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind) + " " + c.name);
      qvtest::DebugCapture capture;
      const Drained d = Drain(Path(kind, c.name));
      ASSERT_NE(d.first, -1) << d.end_error;
      EXPECT_EQ(d.names, c.want);
      EXPECT_EQ(d.end_error, 59u);
      EXPECT_EQ(PagesSeen(kind, c.name), c.pages);
      const std::string out = capture.text();
      EXPECT_NE(out.find("listing ended after " + std::to_string(c.pages) + " pages"), std::string::npos) << out;
      EXPECT_NE(out.find(c.told), std::string::npos) << out;
    }
  }
}

TEST_F(EndlessListing, AFindThatEndsBeforeItsFirstEntryAnswers59) {
  // The bound on empty pages is reached before any entry: the find-first
  // fails as for a listing that could not be had, not as an empty folder.
  uint32_t one = 1;
  ASSERT_GE(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Advanced", "CloudListMaxEmptyPages", &one, 1), 0);
  for (const char* kind : {"s3", "azure", "gcs"}) {
    const std::string path = Path(kind, "empty-first");
    // "f/z*" matches none of the first page's files: that page lists names,
    // so it starts no run; the empty page after it ends the listing.
    const Drained d = Drain(path.substr(0, path.find("f/*")) + "f/z*" + path.substr(path.find("f/*") + 3));
    EXPECT_EQ(d.first, -1) << kind;
    EXPECT_EQ(d.end_error, 59u) << kind;
    EXPECT_EQ(PagesSeen(kind, "empty-first"), 2u) << kind;
  }
}

}  // namespace
