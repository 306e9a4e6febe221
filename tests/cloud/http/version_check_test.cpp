// qvOSGetAppVersion against an HTTPS update site of ours (test CA), chosen
// through the site settings.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cloud/http/http_test_util.h"

namespace {

using qvtest::Control;
using qvtest::ControlCount;

// The answer when no comparison could be made. It is neither 1 (the site has a newer version) nor
// 0 (it has not).
constexpr uint32_t kNoAnswer = 0xFFFFFFFFu;
const char kSettings[] = "Quorvex\\Advanced";
const char kUpToDate[] = "Up to date with the latest version";
const char kNoEntry[] = "Error: could not find product name or operating system";

// A document with another product first, then ours for two systems.
std::string Document(const std::string& major, const std::string& minor, const std::string& build,
                     const std::string& product = "Quorvex Studio", const std::string& system = "windows") {
  // The three parts go in as raw JSON text, so the caller decides whether they are quoted: passing
  // 4 gives a bare number, Quoted(4) a string. The "Other" entry is 9.9.9 for windows, so a lookup
  // that took the first windows entry would report a wrong newer version. The escaped slashes and
  // quotes make the tests cover unescaping too.
  return R"({"products": [
    {"name": "Other", "windows": {"version_major": "9", "version_minor": "9", "version_build": "9"}},
    {"name": ")" +
         product + R"(", "macos": {"version_major": "1"}, ")" + system + R"(": {
      "version_major": )" +
         major + R"(, "version_minor": )" + minor + R"(, "version_build": )" + build + R"(,
      "url": "https:\/\/downloads.example\/studio.exe", "description": "Faster \"renders\""}}]})";
}

std::string Quoted(int n) { return "\"" + std::to_string(n) + "\""; }

// Holds copies of the texts, so a later call cannot change a result that is still being compared.
struct Result {
  uint32_t answer;
  std::string version, address, message;
};

// Asks once and also checks that the three output pointers are set whatever the answer, so a
// failed check must yield empty texts rather than null ones.
Result Ask(const char* product, uint16_t major, uint16_t minor, uint16_t build) {
  const char* version = nullptr;
  const char* address = nullptr;
  const char* message = nullptr;
  Result r{qvOSGetAppVersion(product, major, minor, build, &version, &address, &message), "", "", ""};
  EXPECT_NE(version, nullptr);
  EXPECT_NE(address, nullptr);
  EXPECT_NE(message, nullptr);
  // EXPECT_NE does not stop the function, and building a std::string from null is undefined, so
  // the texts are copied only when all three pointers are set.
  if (version && address && message) r = {r.answer, version, address, message};
  return r;
}

class VersionCheckTest : public ::testing::Test {
 protected:
  // Runs before each test, so a site address that an earlier test left in the settings is replaced
  // by this test's own server.
  void SetUp() override {
    qvtest::EnsureTestCa();
    site_ = qvtest::StartFlaskApp("http_recorder_server.py", true);
    qvtest::SetString(kSettings, "AppVersionSite", site_.base_url());
  }
  // An empty site publishes for the root address, "sib" for /sib. A failed ASSERT here leaves only
  // this helper; the calling test goes on.
  void Publish(const std::string& document, const std::string& site = "") {
    ASSERT_EQ(qvtest::HttpPost(site_.base_url() + "/_test/document?site=" + site, document).status, 200);
  }
  qvtest::Server site_;
};

TEST_F(VersionCheckTest, ComparisonTable) {
  // Answer 1 means the document is newer than the host. With an odd minor the document's build is
  // compared one lower: 4.3.2 counts as build 1 and does not beat 4.3.1, while 4.3.3 counts as 2
  // and does. With an even minor it is taken as it stands, so 4.2.101 beats 4.2.100. The last row
  // sits at the top of the 16-bit range.
  struct Case {
    int doc[3];
    uint16_t host[3];
    uint32_t answer;
  } cases[] = {
      {{4, 2, 101}, {4, 2, 100}, 1},
      {{4, 3, 1}, {4, 3, 0}, 0},  // odd minor: build 1 counts as 0
      {{4, 3, 2}, {4, 3, 1}, 0},
      {{4, 3, 3}, {4, 3, 1}, 1},
      {{4, 3, 0}, {4, 2, 999}, 1},  // the minor decides; build 0 is never lowered
      {{4, 2, 100}, {4, 2, 100}, 0},
      {{5, 0, 0}, {4, 9, 9}, 1},
      {{4, 1, 500}, {4, 2, 0}, 0},
      {{3, 9, 9}, {4, 0, 0}, 0},
      {{65535, 65534, 65535}, {65535, 65534, 65534}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.doc[0] << "." << c.doc[1] << "." << c.doc[2] << " vs " << c.host[0] << "."
                                      << c.host[1] << "." << c.host[2]);
    Publish(Document(Quoted(c.doc[0]), Quoted(c.doc[1]), Quoted(c.doc[2])));
    const Result r = Ask("Quorvex Studio", c.host[0], c.host[1], c.host[2]);
    EXPECT_EQ(r.answer, c.answer);
    // The text shows the published build, not the lowered one: 4.3.1 is compared as build 0 but
    // still reads "4.3.1". The address is filled in even when nothing is newer.
    EXPECT_EQ(r.version, std::to_string(c.doc[0]) + "." + std::to_string(c.doc[1]) + "." + std::to_string(c.doc[2]));
    EXPECT_EQ(r.address, "https://downloads.example/studio.exe");
    EXPECT_EQ(r.message, c.answer == 1 ? "Faster \"renders\"" : kUpToDate);
  }
  EXPECT_EQ(Control(site_, "/_test/request/-1/header/Accept"), "application/json");
  EXPECT_EQ(Control(site_, "/_test/request/-1/method"), "GET");
}

