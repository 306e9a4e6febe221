// Configuration files and handles: open with recovery, save with backups,
// close, and the process-wide configuration behind handle -1.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/guard.h"
#include "config/store.h"
#include "config/store_fs.h"
#include "config/xml_guard.h"
#include "diag/errout.h"
#include "file/native_path.h"
#include "file/path_forms.h"
#include "platform/debug_output.h"
#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/file.h"
#include "runtime/lifecycle.h"

QVTiXmlConfig::QVTiXmlConfig() { plat::InitializeCriticalSectionAndSpinCount(&lock, 0); }

QVTiXmlConfig::~QVTiXmlConfig() {
  delete root;
  plat::DeleteCriticalSection(&lock);
}

namespace cfg {

namespace {

// Process-wide state. Constant-initialised and trivially destructible: the
// unload sequence closes the configuration through them.
std::atomic<QVTiXmlConfig*> g_global{nullptr};
std::atomic<uint8_t> g_disable_save{0};
std::atomic<int> g_open_refs{0};
char g_default_name[256] = "config";
// Serialises the first open of the process-wide configuration; the opening
// thread is marked so that a use of handle -1 made during the open (a report
// that reads its settings) answers "no configuration" instead of recursing.
pthread_mutex_t g_open_mutex = PTHREAD_MUTEX_INITIALIZER;
thread_local bool t_opening_global = false;

constexpr size_t kMaxFileSize = 64u << 20;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// True when a path names the process-wide file: its base name is
// "config.xml" (in any letter case) or the default name with ".xml".
bool LooksProcessWide(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  const std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
  return Lower(base) == "config.xml" || base == std::string(g_default_name) + ".xml";
}

enum class Load { kOk, kMissing, kUnreadable, kBad };

Load LoadDocument(const std::string& path, QVTiXmlDocument* doc) {
  std::string data;
  const uint32_t code = cfgfs::ReadWholeFile(path, kMaxFileSize, &data);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Load::kMissing;
  if (code == ERROR_INVALID_DATA) return Load::kBad;
  if (code != 0) return Load::kUnreadable;
  return ParseDocument(data, doc) ? Load::kOk : Load::kBad;
}

QVTiXmlElement* RootOf(QVTiXmlDocument* doc) {
  QVTiXmlElement* root = doc->RootElement();
  return (root != nullptr && std::strcmp(root->Value(), kRootName) == 0) ? root : nullptr;
}

// The document's bytes as TinyXML writes them into a file (byte order mark
// included when the loaded file had one).
bool PrintDocument(const QVTiXmlDocument& doc, std::string* out) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = ::open_memstream(&buf, &len);
  if (f == nullptr) return false;
  bool ok = doc.SaveFile(f);
  ok = std::fclose(f) == 0 && ok;
  if (ok) out->assign(buf, len);
  std::free(buf);
  return ok;
}

bool StartsWithBom(const std::string& bytes) { return bytes.rfind("\xEF\xBB\xBF", 0) == 0; }

// TinyXML reads a document as UTF-8 (stepping over a multi-byte character
// by its lead byte, whatever follows) after a byte order mark or a first
// declaration whose encoding is empty or UTF-8; otherwise byte by byte.
bool ReadsAsUtf8(const QVTiXmlDocument& doc, bool bom) {
  if (bom) return true;
  for (const QVTiXmlNode* n = doc.FirstChild(); n != nullptr; n = n->NextSibling()) {
    const QVTiXmlDeclaration* decl = n->ToDeclaration();
    if (decl == nullptr) continue;
    const std::string enc = Lower(decl->Encoding());
    return enc.empty() || enc == "utf-8" || enc == "utf8";
  }
  return false;
}

// Strict UTF-8: no stray continuation byte, overlong form, surrogate or
// value above U+10FFFF.
bool IsUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      p++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= n) return false;
    for (size_t i = 1; i <= n; i++) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

