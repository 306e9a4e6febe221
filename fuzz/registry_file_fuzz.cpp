// A registry file as found on disk: whatever loads is walked, one value is
// written back, and the written file must load again to the same tree.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "qvutil.h"

namespace {

// Feeds the input to the registry code as the current user's file and checks that a written file
// reloads unchanged. Two directories, a and b, sit under one temporary base that lasts for the
// process, and Use switches between them by setting XDG_CONFIG_HOME before each walk. Walk
// flattens a tree into text, so two trees compare as strings.
std::string g_base;

void WriteAll(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) __builtin_trap();
  std::fclose(f);
}

std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

void Walk(QV_HKEY key, int depth, std::string* out) {
  std::vector<char> name(plat::kRegMaxValueName + 1);
  std::vector<BYTE> data;
  for (DWORD i = 0;; ++i) {
    // len is capacity on the way in and name length on the way out, so it is reset for each value.
    DWORD len = static_cast<DWORD>(name.size()), type = 0, size = 0;
    if (plat::RegEnumValue(key, i, name.data(), &len, &type, nullptr, &size) != 0) break;
    // The extra byte keeps data() non-null for an empty value: size 0 still gives a one-byte
    // buffer.
    data.resize(size + 1);
    DWORD got = size;
    if (plat::RegQueryValueEx(key, name.data(), &type, data.data(), &got) != 0 || got != size) __builtin_trap();
    *out += "V" + std::to_string(type) + ":" + std::string(name.data(), len) + "=" +
            std::string(reinterpret_cast<char*>(data.data()), got) + "\n";
  }
  char sub[plat::kRegMaxKeyName + 1];
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof sub;
    if (plat::RegEnumKeyEx(key, i, sub, &len) != 0) break;
    *out += "K" + std::to_string(depth) + ":" + sub + "\n";
    QV_HKEY child = nullptr;
    if (qvRegOpenKey(key, sub, QV_KEY_READ, &child) != 0) __builtin_trap();
    Walk(child, depth + 1, out);
    qvRegCloseKey(child);
  }
}

std::string Use(const std::string& dir) {
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  std::string dump;
  Walk(QV_HKEY_CURRENT_USER, 0, &dump);
  return dump;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_base.empty()) {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qvfuzz-reg-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
    // mkdtemp fills in the X characters in place, so the name is kept only after it succeeds.
    g_base = tmpl;
    setenv("HOME", g_base.c_str(), 1);
  }
  const std::string a = g_base + "/a", b = g_base + "/b";
  for (const std::string& dir : {a, b}) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir + "/qvutil/registry");
  }
  const std::string file = "/qvutil/registry/HKEY_CURRENT_USER.qvreg";
  WriteAll(a + file, std::string(reinterpret_cast<const char*>(data), size));
  // The dump is dropped here; this walk matters for the traps inside Walk, run on the input before
  // anything is written.
  Use(a);
  uint32_t v = 0x01020304;
  if (QuickRegValueDword(QV_HKEY_CURRENT_USER, "Fuzz", "Written", &v, 1) != 0) __builtin_trap();
  const std::string after = Use(a);
  WriteAll(b + file, ReadAll(a + file));
  if (Use(b) != after) __builtin_trap();
  return 0;
}
