// Loading a configuration document through the store's own open, then
// walking, reading, changing and saving what loaded: load -> save -> load
// answers every value function as the first load (with the change) did.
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

// A text as TinyXML's reader condenses it (runs of blanks to one, none at
// either end): what a save writes is read back that way, by design of the
// document model, whatever the first load kept.
std::string Condensed(const char* text) {
  std::string out;
  bool blank = false;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += *p;
  }
  return out;
}

// Walks the tree through the value functions and writes what they answer
// into *dump, so that two loads of one document can be compared.
void Walk(QVTiXmlConfig* cfg, const std::string& key, int depth, std::string* dump) {
  char name[QVCFG_MAX_NAME];
  std::string prev;
  int32_t type = 0;
  for (int n = 0; n < 64 && qvCFGGetNext(cfg, key.c_str(), name, prev.c_str(), &type) > 0; n++) {
    prev = name;
    const std::string path = key.empty() ? prev : key + "\\" + prev;
    char text[QVCFG_MAX_TEXT] = "";
    uint32_t len = 0, value = 0;
    uint8_t bytes[QVCFG_MAX_BINARY];
    const int32_t s = qvCFGValueString(cfg, key.c_str(), name, text, &len, 0);
    const int32_t d = qvCFGValueDword(cfg, key.c_str(), name, &value, 0);
    *dump += path + '|' + std::to_string(type) + '|' + std::to_string(s) + '|' + Condensed(text) + '|' +
             std::to_string(d) + '|' + std::to_string(value);
    len = sizeof bytes;
    qvCFGValueBinary(cfg, key.c_str(), name, bytes, &len, 0);
    text[0] = '\0';
    qvCFGValueComment(cfg, path.c_str(), text, 0);
    *dump += '|' + Condensed(text) + '\n';
    if (depth < 8) Walk(cfg, path, depth + 1, dump);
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
    std::string before;
    Walk(cfg, "", 0, &before);
    char text[QVCFG_MAX_TEXT];
    uint32_t value = 0;
    qvCFGEnumKey(cfg, "", text, value, 1);
    uint32_t v = 7;
    qvCFGValueDword(cfg, "Fuzz\\Key", "Value", &v, 1);
    std::string changed;
    Walk(cfg, "", 0, &changed);
    // A save either writes what loads again or fails and leaves the file.
    const bool saved = qvCFGSave(cfg, nullptr, 1) == 0;
    qvCFGClose(cfg, 0);
    QVTiXmlConfig* again = qvCFGOpen(path.c_str(), QVCFG_OPEN_NO_BACKUPS);
    if (again == nullptr) __builtin_trap();
    std::string after;
    Walk(again, "", 0, &after);
    // What was saved loads again as it was; a failed save changed nothing.
    if (after != (saved ? changed : before)) {
      fprintf(stderr, "saved=%d\n---A\n%s\n---B\n%s\n---C\n%s\n", saved, before.c_str(), changed.c_str(),
              after.c_str());
      system(("cat " + path).c_str());
      __builtin_trap();
    }
    qvCFGClose(again, 0);
  }
  unlink((path + ".bad").c_str());
  return 0;
}
