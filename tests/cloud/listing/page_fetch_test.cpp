// Page fetches over the wire: the S3 listing against moto (its own
// ListObjectsV2, pages of 128), and the Azure and Cloud Storage listings
// against the fault server answering saved pages, whose request log shows
// what was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/listing/listing_support.h"
#include "cloud/listing_page.h"
#include "cloud/s3/api/s3_test_support.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

using listing_test::Drain;
using listing_test::Fixture;
using listing_test::State;
using qv_cloud::ListingKind;
using qv_cloud::ListingState;

// Turns a page body into a quoted JSON string, so that XML or JSON can sit inside the fault
// server's script. It escapes quote, backslash, LF, CR and tab; other bytes, UTF-8 included, go
// through as they are. A body with another control character would make the script invalid JSON.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The bool parameter means https and is also the index into moto_: false uses slot 0 over http,
// true slot 1 over https.
class S3Listing : public ::testing::TestWithParam<bool> {
 protected:
  // One server per scheme, started by the first test that needs it (ctest
  // runs each test in a process of its own).
  void SetUp() override {
    qvtest::EnsureTestCa();
    qvtest::Server& moto = moto_[GetParam()];
    // SetUp runs before each test, but the bucket is filled once per process and scheme; the tests
    // only read it.
    if (moto.running()) return;
    moto = qvtest::StartMoto(GetParam());
    s3test::CreateBucket(moto, "media");
    // 300 clips, 5 notes, two sub-folders and the folder's own marker
    // (moto checks no signatures: plain PUTs make them).
    std::vector<std::pair<std::string, size_t>> objects;
    char key[64];
    // Clip i is i bytes long, so a size read back identifies its clip. The three-digit numbers
    // make the service's byte order the same as the counting order.
    for (int i = 0; i < 300; i++) {
      std::snprintf(key, sizeof key, "shows/clip%03d.mov", i);
      objects.emplace_back(key, i);
    }
    // The notes lie under the prefix but fail "*.mov": they take up room in the service's pages
    // and must not be handed out.
    for (int i = 0; i < 5; i++) objects.emplace_back("shows/note" + std::to_string(i) + ".txt", 1);
    // These strings go straight into the request URL, so the space is written %20 and the stored
    // key holds "sub one". The key other.mov lies outside shows/.
    for (const char* k : {"shows/", "shows/sub%20one/a.mov", "shows/sub2/b.mov", "other.mov"})
      objects.emplace_back(k, 0);
    for (const auto& [k, size] : objects) {
      const qvtest::HttpResponse r = qvtest::HttpRequest("PUT", moto.base_url() + "/media/" + k, std::string(size, 'x'),
                                                         {"Content-Type: application/octet-stream"});
      ASSERT_EQ(r.status, 200) << k << r.body;
    }
  }
  static void TearDownTestSuite() {
    for (qvtest::Server& m : moto_) m.Stop();
  }
  // Builds a listing that keeps the fetch ListingNew gave it, so draining it sends real requests.
  // The host carries the port because the server does not listen on the scheme's default one.
  State Listing(const std::string& part) {
    const qvtest::Server& moto = moto_[GetParam()];
    State s(qv_cloud::ListingNew(ListingKind::kS3, part));
    s->s3.credentials = {"AKIDTESTING", "secret/testing+key", "session-token/1"};
    s->s3.region = "us-east-1";
    s->s3.bucket = "media";
    s->s3.host = moto.host() + ":" + std::to_string(moto.port());
    s->s3.https = moto.https();
    return s;
  }
  // Static, because gtest makes a new fixture object for each test while the servers must outlive
  // them.
  static qvtest::Server moto_[2];
};
qvtest::Server S3Listing::moto_[2];

TEST_P(S3Listing, PagesOf128WithFoldersAsCommonPrefixes) {
  State s = Listing("shows/*.mov");
  const std::vector<std::string> names = Drain(s.get());
  // 300 clips, the marker, 5 notes and 2 prefixes come in three pages.
  EXPECT_EQ(s->pages, 3u);
  // 302 is the 300 clips and the two sub-folders. The pattern drops the notes, the folder's own
  // marker is skipped, and folders are kept although they do not end in .mov.
  ASSERT_EQ(names.size(), 302u);
  std::vector<std::string> want;
  char name[32];
  for (int i = 0; i < 300; i++) {
    std::snprintf(name, sizeof name, "clip%03d.mov", i);
    want.emplace_back(name);
  }
  // Each page's keys come before its prefixes; both prefixes sort after
  // the notes, on the last page.
  want.emplace_back("sub one/");
  // A space sorts before '2', hence this order. S3 folders keep their trailing slash when handed
  // out.
  want.emplace_back("sub2/");
  EXPECT_EQ(names, want);
}

