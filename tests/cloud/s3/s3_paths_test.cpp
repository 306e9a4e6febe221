// The S3 path test and the S3 path parser, through the exports.
#include "cloud/s3/s3_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvutil.h"

namespace {

struct UseAwsCase {
  const char* path;
  bool want;
};

TEST(QvOSUseAws, Table) {
  const UseAwsCase cases[] = {
      {nullptr, false},
      {"", false},
      {"s3://minio.local:9000/bucket/clip.mxf", true},
      {"glacier://vault.example.com/bucket/key", true},
      {"S3://host/bucket/key", false},  // the scheme test is case-sensitive
      {"s3://host/bucket/key?Expires=1700000000", false},
      {"https://s3.eu-west-1.amazonaws.com/b/k?X-Amz-Expires=60&Expires=1", false},
      {"/mnt/s3://x/y", false},
      {"\\\\server\\share\\s3://x", false},
      {"C:s3://bucket/key", false},
      {"D:\\media\\s3.amazonaws.com\\clip.mxf", false},
      {"s3://host/b/k?X-Amz-Credential=AKIA", true},  // the scheme wins over the presign test
      {"https://s3.eu-west-1.amazonaws.com/b/k?X-Amz-Credential=AKIA", false},
      {"https://s3.eu-west-1.amazonaws.com/bucket/key", true},
      {"HTTPS://S3.example.com/bucket/key", true},
      {"http://s3.local:9000/bucket/key", true},
      {"Http://S3.local/bucket", true},
      {"https://bucket.s3.amazonaws.com/key", true},
      {"https://example.com/bucket/key", false},
      {"https://mys3.example.com/bucket/key", false},
      {"https://bucket.s3.us-west-2.amazonaws.com/key", false},  // regional virtual-hosted: no global host
      {"gs://bucket/key", false},
      {"relative/s3.amazonaws.com/x", true},
  };
  for (const UseAwsCase& c : cases) EXPECT_EQ(qvOSUseAws(c.path), c.want) << (c.path ? c.path : "(null)");
}

// Outputs start filled with this text, so that an output the parser leaves
// alone is told apart from one it empties.
constexpr const char kUntouched[] = "(untouched)";
const char* const U = kUntouched;

struct ParseCase {
  const char* name;
  const char* path;
  const char* host;
  const char* bucket;
  const char* key;
  const char* content_type;
  const char* key_id;
  const char* secret;
  const char* token;
};

struct Outputs {
  char host[QVOS_AWS_HOST_SIZE];
  char bucket[QVOS_AWS_BUCKET_SIZE];
  char key[QVOS_AWS_KEY_SIZE];
  char content_type[QVOS_AWS_CONTENT_TYPE_SIZE];
  char key_id[QVOS_AWS_CREDENTIAL_SIZE];
  char secret[QVOS_AWS_CREDENTIAL_SIZE];
  char token[QVOS_AWS_CREDENTIAL_SIZE];

