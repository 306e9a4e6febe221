// A private home for configuration tests, and an independent reader of the
// files the store writes (python3's own XML parser).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qvutil.h"

namespace qvtest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFFu;
}

// Runs a python3 expression over the parsed file: `root` is its root
// element. Prints str() of the expression; answers the printed text.
inline std::string PyXml(const std::string& file, const std::string& expr) {
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "def at(p):\n"
      "    e = root\n"
      "    for c in p.split('\\\\'):\n"
      "        e = e.find(c)\n"
      "    return e\n"
      "sys.stdout.write(str(" +
      expr + "))\n";
  const std::string script_path = file + ".query.py";
  WriteFile(script_path, script);
  const std::string cmd = "python3 '" + script_path + "' '" + file + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(script_path.c_str());
  return out;
}

// Points HOME, XDG_CONFIG_HOME and TMPDIR at a fresh folder before the
// process-wide configuration is first used.
class ConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvcfg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/xdg").c_str(), 1);
    ::setenv("TMPDIR", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  std::string ConfigDir() const { return home_ + "/xdg/Kelvane/"; }
  std::string ProcessFile() const { return ConfigDir() + "config.xml"; }
  std::string home_;
};

}  // namespace qvtest
