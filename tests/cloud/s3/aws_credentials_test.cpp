// Credential files in the configuration folder, read through qvOSAwsAccess.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qvutil.h"
#include "support/debug_capture.h"
#include "support/temp_home.h"

namespace {

// Writes credential files into the configuration folder of a temporary home, calls qvOSAwsAccess
// and checks its result and outputs. A table drives most of it: each row gets a fresh home and its
// files are written there, then Access makes the call with pre-filled buffers. The remaining tests
// capture the debug output, to show that messages name files and states but no credential values,
// and pass null outputs.
struct FixtureFile {
  const char* name;  // in the configuration folder
  std::string text;
};

struct AccessCase {
  const char* name;
  // Null stands for a call without a bucket, which goes straight to rootkey.csv.
  const char* bucket;
  std::vector<FixtureFile> files;
  // 1 says that a file was found, not that it held credentials: a file with neither key still
  // gives 1 with empty outputs. 0 means there was no file.
  int32_t result;
  const char* key_id;
  const char* secret;
  const char* region;
};

std::string ConfigDir() {
  char folder[4096];
  // A failure gives an empty string. Callers append the file name directly, so the folder is used
  // as ending in its separator.
  return qvOSGetConfigDir(folder, 0) == 0 ? std::string(folder) : std::string();
}

struct Found {
  int32_t result;
  std::string key_id, secret, region;
};

Found Access(const char* bucket) {
  // The buffers start as "stale" so that an output left untouched shows up: rows expecting an
  // empty string pass only if the call cleared it.
  char key_id[QVOS_AWS_CREDENTIAL_SIZE] = "stale";
  char secret[QVOS_AWS_CREDENTIAL_SIZE] = "stale";
  char region[QVOS_AWS_REGION_SIZE] = "stale";
  const int32_t rc = qvOSAwsAccess(key_id, secret, region, bucket);
  return {rc, key_id, secret, region};
}

// Has no region line, so rows using it alone expect an empty region.
const std::string kBoth = "AWSAccessKeyId=AKIAFILE\nAWSSecretKey=fileSecret/+x\n";

TEST(QvOSAwsAccess, CredentialFiles) {
  // Too long for the secret's output buffer. The row expects an empty secret rather than a cut
  // one, while the key id is still delivered.
  const std::string long_secret(1512, 's');
  const AccessCase cases[] = {
      {"per-bucket file, LF",
       "media",
       {{"media.csv", kBoth + "AWSRegion=eu-west-2\n"}},
       1,
       "AKIAFILE",
       "fileSecret/+x",
       "eu-west-2"},
      {"CR LF",
       "media",
       {{"media.csv", "AWSAccessKeyId=A1\r\nAWSSecretKey=S1\r\nAWSRegion=us-west-2\r\n"}},
       1,
       "A1",
       "S1",
       "us-west-2"},
      {"lone CR",
       "media",
       {{"media.csv", "AWSAccessKeyId=A2\rAWSSecretKey=S2\rAWSRegion=sa-east-1\r"}},
       1,
       "A2",
       "S2",
       "sa-east-1"},
      {"no line end at the end", "media", {{"media.csv", "AWSRxpfskLcc=M7\nVCALujbmsQlqPr=Q5"}}, 1, "A3", "S3", ""},
      {"rootkey.csv when the bucket has none", "other", {{"rootkey.csv", kBoth}}, 1, "AKIAFILE", "fileSecret/+x", ""},
      {"the bucket's file before rootkey.csv",
       "media",
       {{"rootkey.csv", "AWSAccessKeyId=ROOT\nAWSSecretKey=ROOT\n"}, {"media.csv", kBoth}},
       1,
       "AKIAFILE",
       "fileSecret/+x",
       ""},
      {"no bucket: rootkey.csv", nullptr, {{"rootkey.csv", kBoth}}, 1, "AKIAFILE", "fileSecret/+x", ""},
      {"comments",
       "media",
       {{"media.csv", "#AWSAccessKeyId=OLD\n;AWSSecretKey=OLD\n# AWSRegion=xx\n" + kBoth + "AWSRegion=ap-south-1\n"}},
       1,
       "AKIAFILE",
       "fileSecret/+x",
       "ap-south-1"},
      {"the first line of a key wins",
       "media",
       {{"media.csv", "AWSSecretKey=first\nAWSAccessKeyId=A\nAWSSecretKey=second\nAWSAccessKeyId=B\n"}},
       1,
       "A",
       "first",
       ""},
      {"a key name inside another",
       "media",
       {{"media.csv",
         "MyAWSRegion=xx-wrong-1\nAWSSecretKeyOld=old\nAWSAccessKeyIdBackup=b\nAWSAccessKeyId=A\nAWSSecretKey=S\n"}},
       1,
       "A",
       "S",
       ""},
      {"blanks around name and value",
       "media",
       {{"media.csv", "  AWSAccessKeyId = AKIA \t\nAWSSecretKey=\tS \nAWSRegion =eu-central-1\n"}},
       1,
       "AKIA",
       "S",
       "eu-central-1"},
      {"a value holding =",
       "media",
       {{"media.csv", "AWSAccessKeyId=A\nAWSSecretKey=ab=cd==\n"}},
       1,
       "A",
       "ab=cd==",
       ""},
      {"byte-order mark", "media", {{"media.csv", "\xEF\xBB\xBF" + kBoth}}, 1, "AKIAFILE", "fileSecret/+x", ""},
      {"lines without = and empty lines",
       "media",
       {{"media.csv", "\n\nAWSAccessKeyId\n" + kBoth}},
       1,
       "AKIAFILE",
       "fileSecret/+x",
       ""},
      {"a file without the keys", "media", {{"media.csv", "hello\n"}}, 1, "", "", ""},
      {"an empty file", "media", {{"media.csv", ""}}, 1, "", "", ""},
      {"no file", "media", {}, 0, "", "", ""},
      {"a bucket name that leaves the folder",
       "../outside",
       {{"../outside.csv", "AWSAccessKeyId=OUT\nAWSSecretKey=OUT\n"}, {"rootkey.csv", kBoth}},
       1,
       "AKIAFILE",
       "fileSecret/+x",
       ""},
      {"a value too long for its output",
       "media",
       {{"media.csv", "AWSAccessKeyId=A\nAWSSecretKey=" + long_secret + "\n"}},
       1,
       "A",
       "",
       ""},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home per row, made before the folder is asked for, keeps one row's files from
    // answering the next row's call.
    qvtest::TempHome home;
    const std::string dir = ConfigDir();
    ASSERT_FALSE(dir.empty());
    // A name may lead out of the folder: "../outside.csv" really exists beside it, so the row
    // shows that the file is not used, not merely that it is missing.
    for (const FixtureFile& f : c.files) qvtest::WriteFile(dir + f.name, f.text);
    const Found got = Access(c.bucket);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.key_id, c.key_id);
    EXPECT_EQ(got.secret, c.secret);
    EXPECT_EQ(got.region, c.region);
  }
}

