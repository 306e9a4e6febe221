// The configuration store's internals, shared by its source files and the
// library's other subsystems.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diag/error_list.h"
#include "platform/critical_section.h"
#include "qvutil/config.h"

namespace cfg {

// Where the value elements of (key path, value name) pairs were found, so
// that settings read again and again cost one hash probe instead of a walk
// of the tree; misses are kept too. It holds element addresses and the dword
// values read from them: every change that adds, removes or renames an
// element, or changes a dword, empties it (ElementsChanged). Guarded by the
// object's lock.
class ValueIndex {
 public:
  struct Hit {
    QVTiXmlElement* key = nullptr;    // the key's element, or null
    QVTiXmlElement* value = nullptr;  // its first child element of the name, or null
    int32_t dword = 0;                // the value's "Value" attribute, once read
    uint8_t dword_state = 0;          // 0 not read yet, 1 read, 2 the attribute is missing
  };
  // The entry for a pair, or null.
  Hit* Find(std::string_view key, std::string_view name);
  Hit* Insert(std::string_view key, std::string_view name, const Hit& hit);
  void Clear();

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t offset = 0, length = 0;  // of "key\0name" in text_
    bool used = false;
    Hit hit;
  };
  static uint64_t HashOf(std::string_view key, std::string_view name);
  Slot* Probe(uint64_t hash, std::string_view key, std::string_view name);
  void Grow();

  std::vector<Slot> slots_;  // open addressing, a power of two long
  std::string text_;
  size_t used_ = 0;
};

}  // namespace cfg

// One open configuration document.
struct QVTiXmlConfig {
  QVTiXmlConfig();
  virtual ~QVTiXmlConfig();
  QVTiXmlConfig(const QVTiXmlConfig&) = delete;
  QVTiXmlConfig& operator=(const QVTiXmlConfig&) = delete;

  // An owned copy of the document's root element "KelvaneConfig".
  QVTiXmlElement* root = nullptr;
  uint8_t open = 0;
  uint8_t modified = 0;
  char path[QVCFG_MAX_PATH] = {};
  CRITICAL_SECTION lock;
  cfg::ValueIndex index;
};

namespace cfg {

constexpr const char* kRootName = "KelvaneConfig";
// Longest element name (a key path component or a value name).
constexpr size_t kMaxName = QVCFG_MAX_NAME - 1;
// Longest text of a string value or a comment.
constexpr size_t kMaxText = QVCFG_MAX_TEXT - 1;
// Longest key path, and longest of each half of a split key path.
constexpr size_t kMaxKeyPath = QVCFG_MAX_KEYPATH - 1;
constexpr size_t kMaxSplitPart = 511;
// Deepest nesting of elements in a document that is loaded.
constexpr int kMaxDepth = 512;

// The object for a handle: an address as it is, -1 the process-wide
// configuration (opened on first use). Null when it cannot be had, and for
// -1 while the calling thread is itself opening the process-wide one.
QVTiXmlConfig* CfgFromHandle(QVTiXmlConfig* handle);

// True when the process-wide configuration is open (never opens it).
bool CfgGlobalIsOpen();

// Called after every change that adds, removes or renames an element of the
// object's tree: lookups kept in its index may no longer hold.
inline void ElementsChanged(QVTiXmlConfig* cfg) { cfg->index.Clear(); }

// Writes the object's tree into its file: 1 written, 0 nothing to write, -1
// the file could not be written (last error set). Caller holds the lock.
int32_t CfgSaveDocument(QVTiXmlConfig* cfg);

// Holds an object's lock for a scope, leaving it on every path out.
class CfgLockRelease {
 public:
  explicit CfgLockRelease(QVTiXmlConfig* cfg) : guard_(&cfg->lock) {}
  // While the lock is held, a report must not wait for another thread's
  // first read of the error-list settings: that read needs this lock.
  bool entered() const { return guard_.entered(); }

 private:
  errlog::SettingsWaitBarrier no_wait_;
  plat::CriticalSectionGuard guard_;
};

// True for a name the store may give an element: [A-Za-z_] then
// [A-Za-z0-9_.-], at most kMaxName characters. Other names would not read
// back as the same element (or not as XML at all).
bool IsElementName(const char* name);

// The key name under which per-host settings of a host are kept (the
// "Quorvex\\OAuth2\\" keys): a host that does not start with a letter or "_"
// gets a leading "_" ("127.0.0.1" -> "_127.0.0.1"), and every character that
// an element name cannot hold becomes "_" ("[::1]:8080" -> "___1__8080").
std::string HostKeyName(const char* host);

// Reads a string value of the process-wide configuration into *out, asking
// for its length first. True when the value exists (an empty value too).
// Never opens the configuration when only_if_open is set and it is not open.
bool CfgGetString(const char* key, const char* name, std::string* out, bool only_if_open = false);

// Creates a document's contents from its text: false when it is not a
// well-formed configuration document within the store's limits.
bool ParseDocument(const std::string& text, QVTiXmlDocument* doc);

}  // namespace cfg
