// Every test program runs with a home and configuration folder of its own,
// made before main and removed at exit, so that no test reads or writes the
// user's real configuration (the library's settings come from
// $XDG_CONFIG_HOME/Kelvane/config.xml). Tests that need particular folders
// set HOME and XDG_CONFIG_HOME themselves.
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Plain storage: the constructor below may run before C++ objects of this
// file are constructed.
char g_home[4096];
pid_t g_owner = 0;

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

void RemoveHome() {
  // Forked children that exit normally must not remove their parent's folder.
  if (getpid() == g_owner && g_home[0] != '\0') nftw(g_home, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

__attribute__((constructor)) void MakePrivateHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/qvtest-home-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  if (pattern.size() >= sizeof g_home) return;
  std::snprintf(g_home, sizeof g_home, "%s", pattern.c_str());
  g_owner = getpid();
  setenv("HOME", g_home, 1);
  setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  std::atexit(RemoveHome);
}

}  // namespace