TEST(QvOSAwsAccess, ReportsAMissingFileAndATooLongValueWithoutValues) {
  qvtest::TempHome home;
  const std::string dir = ConfigDir();
  qvtest::DebugCapture capture;
  EXPECT_EQ(Access("media").result, 0);
  // With neither file present, the message names rootkey.csv, the fallback that is tried after the
  // bucket's own file.
  EXPECT_NE(capture.text().find("\nKeyFile<" + dir + "rootkey.csv> Does not exist "), std::string::npos)
      << capture.text();
  // Drops the first call's message so that the checks below see only the second call.
  capture.clear();
  const std::string secret(1600, 'q');
  qvtest::WriteFile(dir + "media.csv", "AWSSecretKey=" + secret + "\n");
  EXPECT_EQ(Access("media").result, 1);
  EXPECT_NE(capture.text().find("AWSSecretKey value too long"), std::string::npos) << capture.text();
  // The secret is a run of one letter, so four in a row are enough to show that a piece of it was
  // printed.
  EXPECT_EQ(capture.text().find("qqqq"), std::string::npos);
}

TEST(QvOSAwsAccess, TraceShowsOnlyWhetherValuesWereFound) {
  setenv("QVUTIL_TEST_S3_TRACE", "1", 1);
  qvtest::TempHome home;
  const std::string dir = ConfigDir();
  qvtest::WriteFile(dir + "media.csv", kBoth);
  qvtest::DebugCapture capture;
  EXPECT_EQ(Access("media").result, 1);
  const std::string log = capture.text();
  EXPECT_NE(log.find("\nS3Trace: qvOSAwsAccess open config file=" + dir + "media.csv"), std::string::npos) << log;
  // The flags tell found from missing: kBoth sets the key id and the secret but no region, hence
  // 1, 1 and 0.
  EXPECT_NE(log.find("\nS3Trace: qvOSAwsAccess loaded credentials key=1 secret=1 region=0"), std::string::npos) << log;
  EXPECT_EQ(log.find("AKIAFILE"), std::string::npos);
  EXPECT_EQ(log.find("fileSecret"), std::string::npos);
  // Removed again so that later tests in the same process do not trace.
  unsetenv("QVUTIL_TEST_S3_TRACE");
}

TEST(QvOSAwsAccess, NullOutputsAreSkipped) {
  qvtest::TempHome home;
  qvtest::WriteFile(ConfigDir() + "media.csv", kBoth + "AWSRegion=us-east-2\n");
  char region[QVOS_AWS_REGION_SIZE] = "stale";
  // A caller may ask for the region alone; the null outputs must not stop the file from being read
  // or change the result.
  EXPECT_EQ(qvOSAwsAccess(nullptr, nullptr, region, "media"), 1);
  EXPECT_STREQ(region, "us-east-2");
}

}  // namespace