// The bytes a save writes, checked to load again as this document.
//
// Values are bytes as callers give them. A document read as UTF-8 that would
// hold bytes that are not UTF-8 (a Latin-1 "Caf\xE9" set by a host) is
// written with the store's own declaration, encoding "iso-8859-1", and
// without a byte order mark: TinyXML then reads every byte back as it was,
// and other XML readers accept the file. Documents that are UTF-8 throughout
// keep their declaration and byte order mark.
bool SerializeDocument(QVTiXmlDocument* doc, std::string* out) {
  if (!PrintDocument(*doc, out)) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const bool bom = StartsWithBom(*out);
  if (ReadsAsUtf8(*doc, bom) && !IsUtf8(*out)) {
    QVTiXmlNode* decl_node = doc->FirstChild();
    while (decl_node != nullptr && decl_node->ToDeclaration() == nullptr) decl_node = decl_node->NextSibling();
    if (decl_node != nullptr) {
      const QVTiXmlDeclaration* old = decl_node->ToDeclaration();
      // A declaration needs its version to be one for other readers.
      const char* version = *old->Version() != '\0' ? old->Version() : "1.0";
      doc->ReplaceChild(decl_node, QVTiXmlDeclaration(version, "iso-8859-1", old->Standalone()));
    } else if (doc->FirstChild() != nullptr) {
      doc->InsertBeforeChild(doc->FirstChild(), QVTiXmlDeclaration("1.0", "iso-8859-1", ""));
    }
    if (!PrintDocument(*doc, out)) {
      plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    if (StartsWithBom(*out)) out->erase(0, 3);
  }
  // What cannot be read back is never put in place of a file that can.
  QVTiXmlDocument check;
  if (!ParseDocument(*out, &check) || RootOf(&check) == nullptr) {
    plat::SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

bool WriteDocument(const std::string& path, QVTiXmlDocument* doc) {
  std::string bytes;
  return SerializeDocument(doc, &bytes) && cfgfs::WriteFileAtomically(path, bytes);
}

// A new document: the declaration, the root and its two comments.
void NewDocument(QVTiXmlDocument* doc) {
  doc->InsertEndChild(QVTiXmlDeclaration("1.0", "iso-8859-1", ""));
  QVTiXmlElement root(kRootName);
  root.InsertEndChild(QVTiXmlComment("KelvaneConfig xml structure version 1,0"));
  root.InsertEndChild(QVTiXmlComment("Key Types 0=Key,1=String,2=Dword,3=Binary"));
  doc->InsertEndChild(root);
}

QVTiXmlConfig* MakeObject(const QVTiXmlElement& root, const std::string& path) {
  auto* cfg = new QVTiXmlConfig();
  QVTiXmlNode* clone = root.Clone();
  cfg->root = clone == nullptr ? nullptr : clone->ToElement();
  if (cfg->root == nullptr) {
    delete clone;
    delete cfg;
    return nullptr;
  }
  std::snprintf(cfg->path, sizeof cfg->path, "%s", path.c_str());
  cfg->open = 1;
  return cfg;
}

// True when the path names a local file that the kernel can be given.
bool IsLocalPath(const char* path) {
  qv_file::NativePath native(path);
  return native.ok();
}

// The key named after a new file: its name without folder and extension,
// blanks joined by "_".
std::string KeyNameOf(const std::string& path) {
  // Either separator splits: a relative Linux path has no leading "/" to
  // tell the splitter which one it uses.
  char windows_form[qv_file::kPathSize];
  std::snprintf(windows_form, sizeof windows_form, "%s", path.c_str());
  FixPathName(windows_form);
  char name[256] = "";
  qvOSSplitPath(windows_form, nullptr, nullptr, name, nullptr);
  std::string out;
  bool blank = false;
  for (const char* p = name; *p != '\0'; p++) {
    const char c = *p;
    if (c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += '_';
    blank = false;
    out += c;
  }
  return out;
}

QVTiXmlConfig* Open(const char* path_arg, uint32_t flags) {
  if (path_arg == nullptr || *path_arg == '\0') return nullptr;
  const std::string path = path_arg;
  if (path.size() >= QVCFG_MAX_PATH || !IsLocalPath(path.c_str())) return nullptr;
  const bool process_wide = LooksProcessWide(path);
  const std::string bad = path + ".bad";

  QVTiXmlDocument doc;
  Load state = LoadDocument(path, &doc);
  // A file that exists but cannot be read is not damaged: leave it alone.
  if (state == Load::kUnreadable) return nullptr;
  if (state != Load::kOk && (flags & QVCFG_OPEN_NO_BACKUPS) == 0) {
    for (uint32_t n = 0; n <= 5; n++) {
      char name[qv_file::kPathSize];
      std::snprintf(name, sizeof name, "%s", path.c_str());
      if (GetFileBackups(name, sizeof name, n) != 0) continue;
      const std::string backup = name;
      QVTiXmlDocument probe;
      if (LoadDocument(backup, &probe) != Load::kOk) continue;
      if (state == Load::kBad) {
        qvOSDeleteFile(bad.c_str());
        if (!cfgfs::RenameFile(path, bad)) return nullptr;
      }
      if (qvOSCopyFile(backup.c_str(), path.c_str(), 0) == 0) return nullptr;
      doc.Clear();
      state = LoadDocument(path, &doc);
      break;
    }
  }
  if (state == Load::kOk) {
    QVTiXmlElement* root = RootOf(&doc);
    if (root == nullptr) return nullptr;
    QVTiXmlConfig* cfg = MakeObject(*root, path);
    if (cfg != nullptr && process_wide) g_open_refs.fetch_add(1);
    return cfg;
  }
  if (state == Load::kBad) {
    // Keep the damaged file before a new one takes its place.
    qvOSDeleteFile(bad.c_str());
    if (!cfgfs::RenameFile(path, bad)) return nullptr;
  } else if (state != Load::kMissing) {
    return nullptr;
  }

  QVTiXmlDocument fresh;
  NewDocument(&fresh);
  QVTiXmlConfig* cfg = MakeObject(*RootOf(&fresh), "");
  if (cfg == nullptr) return nullptr;
  if (process_wide) {
    qvCFGDefaultHBX(cfg);
  } else {
    const std::string key = KeyNameOf(path);
    AddKeyString(cfg, key.c_str(), "", "", QVCFG_TYPE_KEY, nullptr);
  }
  std::snprintf(cfg->path, sizeof cfg->path, "%s", path.c_str());
  fresh.ReplaceChild(RootOf(&fresh), *cfg->root);
  WriteDocument(path, &fresh);
  if (process_wide) g_open_refs.fetch_add(1);
  return cfg;
}

QVTiXmlConfig* OpenGlobal() {
  char folder[qv_file::kPathSize];
  if (qvOSGetConfigDir(folder, 0) != 0) return nullptr;
  const std::string path = std::string(folder) + g_default_name + ".xml";
  char line[4200];
  std::snprintf(line, sizeof line, "Loading config from: <%s> \n", path.c_str());
  plat::OutputDebugStringA(line);
  QVTiXmlConfig* cfg = Open(path.c_str(), 0);
  if (cfg == nullptr) return nullptr;
  uint32_t disable = 0;
  if (qvCFGValueDword(cfg, "HBX\\Config", "DisableSave", &disable, 0) != 0) {
    disable = 0;
    qvCFGValueDword(cfg, "HBX\\Config", "DisableSave", &disable, 1);
  } else {
    g_disable_save.store(disable != 0 ? 1 : 0);
  }
  return cfg;
}

// The first half of a save: the object's tree in the file's document,
// checked to load again and written to a temporary file beside it. 1 staged,
// 0 nothing to write, -1 failure (last error set; nothing on disk changed).
int32_t StageDocument(QVTiXmlConfig* cfg, cfgfs::StagedFile* file) {
  if (!cfg->open || !cfg->modified || cfg->root == nullptr) return 0;
  if (cfg->path[0] == '\0') return 0;
  const std::string path = cfg->path;
  // A read-only file is not replaced, as the system would refuse to write it.
  if (qvOSFileIsReadOnly(path.c_str())) {
    plat::SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  QVTiXmlDocument doc;
  QVTiXmlElement* old_root = nullptr;
  if (LoadDocument(path, &doc) == Load::kOk) old_root = RootOf(&doc);
  if (old_root != nullptr) {
    // Keeps the file's declaration and whatever lies outside the root.
    doc.ReplaceChild(old_root, *cfg->root);
  } else {
    // The file vanished or no longer parses: the tree in memory is what is
    // kept, written as a new document.
    doc.Clear();
    doc.InsertEndChild(QVTiXmlDeclaration("1.0", "iso-8859-1", ""));
    doc.InsertEndChild(*cfg->root);
  }
  std::string bytes;
  if (!SerializeDocument(&doc, &bytes) || !file->Stage(path, bytes)) return -1;
  return 1;
}

// A save's outcome, reported once the object's lock is left.
struct SaveReport {
  const char* message = nullptr;  // a fixed text, or null for the save failure
  bool failed = false;
  uint32_t error = 0;
  void Fail(uint32_t last_error) {
    failed = true;
    error = last_error;
  }
  void Emit() const {
    if (failed)
      ErrOut("Config save failed rtn=%d error=%d ", -1, static_cast<int>(error));
    else if (message != nullptr)
      ErrOut("%s", message);
  }
};

int32_t SaveAsLocked(QVTiXmlConfig* cfg, const char* path, SaveReport* report) {
  // Only a local file can hold the document: anything else is refused before
  // the file layer would go out to a remote store for it.
  if (std::strlen(path) >= QVCFG_MAX_PATH || !IsLocalPath(path)) return -1;
  if (!qvOSFileExists(path)) {
    if (cfg->path[0] != '\0' && qvOSCopyFile(cfg->path, path, 1) != 0) qvOSSetFileReadOnly(path, 0);
  }
  std::snprintf(cfg->path, sizeof cfg->path, "%s", path);
  cfg->modified = 1;
  if (CfgSaveDocument(cfg) == -1) {
    report->Fail(plat::GetLastError());
    return -1;
  }
  cfg->modified = 0;
  return 0;
}

// What qvCFGSave and qvCFGSaveAs share: the do-not-save switch, the
// handle, the object's lock for the whole save, and the report made once the
// lock is left.
template <typename F>
int32_t SaveCall(QVTiXmlConfig* handle, uint32_t force, F&& save) {
  if (g_disable_save.load() != 0 && force == 0) return 0;
  SaveReport report;
  const int32_t r = Guarded<int32_t>(-1, [&]() -> int32_t {
    QVTiXmlConfig* cfg = CfgFromHandle(handle);
    if (cfg == nullptr) {
      report.message = "Can not save : Config not opened";
      return -1;
    }
    CfgLockRelease lock(cfg);
    if (!lock.entered() || !cfg->open) return -1;
    return save(cfg, &report);
  });
  report.Emit();
  return r;
}

}  // namespace

QVTiXmlConfig* CfgFromHandle(QVTiXmlConfig* handle) {
  if (handle != QVCFG_PROCESS) return handle;
  QVTiXmlConfig* cfg = g_global.load(std::memory_order_acquire);
  if (cfg != nullptr || t_opening_global) return cfg;
  pthread_mutex_lock(&g_open_mutex);
  cfg = g_global.load(std::memory_order_acquire);
  if (cfg == nullptr) {
    // The open is the library's own business: the file calls it makes set
    // the last error, which must still hold the caller's code afterwards.
    const uint32_t last_error = plat::GetLastError();
    t_opening_global = true;
    cfg = Guarded<QVTiXmlConfig*>(nullptr, [] { return OpenGlobal(); });
    t_opening_global = false;
    if (cfg != nullptr) plat::SetLastError(last_error);
    g_global.store(cfg, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_open_mutex);
  return cfg;
}

bool CfgGlobalIsOpen() { return g_global.load(std::memory_order_acquire) != nullptr; }

int32_t CfgSaveDocument(QVTiXmlConfig* cfg) {
  cfgfs::StagedFile file;
  const int32_t r = StageDocument(cfg, &file);
  if (r != 1) return r;
  if (!file.Commit()) return -1;
  cfg->modified = 0;
  return 1;
}

bool ParseDocument(const std::string& raw, QVTiXmlDocument* doc) {
  // Element depth, measured before TinyXML (which parses recursively) sees
  // the text. Quoted attribute values, comments, CDATA and declarations are
  // skipped the way the parser skips them; anything else that opens with "<"
  // counts as an element, so the measure never falls below the real depth.
  const char* p = raw.c_str();
  const char* end = p + raw.size();
  if (std::memchr(p, '\0', raw.size()) != nullptr) return false;
  int depth = 0;
  while (p < end) {
    if (*p != '<') {
      p++;
      continue;
    }
    if (std::strncmp(p, "<!--", 4) == 0) {
      const char* q = std::strstr(p + 4, "-->");
      if (q == nullptr) return false;
      p = q + 3;
    } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
      const char* q = std::strstr(p + 9, "]]>");
      if (q == nullptr) return false;
      p = q + 3;
    } else if (p[1] == '!' || p[1] == '?') {
      const char* q = std::strchr(p, '>');
      if (q == nullptr) return false;
      p = q + 1;
    } else if (p[1] == '/') {
      depth = depth > 0 ? depth - 1 : 0;
      const char* q = std::strchr(p, '>');
      if (q == nullptr) return false;
      p = q + 1;
    } else {
      if (++depth > kMaxDepth) return false;
      p++;
      bool after_equals = false;
      while (p < end && *p != '>') {
        if (*p == '=') {
          after_equals = true;
        } else if (after_equals && (*p == '"' || *p == '\'')) {
          const char* q = std::strchr(p + 1, *p);
          if (q == nullptr) return false;
          p = q;
          after_equals = false;
        } else if (*p == '/' && p + 1 < end && p[1] == '>') {
          depth--;
        } else if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
          after_equals = false;
        }
        p++;
      }
      if (p < end) p++;
    }
  }
  // Line ends as TinyXML's own file loader normalises them.
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') i++;
    } else {
      text += raw[i];
    }
  }
  if (!ParseXmlGuarded(&text, doc, TIXML_DEFAULT_ENCODING)) return false;
  // The store's limits hold for every element below the root: callers size
  // their buffers by them.
  QVTiXmlElement* root = doc->RootElement();
  if (root == nullptr) return true;
  struct Item {
    const QVTiXmlNode* node;
    size_t path_len;
  };
  std::vector<Item> stack{{root, 0}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    for (const QVTiXmlNode* c = item.node->FirstChild(); c != nullptr; c = c->NextSibling()) {
      if (c->ToText() != nullptr || c->ToComment() != nullptr) {
        if (c->ValueStr().size() > kMaxText) return false;
      } else if (c->ToElement() != nullptr) {
        const size_t len = c->ValueStr().size();
        const size_t path_len = item.path_len + (item.path_len != 0) + len;
        if (len > kMaxName || path_len > kMaxKeyPath) return false;
        stack.push_back({c, path_len});
      }
    }
  }
  return true;
}

}  // namespace cfg