  Outputs() {
    for (char* p : {host, bucket, key, content_type, key_id, secret, token}) std::strcpy(p, kUntouched);
  }
  void Parse(const char* path) { qvOSAwsParse(path, host, bucket, key, content_type, key_id, secret, token); }
};

void ExpectParse(const ParseCase& c) {
  Outputs o;
  o.Parse(c.path);
  SCOPED_TRACE(std::string(c.name) + ": " + (c.path ? c.path : "(null)"));
  EXPECT_STREQ(o.host, c.host);
  EXPECT_STREQ(o.bucket, c.bucket);
  EXPECT_STREQ(o.key, c.key);
  EXPECT_STREQ(o.content_type, c.content_type);
  EXPECT_STREQ(o.key_id, c.key_id);
  EXPECT_STREQ(o.secret, c.secret);
  EXPECT_STREQ(o.token, c.token);
}

TEST(QvOSAwsParse, PathForms) {
  const ParseCase cases[] = {
      {"s3 scheme, compatible service with a port", "s3://s3.wasabi.example:9000/media/day1/clip.mxf",
       "s3.wasabi.example:9000", "/media", "day1/clip.mxf", "application/mxf", U, U, U},
      {"s3 scheme names a host first", "s3://bucket/clip.mp4", "bucket", "/clip.mp4", U, "application/xml", U, U, U},
      {"s3 scheme, host without s3 label", "s3://minio.local:9000/bucket/a/b.json", "minio.local:9000", "/bucket",
       "a/b.json", "application/json", U, U, U},
      {"s3 scheme, inline credentials", "s3://AKIDEXAMPLE:wJalrXUtnFEMI@minio:9000/bucket/k.txt", "minio:9000",
       "/bucket", "k.txt", "text/plain", "AKIDEXAMPLE", "wJalrXUtnFEMI", U},
      {"inline secret holding a slash", "s3://AKID:abc/def+ghi@s3.host.example/bucket/key.mov", "s3.host.example",
       "/bucket", "key.mov", "video/quicktime", "AKID", "abc/def+ghi", U},
      {"glacier scheme with an s3 host", "glacier://s3.vault.example/archive/2024/tape.mxf", "s3.vault.example",
       "/archive", "2024/tape.mxf", "application/mxf", U, U, U},
      {"glacier scheme without an s3 host", "glacier://vault.example/archive/tape.mxf", U, U, U, U, U, U, U},
      {"path style on a regional endpoint", "https://s3.eu-west-1.amazonaws.com/bucket/dir/clip.mp4",
       "s3.eu-west-1.amazonaws.com", "/bucket", "dir/clip.mp4", "video/mp4", U, U, U},
      {"path style on the global host", "https://s3.amazonaws.com/bucket/clip.mp4", "", "/bucket", "clip.mp4",
       "video/mp4", U, U, U},
      {"path style over plain http", "http://s3.local:9000/bucket/k.json", "s3.local:9000", "/bucket", "k.json",
       "application/json", U, U, U},
      {"virtual-hosted on the global host", "https://my.bucket.s3.amazonaws.com/folder/clip.mxf", "", "/my.bucket",
       "folder/clip.mxf", "application/mxf", U, U, U},
      {"virtual-hosted on a regional host", "https://bucket.s3.us-west-2.amazonaws.com/a/b.mp4",
       "s3.us-west-2.amazonaws.com", "/bucket", "a/b.mp4", "video/mp4", U, U, U},
      {"virtual-hosted with credentials", "https://AKID:SECRET@bucket.s3.amazonaws.com/k.txt", "", "/bucket", "k.txt",
       "text/plain", "AKID", "SECRET", U},
      {"query credentials replace inline ones",
       "s3://AKID:SECRET@minio:9000/bucket/k.txt?AWSAccessKeyId=QID&Signature=QSIG&x-amz-security-token=TOK",
       "minio:9000", "/bucket", "k.txt", "text/plain", "QID", "QSIG", "TOK"},
      {"folder key keeps one slash", "s3://minio/bucket/a/b/", "minio", "/bucket", "a/b/", "application/xml", U, U, U},
      {"empty components disappear", "s3://minio//bucket//a///b.txt", "minio", "/bucket", "a/b.txt", "text/plain", U, U,
       U},
      // Parameters begin at "?" only: "&" is part of the key.
      {"an & stays in the key", "s3://minio/bucket/amp/a&b.txt", "minio", "/bucket", "amp/a&b.txt", "text/plain", U, U,
       U},
      {"an & in the key, a query after it", "s3://minio/bucket/a&b=c.txt?Signature=QSIG", "minio", "/bucket",
       "a&b=c.txt", "text/plain", U, "QSIG", U},
      {"none of the forms", "https://example.com/bucket/key", U, U, U, U, U, U, U},
      {"null path", nullptr, U, U, U, U, U, U, U},
  };
  for (const ParseCase& c : cases) ExpectParse(c);
}

// Names in the key or the host that the plain reading took for the endpoint,
// the credentials or the bucket.
TEST(QvOSAwsParse, KeysAndHostsThatLookLikeOtherParts) {
  const ParseCase cases[] = {
      {"s3. inside a key name", "s3://minio.local:9000/bucket/backups3.tar", "minio.local:9000", "/bucket",
       "backups3.tar", "application/xml", U, U, U},
      {"s3. inside a host label", "s3://mys3.example.com:9000/bucket/k.txt", "mys3.example.com:9000", "/bucket",
       "k.txt", "text/plain", U, U, U},
      {"a key folder beginning with s3.", "s3://minio/bucket/s3.backup/k.txt", "minio", "/bucket", "s3.backup/k.txt",
       "text/plain", U, U, U},
      {"a key folder named like the host", "s3://minio/bucket/minio/k.txt", "minio", "/bucket", "minio/k.txt",
       "text/plain", U, U, U},
      {"@ in a key, host with a port", "s3://minio:9000/bucket/user@example.com/k.txt", "minio:9000", "/bucket",
       "user@example.com/k.txt", "text/plain", U, U, U},
      {"@ in a key, no credentials", "s3://minio/bucket/a@b.txt", "minio", "/bucket", "a@b.txt", "text/plain", U, U, U},
      {"Signature= inside another parameter name", "s3://minio/bucket/k.txt?X-Amz-Signature=abc", "minio", "/bucket",
       "k.txt", "text/plain", U, U, U},
      {"credential name inside the key", "s3://minio/bucket/AWSAccessKeyId=x.txt", "minio", "/bucket",
       "AWSAccessKeyId=x.txt", "text/plain", U, U, U},
      {"@ in a key, virtual-hosted with a port", "https://bucket.s3.example:9000/a@b.txt", "s3.example:9000", "/bucket",
       "a@b.txt", "text/plain", U, U, U},
      {"@ in a key, empty component before the bucket", "s3://minio:9000//bucket/a@b.txt", "minio:9000", "/bucket",
       "a@b.txt", "text/plain", U, U, U},
  };
  for (const ParseCase& c : cases) ExpectParse(c);
}

// Secret keys are base64 text: "/" and "+" stand in them, and about one in
// 345 begins with digits and a "/", which reads like a host's port. Each is
// taken apart into the key id and the whole secret, and the host after the
// "@"; log lines see the same bucket and key.
TEST(QvOSAwsParse, InlineSecretsWithSlashesPlusAndLeadingDigits) {
  const char* const secrets[] = {
      "12/wJalrSECRETbPxRfiCY",  // the digits and "/" read like ":port/"
      "1/a",
      "65535/Zz+9",
      "7/Ab/cD+e/F==",  // more components before the "@"
      "0/xyz",          // "0" is no port
      "123456/abc",     // nor six digits
      "99999/abc",      // nor a number above 65535
      "abc/def+ghi",    // no leading digits
      "+/abc+/12/x",    // "+" first
      "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
  };
  const struct {
    const char* scheme;
    const char* after;  // the text between the "@" and the key
    const char* host;
    const char* bucket;
  } forms[] = {
      {"s3://", "127.0.0.1:9/bucket/", "127.0.0.1:9", "/bucket"},
      {"s3://", "minio/bucket/", "minio", "/bucket"},
      {"https://", "s3.host.example:8443/bucket/", "s3.host.example:8443", "/bucket"},
      {"https://", "bucket.s3.host.example/", "s3.host.example", "/bucket"},
  };
  for (const auto& form : forms) {
    for (const char* secret : secrets) {
      const std::string whole = std::string(form.scheme) + "AKIDEXAMPLE:" + secret + "@" + form.after + "dir/key.mov";
      const ParseCase c{"inline secret", whole.c_str(), form.host, form.bucket, "dir/key.mov", "video/quicktime",
                        "AKIDEXAMPLE",   secret,        U};
      ExpectParse(c);
      qv_cloud::S3PathParts parts;
      ASSERT_TRUE(qv_cloud::ParseS3Path(whole.c_str(), &parts));
      EXPECT_EQ(parts.log_bucket, form.bucket) << whole;
      EXPECT_EQ(parts.log_key, "dir/key.mov") << whole;
    }
  }
}

// Log lines show a bucket and key only as the redacted path shows them:
// where the redaction hides more than the parser's user part, the name
// shown is the redaction's mark, never text the redaction hid.
TEST(S3PathLogNames, FollowTheRedactedPath) {
  const struct {
    const char* path;
    const char* bucket;
    const char* key;
  } cases[] = {
      {"s3://minio/bucket/a&b.txt", "/bucket", "a&b.txt"},
      {"s3://AKID:SECRET@minio/bucket/k.txt", "/bucket", "k.txt"},
      {"s3://minio/bucket/k.txt?Signature=SIG&x-amz-security-token=TOK", "/bucket", "k.txt"},
      // The parser reads a port and an "@" in the key; the redaction hides
      // everything up to that "@".
      {"s3://minio:9000/bucket/user@example.com/k.txt", "<redacted>", "<redacted>"},
      {"s3://minio/bucket", "/bucket", ""},
  };
  for (const auto& c : cases) {
    qv_cloud::S3PathParts parts;
    ASSERT_TRUE(qv_cloud::ParseS3Path(c.path, &parts)) << c.path;
    EXPECT_EQ(parts.log_bucket, c.bucket) << c.path;
    EXPECT_EQ(parts.log_key, c.key) << c.path;
  }
}

TEST(QvOSAwsParse, PartsBeyondTheirBoundsAreLeftOut) {
  const std::string key1024(1024, 'k');
  const std::string key1025(1025, 'k');
  {
    Outputs o;
    o.Parse(("s3://minio/bucket/" + key1024).c_str());
    EXPECT_EQ(std::string(o.key), key1024);
  }
  {
    Outputs o;
    o.Parse(("s3://minio/bucket/" + key1025).c_str());
    EXPECT_STREQ(o.key, kUntouched);  // never a cut key: it would name another object
    EXPECT_STREQ(o.bucket, "/bucket");
  }
  {
    Outputs o;
    o.Parse(("s3://" + std::string(300, 'h') + "/bucket/k.txt").c_str());
    EXPECT_STREQ(o.host, kUntouched);
  }
  {
    Outputs o;
    o.Parse(("s3://AKID:" + std::string(1512, 's') + "@minio/bucket/k.txt").c_str());
    EXPECT_STREQ(o.secret, kUntouched);
    EXPECT_STREQ(o.key_id, "AKID");
  }
  qv_cloud::S3PathParts parts;
  ASSERT_TRUE(qv_cloud::ParseS3Path(("s3://minio/bucket/" + key1025).c_str(), &parts));
  EXPECT_TRUE(parts.refused);
  ASSERT_TRUE(qv_cloud::ParseS3Path("s3://minio/bucket/k", &parts));
  EXPECT_FALSE(parts.refused);
}

TEST(QvOSAwsParse, NullOutputsAreSkipped) {
  char bucket[QVOS_AWS_BUCKET_SIZE] = {};
  char key[QVOS_AWS_KEY_SIZE] = {};
  qvOSAwsParse("s3://AKID:SECRET@minio/bucket/k.txt", nullptr, bucket, key, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(bucket, "/bucket");
  EXPECT_STREQ(key, "k.txt");
}

}  // namespace
