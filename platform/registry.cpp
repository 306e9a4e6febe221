// Registry stand-in (see registry.h).
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "diag/errout.h"
#include "platform/last_error.h"
#include "platform/sibling_temp.h"

namespace plat {

namespace {

constexpr DWORD kStandardRights = 0xF0000;  // delete, read control, write DAC, write owner
// Leaves read control (0x20000) out of 0xD0000, so a read-only request does not count as writing:
// KEY_READ is 0x20019, which shares no bit with 0xD0026. OpenOrCreate refuses these rights on
// volatile keys.
constexpr DWORD kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x20 /* create link */ | 0xD0000;
constexpr DWORD kMaximumAllowed = 0x02000000;
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericAll = 0x10000000u;

constexpr char kFileHeader[] = "QVREG1";

// The data is raw bytes exactly as stored; a string has a terminator only if the caller counted
// one in the size. A REG_DWORD holds 4 bytes, which Parse, RegSetValueEx and AddProcessor each see
// to before calling PutValue.
struct Value {
  std::string name;
  DWORD type = REG_SZ;
  std::string data;
};

// Sub-keys are held by pointer so that a Key stays at its address when the parent's vector grows
// or shifts. Their sort order must be kept, because LowerBound searches by halves; add them
// through AddSub only.
struct Key {
  std::string name;
  // Set while the processor table is built. WriteKey leaves out a volatile key with everything
  // below it, and changes at or below one are refused.
  bool is_volatile = false;
  std::vector<Value> values;                  // in the order they were made
  std::vector<std::unique_ptr<Key>> subkeys;  // sorted by name, letter case ignored
};

// Folds a-z to upper case and compares the other bytes as unsigned values, so the order does not
// depend on the locale. A name that is a prefix of another comes first: "ab" sorts before "ABC".
int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 32);
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 32);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The sub-key of that name, or the place where it would be inserted.
size_t LowerBound(const Key& k, const std::string& name) {
  // Names before lo are smaller than the wanted one and names from hi on are not, so the loop ends
  // at the first name that is not smaller, or at the size when there is none.
  size_t lo = 0, hi = k.subkeys.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (CompareNoCase(k.subkeys[mid]->name, name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// LowerBound may answer the end or the next larger name, so both are ruled out before the key is
// returned.
Key* FindSub(Key& k, const std::string& name) {
  const size_t i = LowerBound(k, name);
  return i < k.subkeys.size() && CompareNoCase(k.subkeys[i]->name, name) == 0 ? k.subkeys[i].get() : nullptr;
}

// Returns an existing key unchanged, with the spelling and the volatile flag it already has. A new
// one goes in at the place LowerBound gives, which keeps the vector sorted.
Key* AddSub(Key& k, const std::string& name) {
  const size_t i = LowerBound(k, name);
  if (i < k.subkeys.size() && CompareNoCase(k.subkeys[i]->name, name) == 0) return k.subkeys[i].get();
  auto sub = std::make_unique<Key>();
  sub->name = name;
  Key* raw = sub.get();
  k.subkeys.insert(k.subkeys.begin() + static_cast<std::ptrdiff_t>(i), std::move(sub));
  return raw;
}

// Searches one by one because values stay in creation order. The pointer is good only until the
// vector next grows.
Value* FindValue(Key& k, const std::string& name) {
  for (Value& v : k.values)
    if (CompareNoCase(v.name, name) == 0) return &v;
  return nullptr;
}

// Overwriting keeps the value's position and its first spelling, so setting "NAME" over "name"
// changes neither its index in RegEnumValue nor the name reported.
void PutValue(Key& k, const std::string& name, DWORD type, std::string data) {
  if (Value* v = FindValue(k, name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  k.values.push_back(Value{name, type, std::move(data)});
}

// ---- the file form ----
//
// QVREG1
// V <type> <hex data or -> <name>      values of the root itself
// K <path>                             a key, its parents listed before it
// V <type> <hex data or -> <name>      values of that key
//
// Names escape bytes up to the blank, DEL and '%' as %XX.

void Escape(const std::string& s, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    // Blanks and line feeds separate fields and lines in the file, and '%' starts an escape, so
    // none may appear raw. "a b%" becomes "a%20b%25". A backslash passes unescaped: ValidKeyName
    // keeps it out of key names, and in a value name it separates nothing.
    if (c <= 0x20 || c == 0x7F || c == '%') {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const char* s, size_t n, std::string* out) {
  out->clear();
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '\0') return false;  // no C caller could name it
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the given length: for "%41", i is 0 and n is 3, so index 2 is
    // the last one allowed.
    if (i + 2 >= n) return false;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    // With both digits valid, a sum of 0 means %00, refused for the same reason as a raw zero
    // byte.
    if (hi < 0 || lo < 0 || hi + lo == 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

void WriteValues(const Key& k, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (const Value& v : k.values) {
    *out += "V ";
    *out += std::to_string(v.type);
    out->push_back(' ');
    // Keeps the data field from being blank, so an empty value can be told apart from a missing
    // field. A REG_DWORD of 100 on a little-endian machine is written as 64000000.
    if (v.data.empty()) out->push_back('-');
    for (unsigned char c : v.data) {
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
    out->push_back(' ');
    Escape(v.name, out);
    out->push_back('\n');
  }
}

// Walks depth first with one shared path buffer: each sub-key's escaped name is appended, and the
// buffer is cut back to its old length before the next sibling.
void WriteKey(const Key& k, std::string* path, std::string* out) {
  for (const auto& sub : k.subkeys) {
    if (sub->is_volatile) continue;
    const size_t mark = path->size();
    if (!path->empty()) path->push_back('\\');
    Escape(sub->name, path);
    *out += "K ";
    *out += *path;
    out->push_back('\n');
    // The values must follow their K line directly, because Parse gives each V line to the key
    // named last.
    WriteValues(*sub, out);
    WriteKey(*sub, path, out);
    path->resize(mark);
  }
}

std::string Serialize(const Key& root) {
  std::string out = kFileHeader;
  out.push_back('\n');
  WriteValues(root, &out);
  std::string path;
  WriteKey(root, &path, &out);
  return out;
}

bool ValidKeyName(const std::string& n) {
  return !n.empty() && n.size() <= kRegMaxKeyName && n.find('\\') == std::string::npos;
}

bool ValidType(DWORD t) { return t == REG_SZ || t == REG_BINARY || t == REG_DWORD; }

// Fails on the first line it does not understand and leaves what it has read so far in the tree,
// so the caller must drop the tree on failure. Blank lines are skipped, and the last line may lack
// its line feed. An empty file fails too, as it has no header.
bool Parse(const std::string& text, Key* root) {
  size_t pos = 0;
  auto next_line = [&](const char** b, size_t* n) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    *b = text.data() + pos;
    *n = end - pos;
    pos = end + 1;
    return true;
  };
  const char* line;
  size_t n;
  if (!next_line(&line, &n) || std::string(line, n) != kFileHeader) return false;
  // V lines before the first K line belong to the root.
  Key* current = root;
  std::string name;
  while (next_line(&line, &n)) {
    if (n == 0) continue;
    if (n >= 2 && line[0] == 'K' && line[1] == ' ') {
      current = root;
      size_t depth = 0;
      size_t start = 2;
      // Runs to n inclusive so that the end of the line closes the last component. For "K a\b" n
      // is 5: the backslash at 3 ends "a", and i = 5 ends "b".
      for (size_t i = 2; i <= n; ++i) {
        if (i < n && line[i] != '\\') continue;
        if (!Unescape(line + start, i - start, &name) || !ValidKeyName(name) || ++depth > kRegMaxDepth) return false;
        // Missing parents are made on the way, and a path listed twice leads to the same key.
        current = AddSub(*current, name);
        start = i + 1;
      }
      continue;
    }
    if (n >= 2 && line[0] == 'V' && line[1] == ' ') {
      size_t i = 2;
      // The digit loop stops once the number reaches 100, so it cannot grow past 999 and overflow.
      DWORD type = 0;
      while (i < n && line[i] >= '0' && line[i] <= '9' && type < 100) type = type * 10 + DWORD(line[i++] - '0');
      if (i == 2 || i >= n || line[i] != ' ' || !ValidType(type)) return false;
      const size_t hex = ++i;
      while (i < n && line[i] != ' ') ++i;
      std::string data;
      // A single '-' stands for empty data; anything else must be whole pairs of hex digits.
      if (!(i - hex == 1 && line[hex] == '-')) {
        if ((i - hex) % 2 != 0) return false;
        for (size_t j = hex; j < i; j += 2) {
          const int hi = HexDigit(line[j]), lo = HexDigit(line[j + 1]);
          if (hi < 0 || lo < 0) return false;
          data.push_back(static_cast<char>(hi * 16 + lo));
        }
      }
      if (type == REG_DWORD && data.size() != 4) return false;
      name.clear();
      // A line that ends after the data names the default value, whose name is empty.
      if (i < n && !Unescape(line + i + 1, n - i - 1, &name)) return false;
      if (name.size() > kRegMaxValueName) return false;
      // When a name occurs twice under one key, the later line wins.
      PutValue(*current, name, type, std::move(data));
      continue;
    }
    return false;
  }
  return true;
}

// ---- the processor table ----

void AddProcessor(Key* table, long index, double mhz) {
  // The index is -1 until a processor line with a number has been read, so the first call from the
  // scan adds nothing.
  if (index < 0) return;
  // The number becomes a text key and sorts as text, so "10" is enumerated before "2".
  Key* cpu = AddSub(*table, std::to_string(index));
  cpu->is_volatile = true;
  if (mhz <= 0.0) {
    // No clock in the processor table (some architectures): the highest
    // clock the frequency driver knows, in kHz.
    char path[96];
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%ld/cpufreq/cpuinfo_max_freq", index);
    if (FILE* f = std::fopen(path, "re")) {
      long khz = 0;
      // The file gives kHz: 3600000 becomes 3600 MHz.
      if (std::fscanf(f, "%ld", &khz) == 1) mhz = static_cast<double>(khz) / 1000.0;
      std::fclose(f);
    }
  }
  // A processor without a usable clock keeps its key but gets no "~MHz". The upper bound makes the
  // rounded number fit into 32 bits.
  if (mhz <= 0.0 || mhz >= 4294967295.0) return;
  const uint32_t value = static_cast<uint32_t>(std::lround(mhz));
  std::string data(reinterpret_cast<const char*>(&value), 4);
  PutValue(*cpu, "~MHz", REG_DWORD, std::move(data));
}

// Builds the volatile branch from scratch each time the tree is read. A HARDWARE key found in the
// file itself is reused and turned volatile, so the next write drops it from the file.
void AddHardware(Key* hklm, const std::string& cpuinfo_path) {
  Key* k = AddSub(*hklm, "HARDWARE");
  k->is_volatile = true;
  for (const char* part : {"DESCRIPTION", "System", "CentralProcessor"}) {
    k = AddSub(*k, part);
    k->is_volatile = true;
  }
  FILE* f = std::fopen(cpuinfo_path.empty() ? "/proc/cpuinfo" : cpuinfo_path.c_str(), "re");
  // Without a processor table the fixed keys still exist, just with no processors below them.
  if (f == nullptr) return;
  char line[512];
  long index = -1;
  double mhz = 0.0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char* colon = std::strchr(line, ':');
    // A line longer than the buffer comes in pieces, and a piece without a colon is passed over
    // here.
    if (colon == nullptr) continue;
    std::string field(line, static_cast<size_t>(colon - line));
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
    if (field == "processor") {
      // A processor's lines follow its "processor" line, so each one is added when the next
      // begins, and the last one after the loop.
      AddProcessor(k, index, mhz);
      char* end = nullptr;
      index = std::strtol(colon + 1, &end, 10);
      // Text without digits makes strtol stop where it began; -1 then makes the lines up to the
      // next processor be ignored.
      if (end == colon + 1) index = -1;
      mhz = 0.0;
    } else if (field == "cpu MHz" && index >= 0) {
      mhz = std::strtod(colon + 1, nullptr);
    }
  }
  AddProcessor(k, index, mhz);
  std::fclose(f);
}

// ---- roots, handles and state ----

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime {};
  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// A cached tree and what is known about its file. The tree may be used only while loaded is set.
struct Root {
  explicit Root(const char* name) : file_name(name) {}
  const char* file_name;  // null: nothing stored (performance data)
  Key tree;
  bool loaded = false;
  // The file could be read but not parsed. The tree is then empty, and Commit moves the file aside
  // before anything is written.
  bool damaged = false;
  std::string path;  // the file the tree was read from
  FileId id;
};

// What a handle stands for. It holds names and not a Key pointer, because Refresh may replace the
// whole tree between two calls; each use walks the path again.
struct OpenKey {
  int root;
  std::vector<std::string> path;
  DWORD access;
};

struct State {
  // Guards everything in this struct, the trees included. Commit takes the root's file lock while
  // holding it, so the order is this lock first, then the file lock.
  std::mutex lock;
  // The order matches the predefined handles: root i belongs to 0x80000000 + i. Refresh and
  // RegSetCpuInfoPath rely on index 2 being HKEY_LOCAL_MACHINE.
  Root roots[6] = {Root("HKEY_CLASSES_ROOT"),
                   Root("HKEY_CURRENT_USER"),
                   Root("HKEY_LOCAL_MACHINE"),
                   Root("HKEY_USERS"),
                   Root(nullptr),
                   Root("HKEY_CURRENT_CONFIG")};
  std::unordered_map<uintptr_t, OpenKey> open;
  // Goes up by 8 for each open key and is not taken back on close, so a closed handle does not
  // come to mean another key.
  uintptr_t next_handle = 0x10000;
  std::string cpuinfo_path;  // empty: /proc/cpuinfo
};

// Never destroyed: other threads may still use the registry while the
// process exits.
State& S() {
  static State* s = new State;
  return *s;
}

// Answers an empty string when neither variable holds an absolute path. Reads then see an empty
// root, and Commit answers ERROR_PATH_NOT_FOUND.
std::string Folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    base = std::string(home) + "/.config";
  }
  return base + "/qvutil/registry";
}

// On failure the id goes back to its default, so that a file deleted since the last read counts as
// changed.
bool ReadFileId(const std::string& path, FileId* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *id = FileId{};
    return false;
  }
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->size = st.st_size;
  id->mtime = st.st_mtim;
  return true;
}

// Brings a root's tree up to its file. Reports go into *note, to be made
// after the state lock is left.
void Refresh(int index, std::string* note) {
  Root& r = S().roots[index];
  if (r.file_name == nullptr) {
    r.loaded = true;
    return;
  }
  const std::string folder = Folder();
  const std::string path = folder.empty() ? std::string() : folder + "/" + r.file_name + ".qvreg";
  FileId id;
  const bool exists = !path.empty() && ReadFileId(path, &id);
  // The path is compared too, because the environment decides it and may change while the process
  // runs.
  if (r.loaded && path == r.path && id == r.id) return;
  r.tree = Key{};
  r.damaged = false;
  r.path = path;
  // The id was taken before the file is opened. If another process replaces the file in between,
  // the newer contents sit under the older id, and the next Refresh reads them again.
  r.id = id;
  r.loaded = true;
  if (exists) {
    std::string text;
    bool read_ok = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[65536];
      read_ok = true;
      for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got == 0) break;
        if (got < 0) {
          if (errno == EINTR) continue;
          read_ok = false;
          break;
        }
        text.append(buf, static_cast<size_t>(got));
      }
      ::close(fd);
    }
    if (!read_ok || !Parse(text, &r.tree)) {
      r.tree = Key{};
      // A file that cannot be read is not called damaged: it may be fine, so it must not be moved
      // aside or overwritten. Clearing loaded below makes Commit refuse to write.
      r.damaged = read_ok;
      if (!read_ok) r.loaded = false;  // try again next time
      if (note->empty()) *note = std::string("registry file ") + path + (read_ok ? " is damaged" : " cannot be read");
    }
  }
  // Needed after each reload, because the new tree comes from the file, which has no volatile
  // keys.
  if (index == 2) AddHardware(&r.tree, S().cpuinfo_path);
}