namespace qv_lifecycle {

void OnUnloadProcessConfiguration() {
  for (int i = 0; i < 101; i++)
    if (qvCFGClose(QVCFG_PROCESS, 0) != 1) break;
}

}  // namespace qv_lifecycle

using namespace cfg;

int32_t qvCFGClose(QVTiXmlConfig* handle, uint8_t save) {
  return Guarded<int32_t>(-1, [&]() -> int32_t {
    if (handle == QVCFG_PROCESS) {
      if (g_open_refs.load() >= 1) {
        if (g_open_refs.fetch_sub(1) - 1 > 0) return 1;
      } else {
        g_open_refs.store(0);
      }
      if (!CfgGlobalIsOpen()) return 0;
    }
    QVTiXmlConfig* cfg = CfgFromHandle(handle);
    if (cfg == nullptr) return -1;
    QVTiXmlConfig* expected = cfg;
    g_global.compare_exchange_strong(expected, nullptr);
    const bool read_only = qvOSFileIsReadOnly(cfg->path);
    {
      CfgLockRelease lock(cfg);
      if (lock.entered() && save != 0 && !read_only) CfgSaveDocument(cfg);
    }
    delete cfg;
    return 0;
  });
}

uint8_t qvCFGDisableSave(uint8_t value) { return g_disable_save.exchange(value); }