TEST_F(VersionCheckTest, BareAndQuotedValuesGiveTheSameVersion) {
  for (const std::string& doc : {Document("4", "2", "7"), Document(Quoted(4), Quoted(2), Quoted(7))}) {
    Publish(doc);
    const Result r = Ask("Quorvex Studio", 4, 2, 6);
    EXPECT_EQ(r.answer, 1u);
    EXPECT_EQ(r.version, "4.2.7");
  }
}

TEST_F(VersionCheckTest, DocumentsWithoutAUsableEntry) {
  std::string big = R"({"padding": [)";
  // Makes 701 numbers together with the closing 1, all ahead of a valid entry, so the size limit
  // has to be reported before the product is found.
  for (int i = 0; i < 700; ++i) big += "1,";
  big += "1], \"p\": " + Document("4", "2", "7") + "}";
  // The product name must match in case. The cut at 150 characters falls just after our product's
  // name and before its windows entry, and must be reported as broken JSON, not as a missing
  // entry.
  struct Case {
    const char* name;
    std::string document;
    const char* product;
    const char* message;
  } cases[] = {
      {"product name in other case", Document("4", "2", "7"), "quorvex studio", kNoEntry},
      {"no windows entry", Document("4", "2", "7", "Quorvex Studio", "linux"), "Quorvex Studio", kNoEntry},
      {"a part missing", R"({"n": "Quorvex Studio", "windows": {"version_major": 4, "version_minor": 2}})",
       "Quorvex Studio", kNoEntry},
      {"an empty part", Document("4", "\"\"", "7"), "Quorvex Studio", kNoEntry},
      {"over 700 tokens", big, "Quorvex Studio", "Error: version document from server is too large"},
      {"not JSON", "<html><body>Maintenance</body></html>", "Quorvex Studio",
       "Error: version document from server is not JSON"},
      {"cut short", Document("4", "2", "7").substr(0, 150), "Quorvex Studio",
       "Error: version document from server is not JSON"},
  };
  const char* kBadNumber = "Error: version document holds no valid version number for this product";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(c.document);
    const Result r = Ask(c.product, 4, 2, 0);
    EXPECT_EQ(r.answer, kNoAnswer);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.version, "");
  }
  // A value that is no number from 0 to 65535 never wraps into a newer
  // version.
  for (const char* part : {"\"4x\"", "70000", "\"99999999999\"", "-1", "4.5", "\" 4\"", "true", "65536"}) {
    SCOPED_TRACE(part);
    Publish(Document(part, "2", "7"));
    const Result r = Ask("Quorvex Studio", 4, 2, 0);
    EXPECT_EQ(r.answer, kNoAnswer);
    EXPECT_EQ(r.message, kBadNumber);
    EXPECT_EQ(r.version, "");
  }
}

TEST_F(VersionCheckTest, NoSiteOrOutputMeansNoRequest) {
  Publish(Document("4", "2", "7"));
  const char* v = nullptr;
  const char* a = nullptr;
  EXPECT_EQ(qvOSGetAppVersion("Quorvex Studio", 4, 2, 0, &v, &a, nullptr), kNoAnswer);
  // The second &v only fills the message argument, so the null product is the one thing missing.
  EXPECT_EQ(qvOSGetAppVersion(nullptr, 4, 2, 0, &v, &a, &v), kNoAnswer);
  // Still 0 after Publish, so control posts are not counted and neither refused call reached the
  // site.
  EXPECT_EQ(ControlCount(site_, "/_test/count"), 0);

  // A site over plain http elsewhere is refused; loopback is allowed.
  qvtest::SetString(kSettings, "AppVersionSite", "http://updates.invalid/");
  Result r = Ask("Quorvex Studio", 4, 2, 0);
  EXPECT_EQ(r.answer, kNoAnswer);
  EXPECT_EQ(r.message, "Error: update site must use https");
  qvtest::Server plain = qvtest::StartFlaskApp("http_recorder_server.py", false);
  ASSERT_EQ(qvtest::HttpPost(plain.base_url() + "/_test/document", Document("4", "2", "7")).status, 200);
  // This address ends in a slash and the one from SetUp does not; both forms must work.
  qvtest::SetString(kSettings, "AppVersionSite", plain.base_url() + "/");
  EXPECT_EQ(Ask("Quorvex Studio", 4, 2, 0).answer, 1u);
  // A site without a document: no information.
  qvtest::SetString(kSettings, "AppVersionSite", site_.base_url() + "/empty/");
  r = Ask("Quorvex Studio", 4, 2, 0);
  EXPECT_EQ(r.answer, kNoAnswer);
  EXPECT_EQ(r.message, "Error: No information returned from server");
}