void Report(const std::string& note) {
  if (!note.empty()) ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(gen): %s\n", note.c_str());
}

// Makes each parent in turn; starting at 1 skips the leading slash. EEXIST is accepted even when
// the name is a plain file, so the final stat checks that the result is a directory.
bool EnsureFolder(const std::string& folder) {
  // Parents first: .../qvutil, then .../qvutil/registry.
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    const std::string part = folder.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Readers know a root's file by device, inode, size and modification time.
// Inode numbers are reused and the kernel's own time stamps are coarse, so
// each write stamps its file with a time later than the file it replaces:
// two versions of a root never look alike.
bool WriteAtomically(const std::string& path, const std::string& text, const struct timespec& replaced) {
  // Writes killed before their rename left their temporary files behind;
  // the root's file lock is held, so no live writer of this root is among
  // them, and the temporary files' own locks say so for any other.
  RemoveStaleSiblingTemps(path);
  SiblingTemp tmp;
  if (!tmp.Create(path)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time alone; only times[1], the modification time, is set.
  times[0].tv_nsec = UTIME_OMIT;
  clock_gettime(CLOCK_REALTIME, &times[1]);
  // If the clock is not past the old stamp, the old stamp plus one nanosecond is used: 10 s and
  // 999999999 ns becomes 11 s and 0 ns.
  if (times[1].tv_sec < replaced.tv_sec ||
      (times[1].tv_sec == replaced.tv_sec && times[1].tv_nsec <= replaced.tv_nsec)) {
    times[1] = replaced;
    if (++times[1].tv_nsec == 1000000000) {
      times[1].tv_nsec = 0;
      ++times[1].tv_sec;
    }
  }
  // The order matters: writing would move the modification time again, so the stamp comes after
  // the data, and the rename comes last so that readers never meet a half-made file.
  if (!tmp.WriteAll(text) || ::futimens(tmp.fd(), times) != 0 || !tmp.Commit()) {
    // A step may fail without setting errno, and the caller needs a real error to translate.
    if (errno == 0) errno = EIO;
    return false;
  }
  return true;
}

// Runs `change` on the root's current contents under the root's file lock
// and writes the result. Called with the state lock held.
template <typename Change>
LONG Commit(int index, std::string* note, Change change) {
  Root& r = S().roots[index];
  if (r.file_name == nullptr) return ERROR_ACCESS_DENIED;
  const std::string folder = Folder();
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  if (!EnsureFolder(folder)) return static_cast<LONG>(ErrnoToWindows(errno));
  // The lock has its own file because the data file is replaced by a rename; a lock on the data
  // file would stay with the old inode while the next writer locked the new one.
  const std::string base = folder + "/" + r.file_name;
  const int lock = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return static_cast<LONG>(ErrnoToWindows(errno));
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Must come after the lock is taken: the change then works on contents that other writers
  // holding to this lock cannot replace before the result is written.
  Refresh(index, note);
  LONG result = ERROR_SUCCESS;
  if (!r.loaded) {
    result = ERROR_READ_FAULT;
  } else {
    if (r.damaged) {
      // Keep the damaged file for inspection; the root starts empty.
      const std::string bad = r.path + ".bad";
      if (::rename(r.path.c_str(), bad.c_str()) == 0)
        *note += " (kept as " + bad + ")";
      else
        result = static_cast<LONG>(ErrnoToWindows(errno));
    }
    bool changed = false;
    if (result == ERROR_SUCCESS) result = change(r.tree, &changed);
    // After a damaged file was moved aside, the tree is written even if the change altered
    // nothing, so the root has a valid file again.
    if (result == ERROR_SUCCESS && (changed || r.damaged)) {
      if (!WriteAtomically(r.path, Serialize(r.tree), r.id.mtime)) result = static_cast<LONG>(ErrnoToWindows(errno));
    }
    if (result == ERROR_SUCCESS) {
      r.damaged = false;
      // Takes note of the file just written, so that the next Refresh does not read back our own
      // change.
      ReadFileId(r.path, &r.id);
    } else {
      r.loaded = false;  // the tree may hold a change the file lacks
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return result;
}

int RootIndex(HKEY key) {
  // Predefined keys are 32-bit values with their sign extended, as PredefinedKey makes them: on a
  // 64-bit machine 0x80000002 is 0xFFFFFFFF80000002.
  const auto v = reinterpret_cast<intptr_t>(key);
  for (int i = 0; i < 6; ++i)
    if (v == static_cast<intptr_t>(static_cast<int32_t>(0x80000000u + static_cast<uint32_t>(i)))) return i;
  return -1;
}

// The open key behind a handle (predefined roots included), or null.
bool Lookup(HKEY key, OpenKey* out) {
  // Predefined keys have no table entry; they answer an empty path, which Walk resolves to the
  // root itself, and full rights.
  const int root = RootIndex(key);
  if (root >= 0) {
    *out = OpenKey{root, {}, KEY_ALL_ACCESS | kMaximumAllowed};
    return true;
  }
  auto it = S().open.find(reinterpret_cast<uintptr_t>(key));
  if (it == S().open.end()) return false;
  *out = it->second;
  return true;
}

// The volatile flag is true if any key along the path is volatile, not just the last. It is
// written only when the whole path exists; an empty path gives the root and false.
Key* Walk(Key& root, const std::vector<std::string>& path, bool* is_volatile = nullptr) {
  Key* k = &root;
  bool vol = false;
  for (const std::string& part : path) {
    k = FindSub(*k, part);
    if (k == nullptr) return nullptr;
    vol = vol || k->is_volatile;
  }
  if (is_volatile != nullptr) *is_volatile = vol;
  return k;
}

LONG SplitPath(const char* sub_key, std::vector<std::string>* parts) {
  if (sub_key == nullptr || sub_key[0] == '\0') return ERROR_SUCCESS;
  std::string s(sub_key);
  if (s[0] == '\\') return ERROR_BAD_PATHNAME;
  // Drops one trailing backslash: "A\B\" gives "A" and "B", while "A\\B" still has an empty
  // component and is refused below.
  if (s.back() == '\\') s.pop_back();
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '\\') continue;
    if (i == start) return ERROR_BAD_PATHNAME;
    if (i - start > kRegMaxKeyName) return ERROR_INVALID_PARAMETER;
    parts->push_back(s.substr(start, i - start));
    start = i + 1;
  }
  return ERROR_SUCCESS;
}

// Turns the generic rights into registry rights, then masks away what a handle does not store.
// 0x80000000 first becomes 0x80020019 and leaves as 0x20019, which is KEY_READ.
DWORD MapAccess(DWORD access) {
  if (access & (kMaximumAllowed | kGenericAll)) access |= KEY_ALL_ACCESS;
  if (access & kGenericRead) access |= KEY_READ;
  if (access & kGenericWrite) access |= KEY_WRITE;
  return access & (KEY_ALL_ACCESS | kStandardRights);
}

// Called with the state lock held, as it changes the handle table.
HKEY NewHandle(const OpenKey& k) {
  State& s = S();
  const uintptr_t h = s.next_handle;
  s.next_handle += 8;
  s.open.emplace(h, k);
  return reinterpret_cast<HKEY>(h);
}

// Opens or creates; in both cases the key's stored names replace the
// caller's spelling in the handle.
LONG OpenOrCreate(HKEY key, const char* sub_key, DWORD access, HKEY* result, DWORD* disposition, bool create) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string note;
  LONG rc;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    OpenKey base;
    if (!Lookup(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    rc = SplitPath(sub_key, &parts);
    if (rc != ERROR_SUCCESS) return rc;
    OpenKey target{base.root, base.path, MapAccess(access)};
    target.path.insert(target.path.end(), parts.begin(), parts.end());
    if (target.path.size() > kRegMaxDepth) return create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
    Refresh(base.root, &note);
    Root& r = S().roots[base.root];
    bool vol = false;
    Key* found = r.loaded ? Walk(r.tree, target.path, &vol) : nullptr;
    // Applies to creating as well as opening, so no handle with write rights to an existing
    // volatile key is given out. A request for maximum rights is refused too, since MapAccess
    // makes it KEY_ALL_ACCESS.
    if (found != nullptr && vol && (target.access & kWriteRights) != 0) {
      rc = ERROR_ACCESS_DENIED;
    } else if (found != nullptr) {
      rc = ERROR_SUCCESS;
      if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    } else if (!create) {
      // Tells a missing sub-key from a base key that was deleted after its handle was opened.
      rc = r.loaded && Walk(r.tree, base.path) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    } else if ((base.access & KEY_CREATE_SUB_KEY) == 0) {
      rc = ERROR_ACCESS_DENIED;
    } else {
      // The tree may be reloaded inside Commit, so the earlier search no longer counts: the base
      // is walked again, and each missing part is added. If another process made the key
      // meanwhile, nothing changes and the disposition says it was opened.
      rc = Commit(base.root, &note, [&](Key& tree, bool* changed) -> LONG {
        Key* k = Walk(tree, base.path);
        if (k == nullptr) return ERROR_KEY_DELETED;
        for (const std::string& part : parts) {
          Key* next = FindSub(*k, part);
          if (next == nullptr) {
            next = AddSub(*k, part);
            *changed = true;
          } else if (next->is_volatile) {
            return ERROR_ACCESS_DENIED;
          }
          k = next;
        }
        if (disposition != nullptr) *disposition = *changed ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
      });
      // The pointer found before Commit may belong to a tree that has been replaced, so the key is
      // looked up afresh.
      if (rc == ERROR_SUCCESS) found = Walk(S().roots[base.root].tree, target.path);
      if (rc == ERROR_SUCCESS && found == nullptr) rc = ERROR_KEY_DELETED;
    }
    if (rc == ERROR_SUCCESS) {
      // The stored spelling, so that the handle names the key exactly.
      Key* k = &S().roots[base.root].tree;
      // The path was just found in this tree under the same lock, so no step can come back null.
      for (std::string& part : target.path) {
        k = FindSub(*k, part);
        part = k->name;
      }
      *result = NewHandle(target);
    }
  }
  Report(note);
  return rc;
}

// Runs `read` on the key behind the handle, under the state lock.
template <typename Read>
LONG WithKey(HKEY key, DWORD needed, Read read) {
  // Filled under the lock but reported after the inner block has released it.
  std::string note;
  LONG rc;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    OpenKey k;
    if (!Lookup(key, &k)) return ERROR_INVALID_HANDLE;
    if ((k.access & needed) != needed) return ERROR_ACCESS_DENIED;
    Refresh(k.root, &note);
    Root& r = S().roots[k.root];
    // The key belongs to the cached tree and is valid only under the lock, so the callback must
    // copy out what it needs.
    Key* found = r.loaded ? Walk(r.tree, k.path) : nullptr;
    rc = found == nullptr ? (r.loaded ? ERROR_KEY_DELETED : ERROR_READ_FAULT) : read(*found);
  }
  Report(note);
  return rc;
}

// Keeps C++ exceptions from reaching callers that expect result codes. Lock guards inside the
// function are released as the exception unwinds.
template <typename Fn>
LONG Guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_GEN_FAILURE;
  }
}

