// S3 paths against moto on loopback (HTTPS with the test CA): the object a
// path names is the one written and read, as boto3 sees the bucket. Keys
// with "&" and other address characters, inline secret keys with "/", "+"
// and leading digits, and the names a folder listing hands out.
#include <gtest/gtest.h>
#include <mbedtls/md5.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cloud/s3/api/s3_test_support.h"
#include "file/handle_cache.h"
#include "platform/last_error.h"
#include "qvutil.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

std::string Md5Hex(const std::string& data) {
  unsigned char out[16];
  mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
  return hex;
}

class S3PathObjects : public s3test::MotoBucketTest {
 protected:
  void SetUp() override {
    MotoBucketTest::SetUp();
    uint32_t on = 1;
    ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Default", "S3AdvancedDebugInfo", &on, 1), 0);
  }
  void TearDown() override { qv_file::ReleaseIdleCachedRecordsForTest(); }

  static std::string Prefix(const std::string& secret = "testsecret") {
    return "s3://AKIDTEST:" + secret + "@localhost:" + std::to_string(moto_->port()) + "/media/";
  }

  // Every object under the prefix as boto3 lists it: key -> MD5 of its body.
  static std::map<std::string, std::string> Objects(const std::string& prefix) {
    const std::string out = s3test::Boto3(*moto_,
                                          "listed = s3.list_objects_v2(Bucket='media', Prefix=sys.argv[2], "
                                          "MaxKeys=1000).get('Contents', [])\n"
                                          "for o in listed:\n"
                                          "  body = s3.get_object(Bucket='media', Key=o['Key'])['Body'].read()\n"
                                          "  print(json.dumps([o['Key'], hashlib.md5(body).hexdigest()]))\n",
                                          {prefix});
    std::map<std::string, std::string> objects;
    size_t at = 0;
    for (int guard = 0; at < out.size() && guard < 1000; ++guard) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      at = end + 1;
      // ["key", "md5"]: the keys of these tests hold no quote or backslash.
      const size_t mid = line.find("\", \"");
      if (line.size() < 8 || mid == std::string::npos) continue;
      objects[line.substr(2, mid - 2)] = line.substr(mid + 4, line.size() - mid - 6);
    }
    return objects;
  }

  static void WriteObject(const std::string& path, const std::string& bytes) {
    const int64_t h = qvOSCreateFile(path.c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
    ASSERT_NE(h, -1) << path << " error " << plat::GetLastError();
    uint32_t done = 0;
    EXPECT_EQ(qvOSWriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done, nullptr),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(qvOSCloseFile(h), 1);
  }

  static std::string ReadObject(const std::string& path) {
    const int64_t h =
        qvOSCreateFile(path.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, 0);
    EXPECT_NE(h, -1) << path << " error " << plat::GetLastError();
    if (h == -1) return "<no open>";
    std::string got(4096, '\0');
    uint32_t done = 0;
    EXPECT_EQ(qvOSReadFile(h, got.data(), static_cast<uint32_t>(got.size()), &done, nullptr), 1);
    got.resize(done);
    qvOSCloseFile(h);
    return got;
  }
};

// "a&b.bin" and "a&c.bin" are two objects (a cut at "&" made both "a"), and
// every name of the folder's listing opens the object it names.
TEST_F(S3PathObjects, KeysWithAddressCharactersAreTheirOwnObjects) {
  const char* const names[] = {"a&b.bin", "a&c.bin",     "x=1&y=2.bin",      "user@example.com.bin",
                               "p+q.bin", "s3.like.bin", "Signature=no.bin", "sp ace.bin"};
  std::map<std::string, std::string> want;
  for (const char* name : names) {
    const std::string bytes = std::string("contents of ") + name;
    WriteObject(Prefix() + "amp/" + name, bytes);
    want["amp/" + std::string(name)] = Md5Hex(bytes);
  }
  EXPECT_EQ(Objects("amp/"), want);

  FindFileData d;
  const int64_t h = qvOSFindFirstFile((Prefix() + "amp/*").c_str(), &d);
  ASSERT_NE(h, -1) << plat::GetLastError();
  std::set<std::string> listed;
  int guard = 0;
  do listed.insert(d.cFileName);
  while (qvOSFindNextFile(h, &d) != 0 && ++guard < 100);
  EXPECT_EQ(qvOSFindClose(h), 1);
  EXPECT_EQ(listed, std::set<std::string>(std::begin(names), std::end(names)));
  for (const std::string& name : listed) EXPECT_EQ(ReadObject(Prefix() + "amp/" + name), "contents of " + name) << name;
}

// Secret keys as the service makes them: base64 text with "/" and "+", some
// beginning with digits and a "/". Each path writes and reads its own key
// of its own bucket, and no output shows a piece of the secret.
TEST_F(S3PathObjects, InlineSecretsWithSlashesAndLeadingDigitsAddressTheirObject) {
  const char* const secrets[] = {"12/wJalrSECRETbPxRfiCYzz", "1/SECRETa",         "65535/SECRETZz+9",
                                 "7/SECRETAb/cD+e/F==",      "SECRETabc/def+ghi", "+/SECRET+/12/x"};
  qvtest::DebugCapture capture;
  std::map<std::string, std::string> want;
  int n = 0;
  for (const char* secret : secrets) {
    SCOPED_TRACE(secret);
    const std::string key = "keys/" + std::to_string(n++) + ".bin";
    const std::string bytes = std::string("written with ") + secret;
    WriteObject(Prefix(secret) + key, bytes);
    EXPECT_EQ(ReadObject(Prefix(secret) + key), bytes);
    want[key] = Md5Hex(bytes);
  }
  EXPECT_EQ(Objects(""), want);
  const std::string text = capture.text();
  EXPECT_NE(text.find("qvOSCreateFile(Bucket=/media, Region="), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

}  // namespace