TEST_F(VersionCheckTest, SiblingProductHasASiteOfItsOwn) {
  qvtest::SetString(kSettings, "AppVersionSiblingProduct", "Sibling");
  qvtest::SetString(kSettings, "AppVersionSiblingSite", site_.base_url() + "/sib");
  Publish(Document("2", "0", "1", "Sibling"), "sib");
  const Result r = Ask("Sibling", 2, 0, 0);
  EXPECT_EQ(r.answer, 1u);
  // The file name is appended to the sibling's own site address.
  EXPECT_EQ(Control(site_, "/_test/request/-1/path"), "/sib/versions.json");
  // Exact name only.
  Publish(Document("2", "0", "1", "sibling"));
  // The lower-case name is not the sibling setting's product, so the main site is asked, where
  // this document was just published.
  EXPECT_EQ(Ask("sibling", 2, 0, 0).answer, 1u);
  EXPECT_EQ(Control(site_, "/_test/request/-1/path"), "/versions.json");
}

TEST(VersionCheckStall, StalledSiteHitsTheTimeLimit) {
  qvtest::EnsureTestCa();
  qvtest::Server fault = qvtest::StartFaultServer(true);
  qvtest::FaultScript(fault, R"([{"path_regex": "versions\\.json", "action": {"stall_s": 60}}])");
  qvtest::SetString(kSettings, "AppVersionSite", fault.base_url());
  // The limit is far below the 60 second stall, so the call has to give up by itself. The 30
  // second bound leaves room for a slow machine yet still rules out waiting for the server.
  qvtest::SetDword(kSettings, "AppVersionTimeoutMs", 500);
  const auto start = std::chrono::steady_clock::now();
  const Result r = Ask("Quorvex Studio", 4, 2, 0);
  EXPECT_EQ(r.answer, kNoAnswer);
  EXPECT_EQ(r.message, "Error: No information returned from server");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // One logged request shows that a timeout is not retried.
  EXPECT_EQ(qvtest::FaultLog(fault).size(), 1u);
}

// Each thread's answers are its own, and stay put while others call.
TEST_F(VersionCheckTest, EightThreadsKeepTheirOwnTexts) {
  Publish(Document("4", "2", "35"));
  constexpr int kThreads = 8;
  // Each thread writes only its own slot, so no lock is needed, and the slots are read after the
  // joins.
  struct Seen {
    uint32_t answer = 0;
    const char* message = nullptr;
    std::string message_text, version_text, message_after;
  } seen[kThreads];
  // All threads call at once and are all still alive when their texts are
  // compared (a finished thread's texts are gone, and its storage may serve
  // the next thread).
  std::barrier start(kThreads), done(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen, &start, &done] {
      const char* v = nullptr;
      const char* a = nullptr;
      const char* m = nullptr;
      start.arrive_and_wait();
      for (int round = 0; round < 3; ++round) {
        // Hosts run from build 0 to 70 against the published 35, so threads 0 to 3 see a newer
        // version and 4 to 7 are up to date.
        seen[t].answer = qvOSGetAppVersion("Quorvex Studio", 4, 2, static_cast<uint16_t>(t * 10), &v, &a, &m);
        seen[t].message = m;
        seen[t].message_text = m;
        seen[t].version_text = v;
      }
      done.arrive_and_wait();
      // Reads through the old pointer once every thread has finished its calls, which shows
      // whether another thread's call overwrote the text.
      seen[t].message_after = m;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const bool newer = t * 10 < 35;
    EXPECT_EQ(seen[t].answer, newer ? 1u : 0u);
    EXPECT_EQ(seen[t].version_text, "4.2.35");
    EXPECT_EQ(seen[t].message_text, newer ? "Faster \"renders\"" : kUpToDate);
    EXPECT_EQ(seen[t].message_after, seen[t].message_text);
    // Compares addresses only, since the texts are gone once the threads have ended. Even the
    // threads with the same up-to-date wording must have had separate buffers.
    for (int u = 0; u < t; ++u) EXPECT_NE(seen[t].message, seen[u].message);
  }
}

}  // namespace