LONG PutName(const std::string& name, char* out, DWORD* len) {
  if (len == nullptr || out == nullptr) return ERROR_INVALID_PARAMETER;
  // The room must include the terminator, but the length reported leaves it out: "abc" fits with
  // *len at 4, while 3 answers ERROR_MORE_DATA and sets *len to 3.
  if (name.size() + 1 > *len) {
    *len = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  *len = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// The type is given even when the data does not fit. With data null and size set, only the size is
// reported; with both null the call just tests that the value exists.
LONG PutData(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
  if (type != nullptr) *type = v.type;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (size == nullptr) return ERROR_SUCCESS;
  const DWORD need = static_cast<DWORD>(v.data.size());
  if (data != nullptr && need > *size) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && need != 0) std::memcpy(data, v.data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* sub_key, DWORD access, HKEY* result) {
  return Guarded([&] { return OpenOrCreate(key, sub_key, access, result, nullptr, false); });
}

LONG RegCreateKeyEx(HKEY key, const char* sub_key, DWORD access, HKEY* result, DWORD* disposition) {
  return Guarded([&] { return OpenOrCreate(key, sub_key, access, result, disposition, true); });
}

LONG RegCloseKey(HKEY key) {
  // Predefined keys are not in the handle table, so closing one succeeds and changes nothing.
  if (RootIndex(key) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(S().lock);
  return S().open.erase(reinterpret_cast<uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
  return Guarded([&] {
    const std::string n = name != nullptr ? name : "";
    return WithKey(key, KEY_QUERY_VALUE, [&](Key& k) -> LONG {
      Value* v = FindValue(k, n);
      return v == nullptr ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : PutData(*v, type, data, size);
    });
  });
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_NOACCESS;
  if (!ValidType(type) || (type == REG_DWORD && size != 4)) return ERROR_INVALID_PARAMETER;
  const std::string n = name != nullptr ? name : "";
  if (n.size() > kRegMaxValueName) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    std::string note;
    LONG rc;
    {
      std::lock_guard<std::mutex> guard(S().lock);
      OpenKey k;
      if (!Lookup(key, &k)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
      if ((k.access & KEY_SET_VALUE) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
      // A copy of the caller's bytes, so that they can be compared with the old value and then
      // moved into the tree.
      std::string bytes(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
      rc = Commit(k.root, &note, [&](Key& tree, bool* changed) -> LONG {
        bool vol = false;
        Key* target = Walk(tree, k.path, &vol);
        if (target == nullptr) return ERROR_KEY_DELETED;
        if (vol) return ERROR_ACCESS_DENIED;
        Value* old = FindValue(*target, n);
        // Setting an identical value leaves changed false, so the file is not rewritten and other
        // processes need not read it again.
        if (old != nullptr && old->type == type && old->data == bytes) return ERROR_SUCCESS;
        PutValue(*target, n, type, std::move(bytes));
        *changed = true;
        return ERROR_SUCCESS;
      });
    }
    Report(note);
    return rc;
  });
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD* type, BYTE* data, DWORD* data_size) {
  return Guarded([&] {
    return WithKey(key, KEY_QUERY_VALUE, [&](Key& k) -> LONG {
      if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
      const Value& v = k.values[index];
      // Both are filled in before either result is looked at, so one call reports both sizes when
      // both buffers are too small. The name's error is the one returned.
      LONG rc = PutName(v.name, name, name_len);
      const LONG data_rc = PutData(v, type, data, data_size);
      return rc != ERROR_SUCCESS ? rc : data_rc;
    });
  });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_len) {
  return Guarded([&] {
    return WithKey(key, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) -> LONG {
      // The index counts in sorted order, so a key added between two calls can shift the ones
      // after it.
      if (index >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
      return PutName(k.subkeys[index]->name, name, name_len);
    });
  });
}

bool RegSameKey(HKEY a, HKEY b) {
  std::lock_guard<std::mutex> guard(S().lock);
  OpenKey ka, kb;
  // Compares paths and not stored keys: two handles to a key that has since been deleted still
  // match. A closed or unknown handle matches nothing, not even itself.
  if (!Lookup(a, &ka) || !Lookup(b, &kb) || ka.root != kb.root || ka.path.size() != kb.path.size()) return false;
  for (size_t i = 0; i < ka.path.size(); ++i)
    if (CompareNoCase(ka.path[i], kb.path[i]) != 0) return false;
  return true;
}

void RegSetCpuInfoPath(const char* path) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().cpuinfo_path = path != nullptr ? path : "";
  // The processor table's path is no part of the file id, so the root must be marked unloaded for
  // the next Refresh to rebuild the HARDWARE branch.
  S().roots[2].loaded = false;
}

}  // namespace plat
