// Settings, client files and server logs for the HTTP command, OAuth2 and
// version check tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "config/store.h"
#include "qvutil.h"
#include "servers/harness.h"

namespace qvtest {

inline void SetString(const std::string& key, const char* name, const std::string& value) {
  std::string copy = value;
  uint32_t length = static_cast<uint32_t>(copy.size());
  ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, key.c_str(), name, copy.data(), &length, 1), 0) << key << " " << name;
}

inline void SetDword(const std::string& key, const char* name, uint32_t value) {
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, key.c_str(), name, &value, 1), 0) << key << " " << name;
}

inline std::string ConfigDir() {
  char dir[4096] = {};
  EXPECT_EQ(qvOSGetConfigDir(dir, 0), 0);
  return dir;
}

// The configuration key of a host's OAuth2 settings.
inline std::string OAuth2Key(const std::string& host) { return "Quorvex\\OAuth2\\" + cfg::HostKeyName(host.c_str()); }

// A host's OAuth2 client file (host as in the address: name and port).
inline void WriteClientFile(const std::string& host, const std::string& json) {
  std::ofstream(ConfigDir() + host + ".json", std::ios::binary | std::ios::trunc) << json;
}

// GET of a test server's control address; the body, or "<status N>" when
// the answer was not 200.
inline std::string Control(const Server& server, const std::string& path) {
  HttpResponse r = HttpGet(server.base_url() + path);
  return r.status == 200 ? r.body : "<status " + std::to_string(r.status) + ">";
}

inline int ControlCount(const Server& server, const std::string& path) { return std::stoi(Control(server, path)); }

// The authority of a server's base address ("localhost:PORT").
inline std::string HostOf(const Server& server) { return server.host() + ":" + std::to_string(server.port()); }

}  // namespace qvtest
