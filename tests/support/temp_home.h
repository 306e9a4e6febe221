// A temporary folder that HOME, XDG_CONFIG_HOME and TMPDIR point at while a
// test runs, so that known folders and log files stay inside it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qvtest {

class TempHome {
 public:
  TempHome() {
    for (Saved& v : saved_) {
      const char* value = getenv(v.name);
      v.had = value != nullptr;
      if (v.had) v.value = value;
    }
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qvtest-XXXXXX";
    path = mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    std::filesystem::create_directories(path + "/.config");
    std::filesystem::create_directories(path + "/tmp");
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    setenv("TMPDIR", (path + "/tmp").c_str(), 1);
  }
  // The variables are put back, so that the next test of the same program
  // does not start inside a removed folder.
  ~TempHome() {
    for (const Saved& v : saved_) {
      if (v.had)
        setenv(v.name, v.value.c_str(), 1);
      else
        unsetenv(v.name);
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::string path;  // no trailing slash

 private:
  struct Saved {
    const char* name;
    bool had = false;
    std::string value;
  };
  Saved saved_[3] = {{"HOME", false, {}}, {"XDG_CONFIG_HOME", false, {}}, {"TMPDIR", false, {}}};
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace qvtest