// The leading slash is dropped and the text before '?' becomes the prefix "shows/clip00", which
// covers clip000 to clip009. All of shows/ takes three pages, so a single page shows that the
// service did the narrowing.
TEST_P(S3Listing, LiteralPrefixNarrowsTheRequest) {
  State s = Listing("/shows/clip00?.mov");
  EXPECT_EQ(Drain(s.get()).size(), 10u);
  EXPECT_EQ(s->pages, 1u);
  // A prefix that matches nothing still costs one request, whose empty page ends the listing.
  State none = Listing("shows/nothing*");
  EXPECT_EQ(Drain(none.get()).size(), 0u);
  EXPECT_EQ(none->pages, 1u);
}

TEST_P(S3Listing, SizesArriveAndAMissingBucketFails) {
  State s = Listing("shows/clip29?.mov");
  FindFileData d;
  ASSERT_EQ(qv_cloud::ListingNextEntry(s.get(), &d), 1);
  EXPECT_STREQ(d.cFileName, "clip290.mov");
  EXPECT_EQ(d.nFileSizeLow, 290u);

  qvtest::DebugCapture capture;
  State missing = Listing("");
  missing->s3.bucket = "no-such-bucket";
  EXPECT_EQ(qv_cloud::ListingNextEntry(missing.get(), &d), 0);
  // The transfer itself worked, so the curl part of the line reads "No error" and only the HTTP
  // status tells of the failure.
  const std::string out = capture.text();
  EXPECT_NE(out.find("S3 List Objects CURL error: No error HTTP 404"), std::string::npos) << out;
  EXPECT_EQ(out.find("X-Amz-Signature"), std::string::npos) << out;
  EXPECT_EQ(out.find("session-token"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Schemes, S3Listing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// The tests share one HTTPS server, reset before each of them because they count the requests in
// its log.
class ServedPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qvtest::EnsureTestCa();
    fault_ = qvtest::StartFaultServer(true);
  }
  static void TearDownTestSuite() { fault_.Stop(); }
  void SetUp() override { qvtest::FaultReset(fault_); }
  static qvtest::Server fault_;
};
qvtest::Server ServedPages::fault_;

TEST_F(ServedPages, AzureSendsPrefixSasAndMarker) {
  // The rule for marker= has to come before the general one: the general rule also matches the
  // second request and would answer the first page again, with the same marker.
  qvtest::FaultScript(fault_,
                      "[{\"method\": \"GET\", \"path_regex\": \"^/devstoreaccount1/media$\", \"query_regex\": "
                      "\"marker=\", \"action\": {\"status\": 200, \"body\": " +
                          Json("<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs><Blob>"
                               "<Name>shows/last.mov</Name></Blob></Blobs><NextMarker/></EnumerationResults>") +
                          "}}, {\"method\": \"GET\", \"path_regex\": \"^/devstoreaccount1/media$\", "
                          "\"action\": {\"status\": 200, \"body\": " +
                          Json(Fixture("azure_page.xml")) + "}}]");
  State s(qv_cloud::ListingNew(ListingKind::kAzure, "shows/"));
  s->azure.service_base = fault_.base_url() + "/devstoreaccount1";
  s->azure.account = "devstoreaccount1";
  s->azure.container = "media";
  s->azure.sas = "sv=2022-11-02&sr=c&sp=rl&sig=a%2Bb%3D";
  // The names are relative to shows/ and the folders have lost their slash. The last name comes
  // from the second page.
  EXPECT_EQ(Drain(s.get()), (std::vector<std::string>{"a season", "b.mov", "c", "R&D & more.mxf",
                                                      "odd\xef\xbf\xbename.mov", "notes.txt", "last.mov"}));
  const auto log = qvtest::FaultLog(fault_);
  ASSERT_EQ(log.size(), 2u);
  // The prefix is percent-encoded here, but the SAS goes out exactly as given. It is encoded
  // already, and a second pass would turn %2B into %252B and spoil the signature.
  EXPECT_EQ(log[0].query,
            "restype=container&comp=list&delimiter=/&prefix=shows%2F&sv=2022-11-02&sr=c&sp=rl&sig=a%2Bb%3D");
  EXPECT_EQ(log[1].query,
            "restype=container&comp=list&delimiter=/&prefix=shows%2F&sv=2022-11-02&sr=c&sp=rl&sig=a%2Bb%3D"
            "&marker=2%2188%21MDAwMDI0IXNob3dzL25vdGVzLnR4dCEwMDAwMjghOTk5OS0xMi0zMVQyMzo1OTo1OS45OTk5OTk5Wi0-");
  // The SAS in the query is the authorization, so no header is sent.
  EXPECT_EQ(log[0].Header("Authorization"), "");
}

TEST_F(ServedPages, GcsSendsTheBearerTokenAndPageToken) {
  qvtest::FaultScript(fault_,
                      "[{\"method\": \"GET\", \"path_regex\": \"^/storage/v1/b/media/o$\", \"query_regex\": "
                      "\"pageToken=\", \"action\": {\"status\": 200, \"body\": " +
                          Json("{\"items\": [{\"name\": \"shows/z.mov\", \"size\": \"1\"}]}") +
                          "}}, {\"method\": \"GET\", \"path_regex\": \"^/storage/v1/b/media/o$\", "
                          "\"action\": {\"status\": 200, \"body\": " +
                          Json(Fixture("gcs_page.json")) + "}}]");
  State s(qv_cloud::ListingNew(ListingKind::kGcs, "shows/c*"));
  s->gcs.api_base = fault_.base_url();
  s->gcs.bucket = "media";
  s->gcs.access_token = "ya29.secret-token";
  // The server sends its saved page whatever the prefix, so the pattern "c*" does the filtering
  // here: the quote and notes files go, and so does z.mov from the second page. Folders pass
  // unfiltered.
  EXPECT_EQ(Drain(s.get()), (std::vector<std::string>{"clip[1080p].mov", "caf\xc3\xa9 }.mov",
                                                      "clap \xf0\x9f\x8e\xac.mov", "season 1", "x]y}"}));
  const auto log = qvtest::FaultLog(fault_);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].query, "delimiter=/&prefix=shows%2Fc");
  // The token is kept as the service sent it and encoded only for the query, so its final '='
  // becomes %3D.
  EXPECT_EQ(log[1].query, "delimiter=/&prefix=shows%2Fc&pageToken=CiBzaG93cy9ub3Rlcy50eHQ%3D");
  for (const auto& r : log) EXPECT_EQ(r.Header("Authorization"), "Bearer ya29.secret-token");
}

