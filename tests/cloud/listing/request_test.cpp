// The page requests' addresses, and the Azure and Cloud Storage path
// parsers the listings start from.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud/azure/azure_paths.h"
#include "cloud/gcs/gcs_paths.h"
#include "cloud/listing/listing_support.h"
#include "cloud/listing_page.h"

namespace {

using listing_test::State;
using qv_cloud::ListingKind;

// Holds a curl easy handle for the length of a test and cleans it up when the scope ends, which
// also covers the early return of a failing ASSERT. The Azure and Cloud Storage address builders
// take such a handle; the S3 one takes a time instead.
struct Easy {
  Easy() : h(curl_easy_init()) {}
  ~Easy() { curl_easy_cleanup(h); }
  CURL* h;
};

// The value of a query parameter as it stands in the address.
std::string Param(const std::string& url, const std::string& name) {
  // Without a '?' the scan starts at the end of the string, so the loop is skipped and the answer
  // is "<absent>".
  const size_t q = url.find('?');
  size_t at = q == std::string::npos ? url.size() : q + 1;
  while (at < url.size()) {
    size_t amp = url.find('&', at);
    // The last parameter has no '&' after it, so it runs to the end of the address; at then lands
    // one past the size and the loop stops.
    if (amp == std::string::npos) amp = url.size();
    const std::string p = url.substr(at, amp - at);
    // Matching at position 0 with the '=' included keeps a longer name that merely contains this
    // one from being taken for it. The value is returned undecoded, so the tests can check its
    // percent escapes.
    if (p.rfind(name + "=", 0) == 0) return p.substr(name.size() + 1);
    at = amp + 1;
  }
  // The marker keeps a missing parameter apart from an empty one, which comes back as "".
  return "<absent>";
}

TEST(S3Request, PresignedPageAddressCarriesPrefixTokenAndSessionToken) {
  // The prefix sent is the text before the '*' without the leading slash: "/shows/season
  // 1/clip*.mov" asks for "shows/season 1/clip".
  State s(qv_cloud::ListingNew(ListingKind::kS3, "/shows/season 1/clip*.mov"));
  s->s3.credentials = {"AKIDEXAMPLE", "secret", "session/token+1"};
  s->s3.region = "eu-west-1";
  s->s3.bucket = "media";
  s->s3.host = "127.0.0.1:9000";
  s->s3.https = false;
  std::string url;
  // The signing time is passed in, which keeps the expected date fixed: 1767348000 is 2026-01-02
  // 10:00:00 UTC, seen as 20260102 in X-Amz-Credential below.
  ASSERT_TRUE(qv_cloud::S3ListRequestUrl(*s, 1767348000, &url));
  EXPECT_EQ(url.rfind("http://127.0.0.1:9000/media?", 0), 0u) << url;
  EXPECT_EQ(Param(url, "prefix"), "shows%2Fseason%201%2Fclip");
  EXPECT_EQ(Param(url, "continuation-token"), "<absent>");
  EXPECT_EQ(Param(url, "X-Amz-Security-Token"), "session%2Ftoken%2B1");
  EXPECT_EQ(Param(url, "list-type"), "2");
  EXPECT_EQ(Param(url, "delimiter"), "%2F");
  EXPECT_EQ(Param(url, "X-Amz-Credential"), "AKIDEXAMPLE%2F20260102%2Feu-west-1%2Fs3%2Faws4_request");

  // The same state now asks for a later page: a non-empty next_token is what adds the
  // continuation-token parameter that the first address lacked.
  s->page.next_token = "1ueGcx/+=";
  s->s3.https = true;
  ASSERT_TRUE(qv_cloud::S3ListRequestUrl(*s, 1767348000, &url));
  EXPECT_EQ(url.rfind("https://127.0.0.1:9000/media?", 0), 0u) << url;
  EXPECT_EQ(Param(url, "continuation-token"), "1ueGcx%2F%2B%3D");

  // No keys, or a bucket that would change the request path: no request.
  State bad(qv_cloud::ListingNew(ListingKind::kS3, ""));
  bad->s3.bucket = "media";
  bad->s3.host = "127.0.0.1:9000";
  EXPECT_FALSE(qv_cloud::S3ListRequestUrl(*bad, 1767348000, &url));
  // With keys in place, the bucket name is the one thing left that can cause the refusal.
  bad->s3.credentials = {"AKIDEXAMPLE", "secret", ""};
  bad->s3.bucket = "../other";
  EXPECT_FALSE(qv_cloud::S3ListRequestUrl(*bad, 1767348000, &url));
}

TEST(AzureRequest, PageAddress) {
  Easy easy;
  // The '&' in the prefix must become %26, or the query would split there and the prefix would end
  // at "shows/R".
  State s(qv_cloud::ListingNew(ListingKind::kAzure, "shows/R&D clip*.mov"));
  s->azure.account = "myaccount";
  s->azure.container = "media";
  // The signature here is already percent-encoded and must reach the address unchanged; a second
  // pass would turn %2B into %252B and spoil it.
  s->azure.sas = "sv=2022-11-02&sr=c&sp=rl&sig=a%2Bb%3D";
  std::string url;
  ASSERT_TRUE(qv_cloud::AzureListRequestUrl(easy.h, *s, &url));
  EXPECT_EQ(url,
            "https://myaccount.blob.core.windows.net/media?restype=container&comp=list&delimiter=/"
            "&prefix=shows%2FR%26D%20clip&sv=2022-11-02&sr=c&sp=rl&sig=a%2Bb%3D");
  s->page.next_token = "2!88!MDAw&x=y";
  s->azure.sas.clear();
  s->azure.service_base = "http://127.0.0.1:10000/devstoreaccount1";
  // An empty pattern leaves the prefix parameter out altogether, just as the cleared sas adds
  // nothing to the end.
  s->pattern = qv_cloud::SplitListPattern("");
  ASSERT_TRUE(qv_cloud::AzureListRequestUrl(easy.h, *s, &url));
  EXPECT_EQ(url,
            "http://127.0.0.1:10000/devstoreaccount1/media?restype=container&comp=list&delimiter=/"
            "&marker=2%2188%21MDAw%26x%3Dy");

  // The account is checked even though the service base keeps it out of the address here. In the
  // default form it starts the host name, where "evil.com#" would end the host early and "a@b"
  // would turn its first part into user information.
  for (const char* account : {"", "evil.com#", "a@b", "a:1"}) {
    s->azure.account = account;
    EXPECT_FALSE(qv_cloud::AzureListRequestUrl(easy.h, *s, &url)) << account;
  }
  // A good account again, so that the container alone decides the next results.
  s->azure.account = "myaccount";
  for (const char* container : {"", "..", "a?b", "a#b", "a%2Fb", "$"}) {
    s->azure.container = container;
    EXPECT_FALSE(qv_cloud::AzureListRequestUrl(easy.h, *s, &url)) << container;
  }
  // A lone "$" is refused above, yet "$root", the name of Azure's root container, has to pass.
  s->azure.container = "$root";
  EXPECT_TRUE(qv_cloud::AzureListRequestUrl(easy.h, *s, &url));
}

TEST(GcsRequest, PageAddress) {
  Easy easy;
  // The two bytes of the UTF-8 "é" are escaped one by one, giving %C3%A9.
  State s(qv_cloud::ListingNew(ListingKind::kGcs, "shows/caf\xc3\xa9*"));
  s->gcs.bucket = "media-1.example";
  std::string url;
  ASSERT_TRUE(qv_cloud::GcsListRequestUrl(easy.h, *s, &url));
  EXPECT_EQ(url, "https://storage.googleapis.com/storage/v1/b/media-1.example/o?delimiter=/&prefix=shows%2Fcaf%C3%A9");
  s->page.next_token = "CiB+/=";
  // The base replaces scheme and host alone; the builder still adds "/storage/v1/b/" itself.
  s->gcs.api_base = "http://127.0.0.1:4443";
  ASSERT_TRUE(qv_cloud::GcsListRequestUrl(easy.h, *s, &url));
  EXPECT_EQ(url,
            "http://127.0.0.1:4443/storage/v1/b/media-1.example/o?delimiter=/&prefix=shows%2Fcaf%C3%A9"
            "&pageToken=CiB%2B%2F%3D");
  // The bucket is a path segment: dots inside a name are fine, as in "media-1.example", but "."
  // and ".." alone would change the path.
  for (const char* bucket : {"", ".", "..", "a/b", "a?b", "a b"}) {
    s->gcs.bucket = bucket;
    EXPECT_FALSE(qv_cloud::GcsListRequestUrl(easy.h, *s, &url)) << bucket;
  }
  EXPECT_TRUE(qv_cloud::IsBearerToken("ya29.a0AfB_byC-x~y+z/="));
  // The token is meant for a header line, where a CR LF would begin a new header; spaces, tabs and
  // the DEL character are refused too.
  for (const char* token : {"", "a b", "a\r\nHost: evil", "a\tb", "\x7f"}) EXPECT_FALSE(qv_cloud::IsBearerToken(token));
}

TEST(AzurePaths, ParseTable) {
  struct Case {
    const char* path;
    int answer;
    const char* account;
    const char* container;
    const char* blob;
    const char* sas;
  };
  // The answer is 0 for a parsed path and -1 for a refused one. A missing container, blob or
  // signature is no error and comes back as an empty string.
  const Case cases[] = {
      {"azure://acct/media/shows/clip one.mov?sv=2022-11-02&sr=c&sig=ab+c/d==", 0, "acct", "media",
       "shows/clip one.mov", "sv=2022-11-02&sr=c&sig=ab%2Bc%2Fd%3D%3D"},
      {"azure://acct/media", 0, "acct", "media", "", ""},
      {"azure://acct/media/", 0, "acct", "media", "", ""},
      {"azure://acct", 0, "acct", "", "", ""},
      {"AZURE://acct.blob.core.windows.net/media/a", 0, "acct", "media", "a", ""},
      // Only the signature's value is encoded: parameters after it stay
      // intact, and a parameter merely ending in "sig" is no signature.
      {"azure://acct/media/a?sig=x+y&se=2026-01-02T10:00:00Z&sp=rl", 0, "acct", "media", "a",
       "sig=x%2By&se=2026-01-02T10:00:00Z&sp=rl"},
      {"azure://acct/media/a?xsig=1+2&sig=a/b", 0, "acct", "media", "a", "xsig=1+2&sig=a%2Fb"},
      // Already encoded: unchanged.
      {"azure://acct/media/a?sig=a%2Bb", 0, "acct", "media", "a", "sig=a%2Bb"},
      {"s3://acct/media", -1, "", "", "", ""},
      {nullptr, -1, "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Starting from "x" shows that the outputs are overwritten on failure too: the -1 rows expect
    // them empty, not left as they were.
    std::string account = "x", container = "x", blob = "x", sas = "x";
    EXPECT_EQ(qv_cloud::AzureParseUrl(c.path, &account, &container, &blob, &sas), c.answer)
        << (c.path ? c.path : "null");
    EXPECT_EQ(account, c.account);
    EXPECT_EQ(container, c.container);
    EXPECT_EQ(blob, c.blob);
    EXPECT_EQ(sas, c.sas);
  }
  // A part too long for its field is refused, never cut.
  std::string account, container, blob, sas;
  EXPECT_EQ(qv_cloud::AzureParseUrl(("azure://acct/media/" + std::string(4096, 'b')).c_str(), &account, &container,
                                    &blob, &sas),
            -1);
  EXPECT_EQ(blob, "");
  // Each '+' in a signature is stored as %2B, so these 1000 characters would need 3000.
  EXPECT_EQ(qv_cloud::AzureParseUrl(("azure://acct/media/b?sig=" + std::string(1000, '+')).c_str(), &account,
                                    &container, &blob, &sas),
            -1);
  // 4095 characters is the longest blob name accepted; one more is refused above.
  EXPECT_EQ(qv_cloud::AzureParseUrl(("azure://acct/media/" + std::string(4095, 'b')).c_str(), &account, &container,
                                    &blob, &sas),
            0);
  EXPECT_TRUE(qv_cloud::AzureIsPath("Azure://a"));
  EXPECT_FALSE(qv_cloud::AzureIsPath("azure:/a"));
  EXPECT_FALSE(qv_cloud::AzureIsPath(nullptr));
}

TEST(GcsPaths, ParseTable) {
  struct Case {
    const char* path;
    int answer;
    const char* bucket;
    std::optional<std::string> object;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"gs://media", 0, "media", std::nullopt, std::nullopt},
      {"gs://media/", 0, "media", std::nullopt, std::nullopt},
      {"gs://media/shows/a.mov", 0, "media", "shows/a.mov", std::nullopt},
      {"https://storage.googleapis.com/media/shows/a.mov?access_token=ya29.x&alt=json", 0, "media", "shows/a.mov",
       "ya29.x"},
      {"https://storage.cloud.google.com/media/a?alt=json&access_token=t", 0, "media", "a", "t"},
      // A parameter merely ending in the name is not the token.
      {"gs://media/a?my_access_token=no&access_token=yes", 0, "media", "a", "yes"},
      {"gs://media/a?my_access_token=no", 0, "media", "a", std::nullopt},
      // A bucket-only path keeps its query out of the bucket name.
      {"gs://media?access_token=t", 0, "media", std::nullopt, "t"},
      {"GS://media/a", -1, "", std::nullopt, std::nullopt},
      {"http://storage.googleapis.com/media/a", -1, "", std::nullopt, std::nullopt},
      {"https://storage.googleapis.com.evil/media/a", -1, "", std::nullopt, std::nullopt},
      {nullptr, -1, "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string bucket = "x";
    // The outputs start filled, so a refused path must reset them to nullopt to pass.
    std::optional<std::string> object = "x", token = "x";
    EXPECT_EQ(qv_cloud::GcsParseUrl(c.path, &bucket, &object, &token), c.answer) << (c.path ? c.path : "null");
    EXPECT_EQ(bucket, c.bucket) << (c.path ? c.path : "null");
    EXPECT_EQ(object, c.object) << (c.path ? c.path : "null");
    EXPECT_EQ(token, c.token) << (c.path ? c.path : "null");
  }
  std::string bucket;
  std::optional<std::string> object;
  // The token output may be null when the caller does not want it; the query is still kept out of
  // the object name.
  EXPECT_EQ(qv_cloud::GcsParseUrl("gs://b/o?access_token=t", &bucket, &object, nullptr), 0);
  EXPECT_EQ(object, "o");
  EXPECT_TRUE(qv_cloud::GcsIsPath("gs://b"));
  EXPECT_TRUE(qv_cloud::GcsIsPath("HTTPS://storage.googleapis.com/b"));
  EXPECT_FALSE(qv_cloud::GcsIsPath("GS://b"));
  EXPECT_FALSE(qv_cloud::GcsIsPath(nullptr));
}

}  // namespace
