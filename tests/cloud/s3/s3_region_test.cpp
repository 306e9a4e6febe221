// Regions: bucket locations, the region named in a server's message and the
// default region of the configuration.
#include "cloud/s3/s3_region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvutil.h"
#include "support/temp_home.h"

namespace {

using qv_cloud::S3BucketLocationToRegion;
using qv_cloud::S3RegionFromErrorMessage;

struct LocationCase {
  const char* constraint;
  const char* region;
  int32_t result;
};

TEST(S3BucketLocationToRegion, Table) {
  const LocationCase cases[] = {
      {nullptr, "us-east-1", 0},
      {"", "us-east-1", 0},
      {"EU", "eu-west-1", 0},  // the old name of eu-west-1: no host "s3.EU.amazonaws.com" exists
      {"eu-west-1", "eu-west-1", 0},
      {"us-west-1", "us-west-1", 0},
      {"us-west-2", "us-west-2", 0},
      {"ap-south-1", "ap-south-1", 0},
      {"ap-southeast-1", "ap-southeast-1", 0},
      {"ap-southeast-2", "ap-southeast-2", 0},
      {"ap-northeast-1", "ap-northeast-1", 0},
      {"sa-east-1", "sa-east-1", 0},
      {"cn-north-1", "cn-north-1", 0},
      {"eu-central-1", "eu-central-1", 0},
      {"us-east-2", "us-east-2", 0},
      {"eu-west-2", "eu-west-2", 0},
      // Regions opened later stand for themselves instead of leaving the
      // old region, with which every request would go astray.
      {"ap-southeast-5", "ap-southeast-5", 0},
      {"us-gov-west-1", "us-gov-west-1", 0},
      // Texts that are no region never reach a host name.
      {"Eu", "", -1},
      {"US East", "", -1},
      {"evil.example.com/", "", -1},
      {"eu-west-1\r\nHost: x", "", -1},
      {"a-region-name-longer-than-any-dns-label-can-be-0123456789abcdefgh", "", -1},
  };
  for (const LocationCase& c : cases) {
    char out[256];
    std::strcpy(out, "stale");
    EXPECT_EQ(S3BucketLocationToRegion(c.constraint, out), c.result) << (c.constraint ? c.constraint : "(null)");
    EXPECT_STREQ(out, c.region) << (c.constraint ? c.constraint : "(null)");
  }
}

TEST(S3BucketLocationToRegion, RegionThatDoesNotFitIsRefused) {
  char out[8];
  EXPECT_EQ(S3BucketLocationToRegion("eu-west-1", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(S3BucketLocationToRegion("eu-west-1", out, 0), -1);
}

struct MessageCase {
  const char* message;
  const char* region;  // null: no region found, out untouched
};

TEST(S3RegionFromErrorMessage, Table) {
  const MessageCase cases[] = {
      {"The authorization header is malformed; the region 'us-east-1' is wrong; expecting 'eu-west-2'", "eu-west-2"},
      {"the region 'us-east-1' is wrong; expecting 'ap-south-1'</Message><Region>x</Region>", "ap-south-1"},
      {"the region 'us-east-1' is wrong; expecting 'eu-west-2'.", "eu-west-2"},
      {"is wrong; expecting ''", nullptr},
      {"is wrong; expecting 'eu-west-2", nullptr},  // cut message: no closing quote
      {"is wrong; expecting 'evil.example.com#'", nullptr},
      {"is wrong; expecting 'EU'", nullptr},
      {"Access Denied", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const MessageCase& c : cases) {
    char out[256];
    std::strcpy(out, "kept");
    const int32_t rc = S3RegionFromErrorMessage(c.message, out);
    SCOPED_TRACE(c.message ? c.message : "(null)");
    EXPECT_EQ(rc, c.region ? 0 : -1);
    EXPECT_STREQ(out, c.region ? c.region : "kept");
  }
}

std::string ConfiguredRegion() {
  char text[QVCFG_MAX_TEXT] = {};
  uint32_t length = 0;
  if (qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "AWSRegion", text, &length, 0) != 0) return "(missing)";
  return text;
}

std::string ConfigFileText() {
  char folder[4096];
  if (qvOSGetConfigDir(folder, 0) != 0) return "";
  return qvtest::ReadFile(std::string(folder) + "config.xml");
}

TEST(S3DefaultRegion, MissingValueIsAddedAndSaved) {
  ASSERT_EQ(ConfiguredRegion(), "(missing)");
  EXPECT_STREQ(qv_cloud::S3DefaultRegion(), "us-east-1");
  EXPECT_EQ(ConfiguredRegion(), "us-east-1");
  const std::string saved = ConfigFileText();
  EXPECT_NE(saved.find("AWSRegion"), std::string::npos) << saved;
  EXPECT_NE(saved.find("us-east-1"), std::string::npos);
}

TEST(S3DefaultRegion, ConfiguredValueIsReadOnce) {
  char text[] = "eu-central-1";
  uint32_t length = sizeof text - 1;
  ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "AWSRegion", text, &length, 1), 0);
  const char* first = qv_cloud::S3DefaultRegion();
  EXPECT_STREQ(first, "eu-central-1");
  char other[] = "sa-east-1";
  length = sizeof other - 1;
  ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "AWSRegion", other, &length, 1), 0);
  EXPECT_STREQ(qv_cloud::S3DefaultRegion(), "eu-central-1");
  EXPECT_EQ(qv_cloud::S3DefaultRegion(), first);
}

}  // namespace
