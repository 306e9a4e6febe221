// A stand-in for the configuration store that the error list reads its
// settings from, and a reader of the whole list.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "diag/error_list.h"

namespace qvtest {

// A configuration held in maps. Install() must run before the first
// report of the process (the settings are read once).
class FakeStore {
 public:
  std::map<std::string, uint32_t> dwords;    // "key|name" -> value
  std::map<std::string, std::string> texts;  // "key|name" -> value
  std::vector<std::string> writes;           // "key|name=value", in order
  int saves = 0;
  int dword_reads = 0;
  void (*on_read)() = nullptr;  // runs inside every dword read

  static std::string Key(const char* key, const char* name) { return std::string(key) + "|" + name; }

  void Install() {
    self_ = this;
    errlog::SetSettingsStore(&kStore);
  }

 private:
  static inline FakeStore* self_ = nullptr;
  static inline std::mutex mu_;

  static bool ReadDword(const char* key, const char* name, uint32_t* value) {
    if (self_->on_read) self_->on_read();
    std::lock_guard<std::mutex> lock(mu_);
    self_->dword_reads++;
    auto it = self_->dwords.find(Key(key, name));
    if (it == self_->dwords.end()) return false;
    *value = it->second;
    return true;
  }
  static void WriteDword(const char* key, const char* name, uint32_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    self_->dwords[Key(key, name)] = value;
    self_->writes.push_back(Key(key, name) + "=" + std::to_string(value));
  }
  static bool ReadString(const char* key, const char* name, char* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = self_->texts.find(Key(key, name));
    if (it == self_->texts.end()) return false;
    snprintf(buffer, size, "%s", it->second.c_str());
    return true;
  }
  static void WriteString(const char* key, const char* name, const char* value) {
    std::lock_guard<std::mutex> lock(mu_);
    self_->texts[Key(key, name)] = value;
    self_->writes.push_back(Key(key, name) + "=\"" + value + "\"");
  }
  static void Save() {
    std::lock_guard<std::mutex> lock(mu_);
    self_->saves++;
  }
  static constexpr errlog::ConfigStore kStore = {ReadDword, WriteDword, ReadString, WriteString, Save};
};

constexpr char kDebugKey[] = "HBX\\Advanced\\Debug";

// Reads the whole list with the sequential protocol: 0, then each answer.
struct ListedEntry {
  uint32_t number;
  uint32_t code;
  std::string text;
};

inline std::vector<ListedEntry> ReadWholeList(uint32_t mode = 7) {
  std::vector<ListedEntry> out;
  char text[errlog::kRenderSize];
  int32_t next = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    uint32_t number = 0, code = 0, a, b, c, d;
    uint32_t r = ErrLogGet(next, mode, &number, &a, &b, &c, &d, &code, text);
    if (r == 0xFFFFFFFFu || r == 0) break;
    out.push_back({number, code, text});
    next = static_cast<int32_t>(r);
  }
  return out;
}

}  // namespace qvtest
