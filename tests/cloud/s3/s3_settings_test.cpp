// The S3 settings, the plain-HTTP decision, the trace switch and the use
// count. Each test runs in a process of its own (the switch is read once).
#include "cloud/s3/s3_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

using qv_cloud::S3EndpointUsesPlainHttp;

void SetDword(const char* name, uint32_t value) {
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Default", name, &value, 1), 0);
}

TEST(S3Settings, DefaultsHoldUntilAValueIsPresent) {
  qv_cloud::S3ReadSettings();
  EXPECT_EQ(qv_cloud::S3DisableSslValue(), 0u);
  EXPECT_EQ(qv_cloud::S3VerifySslValue(), 1u);
  EXPECT_EQ(qv_cloud::S3AdvancedDebugInfoValue(), 0u);
  SetDword("S3DisableSSL", 1);
  SetDword("S3VerifySSL", 0);
  SetDword("S3AdvancedDebugInfo", 7);
  qv_cloud::S3ReadSettings();
  EXPECT_EQ(qv_cloud::S3DisableSslValue(), 1u);
  EXPECT_EQ(qv_cloud::S3VerifySslValue(), 0u);
  EXPECT_EQ(qv_cloud::S3AdvancedDebugInfoValue(), 7u);
}

TEST(IsLoopbackHost, Table) {
  const struct {
    const char* host;
    bool want;
  } cases[] = {
      {"localhost", true},
      {"LocalHost:9000", true},
      {"127.0.0.1", true},
      {"127.1.2.3:4566", true},
      {"[::1]:9000", true},
      {"::1", true},
      {"", false},
      {nullptr, false},
      {"128.0.0.1", false},
      {"127.0.0.1.nip.io", false},
      {"localhost.example.com", false},
      {"s3.amazonaws.com", false},
      {"[::2]:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_cloud::IsLoopbackHost(c.host), c.want) << (c.host ? c.host : "(null)");
}

TEST(S3EndpointUsesPlainHttp, OnlyLoopbackEndpointsEverSpeakPlainHttp) {
  SetDword("S3DisableSSL", 1);
  SetDword("S3VerifySSL", 0);
  qv_cloud::S3ReadSettings();
  qvtest::DebugCapture capture;
  EXPECT_TRUE(S3EndpointUsesPlainHttp("127.0.0.1:9000"));
  EXPECT_NE(capture.text().find("plain HTTP to the loopback endpoint 127.0.0.1:9000"), std::string::npos);
  capture.clear();
  EXPECT_FALSE(S3EndpointUsesPlainHttp("minio.example.com:9000"));
  EXPECT_NE(capture.text().find("S3DisableSSL is not applied to minio.example.com:9000"), std::string::npos);
  EXPECT_NE(capture.text().find("S3VerifySSL 0 is not applied"), std::string::npos);
  capture.clear();
  EXPECT_FALSE(S3EndpointUsesPlainHttp(""));
  EXPECT_NE(capture.text().find("the service's endpoints"), std::string::npos);
}

TEST(S3EndpointUsesPlainHttp, DefaultsUseTlsSilently) {
  qv_cloud::S3ReadSettings();
  qvtest::DebugCapture capture;
  EXPECT_FALSE(S3EndpointUsesPlainHttp("127.0.0.1:9000"));
  EXPECT_FALSE(S3EndpointUsesPlainHttp("minio.example.com"));
  EXPECT_EQ(capture.text(), "");
}

TEST(AwsSdkUse, CountsBalancedUseAndIgnoresAnExtraRelease) {
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0);
  qv_cloud::AwsSdkRelease();
  EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0);
  for (int round = 0; round < 2; ++round) {
    qv_cloud::AwsSdkAcquire();
    qv_cloud::AwsSdkAcquire();
    EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 2);
    qv_cloud::AwsSdkRelease();
    qv_cloud::AwsSdkRelease();
    EXPECT_EQ(qv_cloud::AwsSdkUseCount(), 0);
  }
}

TEST(S3Trace, OffForZeroAndKeptAfterTheFirstRead) {
  setenv("QVUTIL_TEST_S3_TRACE", "0", 1);
  qvtest::DebugCapture capture;
  EXPECT_FALSE(qv_cloud::S3TraceEnabled());
  setenv("QVUTIL_TEST_S3_TRACE", "1", 1);
  EXPECT_FALSE(qv_cloud::S3TraceEnabled());
  qv_cloud::S3TraceOut("\nS3Trace: hidden %d", 1);
  EXPECT_EQ(capture.text().find("S3Trace"), std::string::npos);
  unsetenv("QVUTIL_TEST_S3_TRACE");
}

TEST(S3Trace, OffForAnEmptyValue) {
  setenv("QVUTIL_TEST_S3_TRACE", "", 1);
  EXPECT_FALSE(qv_cloud::S3TraceEnabled());
  unsetenv("QVUTIL_TEST_S3_TRACE");
}

TEST(S3Trace, OnWritesTheLineToTheErrorList) {
  setenv("QVUTIL_TEST_S3_TRACE", "yes", 1);
  qvtest::DebugCapture capture;
  EXPECT_TRUE(qv_cloud::S3TraceEnabled());
  qv_cloud::S3TraceOut("\nS3Trace: shown %d", 42);
  EXPECT_NE(capture.text().find("\nS3Trace: shown 42"), std::string::npos);
  unsetenv("QVUTIL_TEST_S3_TRACE");
}

}  // namespace
