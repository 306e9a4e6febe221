// Signature Version 4 core against published known answers: SHA-256,
// HMAC-SHA256 (RFC 4231), the AWS signing-key and S3 examples and the
// applicable cases of the AWS SigV4 test suite.
#include "cloud/sigv4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qv_cloud;

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Sha256, KnownAnswers) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    uint8_t d[32];
    ASSERT_TRUE(Sha256(c.in.data(), c.in.size(), d));
    EXPECT_EQ(HexLower(d, 32), c.out) << c.in;
  }
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 checks a truncated output).
TEST(HmacSha256, Rfc4231) {
  struct {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    uint8_t mac[32];
    ASSERT_TRUE(HmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac));
    EXPECT_EQ(HexLower(mac, 32), c.mac) << c.data;
  }
}

TEST(Md5AndBase64, KnownAnswers) {
  uint8_t d[16];
  ASSERT_TRUE(Md5("abc", 3, d));
  EXPECT_EQ(HexLower(d, 16), "900150983cd24fb0d6963f7d28e17f72");
  // RFC 4648 test vectors.
  const char* in[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const char* out[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Base64(reinterpret_cast<const uint8_t*>(in[i]), strlen(in[i])), out[i]);
}

// "Examples of how to derive a signing key for Signature Version 4".
TEST(SigV4, SigningKeyExample) {
  uint8_t key[32];
  ASSERT_TRUE(SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam", key));
  EXPECT_EQ(HexLower(key, 32), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4, UriEncode) {
  EXPECT_EQ(UriEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(UriEncode("a b/c+d%e*f="), "a%20b%2Fc%2Bd%25e%2Af%3D");
  EXPECT_EQ(UriEncode("\xe1\x88\xb4"), "%E1%88%B4");
  EXPECT_EQ(UriEncodePath("a b//../c~"), "a%20b//../c~");
}

// The AWS SigV4 test suite: get-vanilla and its query cases (service
// "service", us-east-1, 20150830T123600Z; only host and x-amz-date signed).
TEST(SigV4, TestSuiteQueryCases) {
  struct {
    const char* name;
    QueryPairs query;
    const char* signature;
  } cases[] = {
      {"get-vanilla", {}, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-empty-query-key",
       {{"Param1", "value1"}},
       "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
      {"get-vanilla-query-order-key-case",
       {{"Param2", "value2"}, {"Param1", "value1"}},
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-query-order-key",
       {{"Param1", "value2"}, {"Param1", "Value1"}},
       "eedbc4e291e521cf13422ffca22be7d2eb8146eecf653089df300a15b2382bd1"},
      {"get-vanilla-query-order-value",
       {{"Param1", "value2"}, {"Param1", "value1"}},
       "5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694"},
      {"get-vanilla-query-unreserved",
       {{"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
         "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"}},
       "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
      {"get-vanilla-utf8-query",
       {{"\xe1\x88\xb4", "bar"}},
       "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
  };
  const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  for (const auto& c : cases) {
    CanonicalRequest canon =
        BuildCanonicalRequest("GET", "/", SigV4CanonicalQuery(c.query),
                              {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}, empty_hash);
    EXPECT_EQ(canon.signed_headers, "host;x-amz-date") << c.name;
    std::string sts, sig;
    ASSERT_TRUE(
        StringToSign("20150830T123600Z", CredentialScope("20150830", "us-east-1", "service"), canon.text, &sts));
    uint8_t key[32];
    ASSERT_TRUE(SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830", "us-east-1", "service", key));
    ASSERT_TRUE(Signature(key, sts, &sig));
    EXPECT_EQ(sig, c.signature) << c.name;
  }
}

TEST(SigV4, CanonicalHeadersTrimFoldAndJoin) {
  CanonicalRequest canon = BuildCanonicalRequest(
      "GET", "/", "", {{"My-Header1", "  a   b   c  "}, {"host", "h"}, {"my-header2", "x"}, {"My-Header2", "y"}},
      "UNSIGNED-PAYLOAD");
  EXPECT_EQ(canon.text,
            "GET\n/\n\nhost:h\nmy-header1:a b c\nmy-header2:x,y\n\nhost;my-header1;my-header2\nUNSIGNED-PAYLOAD");
}

// The S3 documentation's header examples (examplebucket, 20130524).
TEST(SigV4, S3HeaderExamples) {
  const SigV4Credentials creds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
  const time_t when = 1369353600;  // 2013-05-24T00:00:00Z
  const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct {
    const char* name;
    std::string method, uri;
    QueryPairs query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payload;
    const char* signature;
  } cases[] = {
      {"GET object",
       "GET",
       "/test.txt",
       {},
       {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}},
       empty_hash,
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"GET lifecycle",
       "GET",
       "/",
       {{"lifecycle", ""}},
       {{"Host", "examplebucket.s3.amazonaws.com"}},
       empty_hash,
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket",
       "GET",
       "/",
       {{"max-keys", "2"}, {"prefix", "J"}},
       {{"Host", "examplebucket.s3.amazonaws.com"}},
       empty_hash,
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"PUT object",
       "PUT",
       "/test%24file.text",
       {},
       {{"Host", "examplebucket.s3.amazonaws.com"},
        {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
  };
  for (const auto& c : cases) {
    HeaderSigningRequest req;
    req.method = c.method;
    req.canonical_uri = c.uri;
    req.query = c.query;
    req.headers = c.headers;
    req.payload_hash = c.payload;
    req.region = "us-east-1";
    ASSERT_TRUE(SignHeaders(&req, creds, when)) << c.name;
    const std::string auth = req.headers.back().second;
    EXPECT_EQ(auth.substr(auth.find("Signature=") + 10), c.signature) << c.name;
  }
}

// "Authenticating Requests: Using Query Parameters" of the S3 documentation.
TEST(SigV4, S3PresignedUrlExample) {
  PresignRequest req;
  req.canonical_uri = "/test.txt";
  req.host = "examplebucket.s3.amazonaws.com";
  req.expires_s = 86400;
  req.region = "us-east-1";
  std::string query;
  ASSERT_TRUE(
      PresignQuery(req, {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""}, 1369353600, &query));
  EXPECT_EQ(query,
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%"
            "2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host&X-Amz-"
            "Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, MissingCredentialsNeverSign) {
  HeaderSigningRequest req;
  req.method = "GET";
  req.canonical_uri = "/";
  req.headers = {{"host", "h"}};
  EXPECT_FALSE(SignHeaders(&req, {"", "secret", ""}, 0));
  EXPECT_FALSE(SignHeaders(&req, {"id", "", ""}, 0));
  EXPECT_EQ(req.headers.size(), 1u);
  std::string out;
  S3ListPresignInput in;
  in.bucket = "b";
  in.host = "s3.amazonaws.com";
  in.credentials = {"id", "", ""};
  EXPECT_FALSE(S3PresignListUrl(in, "https://s3.amazonaws.com/b", 0, &out));
}

TEST(S3List, BucketAndHost) {
  EXPECT_EQ(S3ListBucket("HTTPS://my-bucket/"), "my-bucket");
  EXPECT_EQ(S3ListBucket("\\/my-bucket\\"), "my-bucket");
  struct {
    const char *endpoint, *region;
    bool https;
    const char* host;
  } cases[] = {
      {"", "", true, "s3.amazonaws.com"},
      {"", "US-EAST-1", true, "s3.amazonaws.com"},
      {"", "EU-West-2", true, "s3.eu-west-2.amazonaws.com"},
      {"https://s3.example.com/", "eu-west-2", true, "s3.example.com"},
      {"s3.example.com:443", "", true, "s3.example.com"},
      {"s3.example.com:80", "", false, "s3.example.com"},
      {"s3.example.com:80", "", true, "s3.example.com:80"},
      {"http://127.0.0.1:9000/", "", false, "127.0.0.1:9000"},
      {"[::1]:9000", "", true, "[::1]:9000"},
      // Not a plain host: no host at all, so nothing is signed or sent.
      {"user@evil.example/x", "", true, ""},
      {"s3.example.com/path", "", true, ""},
      {"s3.example.com:0", "", true, ""},
      {"", "eu-west-2.evil.example/", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(S3ListHost(c.endpoint, c.region, c.https), c.host) << c.endpoint << c.region;
}

TEST(S3List, BucketNames) {
  for (const char* ok : {"a", "media-bucket", "Media_Bucket", "a.b.c", "123"}) EXPECT_TRUE(IsValidBucketName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a?b", "a#b", "a b", "a%2Fb", "a@b", "a:b", "a\\b"})
    EXPECT_FALSE(IsValidBucketName(bad)) << bad;
  EXPECT_TRUE(IsDnsLabelBucket("media-bucket"));
  for (const char* bad : {"ab", "Media", "a.b.c", "-ab", "ab-", "a_b"}) EXPECT_FALSE(IsDnsLabelBucket(bad)) << bad;
}

TEST(S3List, PresignRefusesUnsafeBucketOrHost) {
  S3ListPresignInput in;
  in.credentials = {"id", "secret", ""};
  in.host = "s3.amazonaws.com";
  std::string out;
  for (const char* bad : {"a/../b", "b?x=1", "", "a b"}) {
    in.bucket = bad;
    EXPECT_FALSE(S3PresignListUrl(in, "https://s3.amazonaws.com/x", 0, &out)) << bad;
  }
  in.bucket = "b";
  in.host = "evil.example/path";
  EXPECT_FALSE(S3PresignListUrl(in, "https://s3.amazonaws.com/b", 0, &out));
}

}  // namespace
