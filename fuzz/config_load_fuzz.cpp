// Loading a configuration document through the store's own open, then
// walking, reading, changing and saving what loaded.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qvutil.h"

namespace {

std::string g_dir;

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
}

void Walk(QVTiXmlConfig* cfg, const std::string& key, int depth) {
  char name[QVCFG_MAX_NAME];
  std::string prev;
  int32_t type = 0;
  for (int n = 0; n < 64 && qvCFGGetNext(cfg, key.c_str(), name, prev.c_str(), &type) > 0; n++) {
    prev = name;
    const std::string path = key.empty() ? prev : key + "\\" + prev;
    char text[QVCFG_MAX_TEXT];
    uint32_t len = 0, value = 0;
    uint8_t bytes[QVCFG_MAX_BINARY];
    qvCFGValueString(cfg, key.c_str(), name, text, &len, 0);
    qvCFGValueDword(cfg, key.c_str(), name, &value, 0);
    len = sizeof bytes;
    qvCFGValueBinary(cfg, key.c_str(), name, bytes, &len, 0);
    qvCFGValueComment(cfg, path.c_str(), text, 0);
    if (depth < 8) Walk(cfg, path, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/qvcfg-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) __builtin_trap();
  g_dir = tmpl;
  setenv("HOME", g_dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_dir + "/xdg").c_str(), 1);
  setenv("TMPDIR", g_dir.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = g_dir + "/fuzz.xml";
  WriteAll(path, data, size);
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), QVCFG_OPEN_NO_BACKUPS);
  if (cfg != nullptr) {
    Walk(cfg, "", 0);
    char text[QVCFG_MAX_TEXT];
    uint32_t value = 0;
    qvCFGEnumKey(cfg, "", text, value, 1);
    uint32_t v = 7;
    qvCFGValueDword(cfg, "Fuzz\\Key", "Value", &v, 1);
    qvCFGSave(cfg, nullptr, 1);
    qvCFGClose(cfg, 0);
    // What was saved must load again.
    QVTiXmlConfig* again = qvCFGOpen(path.c_str(), QVCFG_OPEN_NO_BACKUPS);
    if (again == nullptr) __builtin_trap();
    if (qvCFGValueDword(again, "Fuzz\\Key", "Value", &v, 0) != 0 || v != 7) __builtin_trap();
    qvCFGClose(again, 0);
  }
  unlink((path + ".bad").c_str());
  return 0;
}