TEST_F(ServedPages, RefusalsWriteOneLineWithoutSecrets) {
  // The rule names no path, so it refuses both services alike.
  qvtest::FaultScript(fault_, "[{\"method\": \"GET\", \"action\": {\"status\": 403, \"body\": \"denied\"}}]");
  qvtest::DebugCapture capture;
  FindFileData d;
  State az(qv_cloud::ListingNew(ListingKind::kAzure, ""));
  az->azure.service_base = fault_.base_url() + "/devstoreaccount1";
  az->azure.account = "devstoreaccount1";
  az->azure.container = "media";
  az->azure.sas = "sv=2022-11-02&sig=SECRETSIG";
  EXPECT_EQ(qv_cloud::ListingNextEntry(az.get(), &d), 0);
  State gs(qv_cloud::ListingNew(ListingKind::kGcs, ""));
  gs->gcs.api_base = fault_.base_url();
  gs->gcs.bucket = "media";
  gs->gcs.access_token = "SECRETTOKEN";
  EXPECT_EQ(qv_cloud::ListingNextEntry(gs.get(), &d), 0);
  // A token that would add header lines is never sent.
  State inject(qv_cloud::ListingNew(ListingKind::kGcs, ""));
  inject->gcs.api_base = fault_.base_url();
  inject->gcs.bucket = "media";
  // CR LF would end the Authorization header and begin a second one.
  inject->gcs.access_token = "t\r\nX-Injected: 1";
  EXPECT_EQ(qv_cloud::ListingNextEntry(inject.get(), &d), 0);
  // One request from Azure and one from Cloud Storage; the third listing failed before it sent
  // anything.
  EXPECT_EQ(qvtest::FaultLog(fault_).size(), 2u);

  const std::string out = capture.text();
  EXPECT_NE(out.find("Azure List Blobs HTTP error: 403"), std::string::npos) << out;
  EXPECT_NE(out.find("GCS List Objects HTTP error: 403"), std::string::npos) << out;
  EXPECT_NE(out.find("GCS List Objects: access token not usable in a header"), std::string::npos) << out;
  // Both made-up secrets begin with this word, so one search covers the SAS and the token.
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  EXPECT_EQ(out.find("Injected"), std::string::npos) << out;
}

TEST_F(ServedPages, AnUnverifiedPeerIsRefused) {
  // The fault server's certificate comes from the test CA; without it the
  // listing fails instead of reading the page.
  qvtest::FaultScript(fault_, "[{\"method\": \"GET\", \"action\": {\"status\": 200, \"body\": " +
                                  Json(Fixture("gcs_page.json")) + "}}]");
  const char* bundle = std::getenv("CURL_CA_BUNDLE");
  ASSERT_NE(bundle, nullptr);
  // Copied, because the pointer from getenv may no longer be valid once setenv replaces the value.
  const std::string saved = bundle;
  setenv("CURL_CA_BUNDLE", "/nonexistent-ca.pem", 1);
  State gs(qv_cloud::ListingNew(ListingKind::kGcs, ""));
  gs->gcs.api_base = fault_.base_url();
  gs->gcs.bucket = "media";
  FindFileData d;
  EXPECT_EQ(qv_cloud::ListingNextEntry(gs.get(), &d), 0);
  // Restored before the second call, so that a missing CA cannot be the reason for that call's 0,
  // and later tests in this process find the right bundle.
  setenv("CURL_CA_BUNDLE", saved.c_str(), 1);
  EXPECT_EQ(qv_cloud::ListingNextEntry(gs.get(), &d), 0);  // the listing stays ended
}

}  // namespace
