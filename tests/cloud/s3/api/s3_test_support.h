// Shared pieces of the S3 client's server tests: clients pointed at a
// loopback server, buckets made over plain HTTP (moto checks no
// signatures), and boto3 checks of what the client did.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/s3/api/client.h"
#include "servers/harness.h"

namespace s3test {

inline s3api::ClientConfig ConfigFor(const qvtest::Server& server) {
  s3api::ClientConfig config;
  config.scheme = server.https() ? s3api::Scheme::kHttps : s3api::Scheme::kHttp;
  config.endpoint_host = server.host();
  config.endpoint_port = static_cast<unsigned>(server.port());
  config.region = "us-east-1";
  config.retry.scale_factor_ms = 1;
  return config;
}

inline s3api::Credentials TestCredentials() { return {"AKIDTESTING", "secret/testing+key", "session-token/1"}; }

inline void CreateBucket(const qvtest::Server& server, const std::string& bucket, const std::string& body = "") {
  qvtest::HttpResponse r =
      qvtest::HttpRequest("PUT", server.base_url() + "/" + bucket, body, {"Content-Type: application/xml"});
  ASSERT_EQ(r.status, 200) << r.error << r.body;
}

// A suite against one moto server (HTTPS, started once per suite) whose
// state is reset to an empty bucket "media" before each test.
class MotoBucketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { moto_ = new qvtest::Server(qvtest::StartMoto(true)); }
  static void TearDownTestSuite() {
    delete moto_;
    moto_ = nullptr;
  }
  void SetUp() override {
    qvtest::MotoReset(*moto_);
    CreateBucket(*moto_, "media");
  }

  static inline qvtest::Server* moto_ = nullptr;
};

// Runs a boto3 script against the server: sys.argv[1] is its address,
// `s3` a client for it (path style, the test CA trusted); the script's
// standard output is answered.
inline std::string Boto3(const qvtest::Server& server, const std::string& body,
                         const std::vector<std::string>& args = {}) {
  const std::string code =
      "import sys, json, hashlib, boto3\n"
      "from botocore.config import Config\n"
      "s3 = boto3.client('s3', endpoint_url=sys.argv[1], region_name='us-east-1', aws_access_key_id='a',\n"
      "                  aws_secret_access_key='b', config=Config(s3={'addressing_style': 'path'}))\n" +
      body;
  std::vector<std::string> argv{server.base_url()};
  argv.insert(argv.end(), args.begin(), args.end());
  qvtest::ProcessResult r = qvtest::PythonCode(code, argv, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

}  // namespace s3test
