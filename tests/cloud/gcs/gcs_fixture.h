// The Cloud Storage test server for this program's tests: one per process
// (ctest runs every test in a process of its own), over HTTPS with the test
// CA, named to the library as its API host.
#pragma once

#include <gtest/gtest.h>
#include <mbedtls/base64.h>
#include <mbedtls/md5.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qvutil/config.h"
#include "servers/harness.h"

namespace gcstest {

constexpr const char* kToken = "ya29.test-token";

inline qvtest::Server& GcsServer() {
  static qvtest::Server server = [] {
    qvtest::EnsureTestCa();
    qvtest::Server s = qvtest::StartFlaskApp("gcs_server.py", true, {"--token", kToken});
    const std::string host = "localhost:" + std::to_string(s.port());
    std::string api = host;
    uint32_t length = static_cast<uint32_t>(api.size());
    qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "GcsApiHost", api.data(), &length, 1);
    return s;
  }();
  return server;
}

inline std::string Base() { return GcsServer().base_url(); }
inline std::string Bearer() { return std::string("Authorization: Bearer ") + kToken; }

inline void Control(const std::string& method, const std::string& path, const std::string& body = "") {
  const qvtest::HttpResponse r = qvtest::HttpRequest(method, Base() + path, body, {"Content-Type: application/json"});
  ASSERT_EQ(r.status, 200) << path << ": " << r.body;
}
inline void Reset() { Control("POST", "/_gcs/reset"); }
inline void Faults(const std::string& json) { Control("POST", "/_gcs/faults", json); }
inline void PutObject(const std::string& bucket, const std::string& encoded_name, const std::string& data) {
  Control("PUT", "/_gcs/object/" + bucket + "?name=" + encoded_name, data);
}

// The object's MD5 as the server's metadata gives it ("status N" when it
// answers no object), and Mbed TLS's of `data`, both in base64.
inline std::string StoredMd5(const std::string& encoded_name) {
  const qvtest::HttpResponse r =
      qvtest::HttpRequest("GET", Base() + "/storage/v1/b/bkt/o/" + encoded_name, "", {Bearer()});
  const size_t at = r.body.find("\"md5Hash\": \"");
  if (r.status != 200 || at == std::string::npos) return "status " + std::to_string(r.status);
  return r.body.substr(at + 12, r.body.find('"', at + 12) - at - 12);
}
inline std::string Md5Of(const std::string& data) {
  unsigned char digest[16];
  mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char text[32];
  size_t n = 0;
  mbedtls_base64_encode(text, sizeof text, &n, digest, sizeof digest);
  return std::string(reinterpret_cast<char*>(text), n);
}

struct Logged {
  std::string method, path, query, authorization, content_range, range;
  long long body_length = 0;
};

inline std::vector<Logged> Log() {
  const qvtest::HttpResponse r = qvtest::HttpGet(Base() + "/_gcs/log");
  std::vector<Logged> out;
  std::istringstream lines(r.body);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field == "-" ? "" : field);
    if (f.size() != 7) continue;
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], std::stoll(f[6])});
  }
  return out;
}

// The Content-Range of every PUT, in order.
inline std::vector<std::string> PutRanges() {
  std::vector<std::string> out;
  for (const Logged& e : Log())
    if (e.method == "PUT") out.push_back(e.content_range);
  return out;
}

// Bytes of a pattern no shift of itself repeats within a chunk.
inline std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

}  // namespace gcstest