void qvCFGGetDefaultName(const char* name) { qvCFGSetDefaultName(name); }

int32_t qvCFGIsModified(QVTiXmlConfig* handle) {
  const int32_t r = WithConfig(
      handle, 0, [&](QVTiXmlConfig* cfg) -> int32_t { return cfg->modified != 0 && !qvOSFileIsReadOnly(cfg->path); });
  return r == 1;
}

QVTiXmlConfig* qvCFGOpen(const char* path, uint32_t flags) {
  return Guarded<QVTiXmlConfig*>(nullptr, [&] { return Open(path, flags); });
}

int32_t qvCFGPath(QVTiXmlConfig* handle, char* path) {
  if (path == nullptr) return -1;
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    std::memcpy(path, cfg->path, std::strlen(cfg->path) + 1);
    return 0;
  });
}

int32_t qvCFGSave(QVTiXmlConfig* handle, const char* path, uint32_t force) {
  return SaveCall(handle, force, [&](QVTiXmlConfig* cfg, SaveReport* report) -> int32_t {
    if (path != nullptr && std::strcmp(path, cfg->path) != 0) return SaveAsLocked(cfg, path, report);
    if (path != nullptr && qvOSFileIsReadOnly(path)) {
      report->message = "Can not save : file is read only";
      return -2;
    }
    if (cfg->modified == 0 && force == 0) return 0;
    // Written and checked before the backups turn: a save that fails leaves
    // the file and its backups as they were.
    cfgfs::StagedFile file;
    const int32_t staged = StageDocument(cfg, &file);
    if (staged == -1) {
      report->Fail(plat::GetLastError());
      return -1;
    }
    MakeFileBackups(cfg->path, 5);
    if (staged == 1 && !file.Commit()) {
      report->Fail(plat::GetLastError());
      return -1;
    }
    cfg->modified = 0;
    MakeFileBackups(cfg->path, 5);
    return 0;
  });
}

int32_t qvCFGSaveAs(QVTiXmlConfig* handle, const char* path, uint32_t force) {
  return SaveCall(handle, force, [&](QVTiXmlConfig* cfg, SaveReport* report) -> int32_t {
    if (path == nullptr || *path == '\0') return -1;
    return SaveAsLocked(cfg, path, report);
  });
}

char* qvCFGSetDefaultName(const char* name) {
  if (name == nullptr) {
    std::strcpy(g_default_name, "config");
    return nullptr;
  }
  const size_t len = std::strlen(name);
  if (len == 0 || len >= sizeof g_default_name) return nullptr;
  std::memcpy(g_default_name, name, len + 1);
  return g_default_name;
}
