// The error log file: every message of the error list, numbered and
// time-stamped, in a text file; list dumps; rotation of old log files.
//
// The file is written through the C library's buffered streams (lines are
// not flushed one by one). Everything that touches the open file or the
// naming fields runs under the error list's lock; under that lock only
// local stdio and pure path work happen, and reports go straight to the
// debugger output. Settings and folders that need the configuration store
// or may create folders are taken before the lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/error_list.h"
#include "file/native_path.h"
#include "platform/critical_section.h"
#include "platform/debug_output.h"
#include "qvutil/diag.h"
#include "qvutil/file.h"
#include "qvutil/os.h"
#include "runtime/lifecycle.h"

namespace errlog {

namespace {

constexpr long kRenewAbove = 0xA00000;
// A path and its terminator fit the 260-byte buffers of the callers.
constexpr size_t kMaxPath = kPathSize - 2;
constexpr char kDefaultBase[] = "kelvane_log_";
constexpr char kDebugKey[] = "HBX\\Advanced\\Debug";
constexpr uint32_t kDefaultMaxLogFiles = 10000;
constexpr uint32_t kMaxEntriesBeforeNaming = 999;

// Set by ErrLogSetMode 4096 and 4097; nothing reads it.
uint32_t g_unused_switch = 0;

ErrLogState& S() { return State(); }

bool ListOn() { return S().settings.enable_list.load(std::memory_order_relaxed) != 0; }

void CopyOut(char* dst, const std::string& src) {
  const size_t n = std::min(src.size(), kMaxPath);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The parts of a path as qvOSSplitPath gives them. The split and the joins
// below are pure text work (no redirection, no report for the short paths
// they are given), so they may run under the list lock; a last component
// too long for a name part is refused rather than reported from there.
struct PathParts {
  std::string drive, dir, name, ext;
};

constexpr size_t kNamePart = 255;

bool SplitPath(const std::string& path, PathParts* parts) {
  // The split cuts at one kind of separator; the earlier of the two kinds'
  // last positions bounds the name part whichever kind it takes.
  const size_t slash = path.rfind('/');
  const size_t backslash = path.rfind('\\');
  const size_t sep = std::min(slash, backslash) != std::string::npos ? std::min(slash, backslash)
                                                                     : std::max(slash + 1, backslash + 1) - 1;
  const size_t last = sep == std::string::npos ? path.size() : path.size() - sep - 1;
  if (path.size() >= qv_file::kPathSize || last > kNamePart) return false;
  char drive[3], dir[qv_file::kPathSize], name[kNamePart + 1], ext[kNamePart + 1];
  qvOSSplitPath(path.c_str(), drive, dir, name, ext);
  *parts = {drive, dir, name, ext};
  return true;
}

// An empty result when the joined path would not fit.
std::string MakePath(const PathParts& p, const std::string& name) {
  char out[qv_file::kPathSize];
  if (qvOSMakePath(out, p.drive.c_str(), p.dir.c_str(), name.c_str(), p.ext.c_str()) != 0) return std::string();
  return out;
}

std::string FullPath(const std::string& path) {
  char out[qv_file::kPathSize];
  return qvOSFullPath(out, path.c_str(), sizeof out) != nullptr ? std::string(out) : path;
}

// "_YYYY-MM-DDThh-mm-ss-mmm": the local date and time, the milliseconds
// from the monotonic clock.
std::string StampSuffix() {
  uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  qvOSGetLocalTime(&y, &mo, &d, &h, &mi, &s, nullptr, nullptr);
  char buf[48];
  std::snprintf(buf, sizeof buf, "_%04d-%02d-%02dT%02d-%02d-%02d-%03d", y, mo, d, h, mi, s,
                static_cast<int>(qvOSGetMs() % 1000));
  return buf;
}

// YYYY-MM-DDThh:mm:ss.mmm
void DateTimeText(char (&out)[48]) {
  out[0] = '\0';
  if (qvOSGetDateTimeString(out, out + 10, QV_DATE_ISO_MILLI) != 0) out[0] = '\0';
}

void ClockText(char* out, size_t size) {
  uint16_t h = 0, mi = 0, s = 0;
  qvOSGetLocalTime(nullptr, nullptr, nullptr, &h, &mi, &s, nullptr, nullptr);
  char text[32];
  std::snprintf(text, sizeof text, "%2d:%2d:%2d", h % 100, mi % 100, s % 100);
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

bool IsNameChar(unsigned char c) { return std::isalnum(c) != 0 || c >= 0x80; }

// The base name of ErrLogSetFileName: from the first letter or digit on,
// and one path component only, so a name cannot move the log into another
// folder.
std::string BaseFromName(const char* name) {
  std::string n(name);
  size_t sep = n.find_last_of("/\\");
  if (sep != std::string::npos) n.erase(0, sep + 1);
  size_t i = 0;
  while (i < n.size() && !IsNameChar(static_cast<unsigned char>(n[i]))) ++i;
  n.erase(0, i);
  return n.empty() ? std::string(kDefaultBase) : n;
}

std::string NameOrDefault(const std::string& name) {
  return name.empty() || name[0] == ' ' ? std::string(kDefaultBase) : name;
}

void TellDebugger(const char* first, const std::string& second) {
  plat::OutputDebugStringA(first);
  plat::OutputDebugStringA(second.c_str());
}

// Takes a built log path, or refuses one that does not fit (the log then
// stays unnamed rather than landing in a cut, different file).
bool SetLogPath(const std::string& path) {
  if (path.empty()) {
    S().log_path[0] = '\0';
    return false;
  }
  if (path.size() > kMaxPath) {
    S().log_path[0] = '\0';
    TellDebugger("ERROR: Log file name too long:", path);
    return false;
  }
  CopyOut(S().log_path, path);
  return true;
}

// Creates the current log path new, never opening a file that exists: a
// clash takes the next "%s_%03d" name (the counter runs for the life of the
// process). Under the list lock.
std::FILE* OpenNewLog() {
  ErrLogState& st = S();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const qv_file::NativePath native(st.log_path);
    if (!native.ok()) return nullptr;
    int fd = open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::FILE* f = fdopen(fd, "w+");
      if (f == nullptr) close(fd);
      return f;
    }
    if (errno != EEXIST) return nullptr;
    st.clash_counter++;
    char numbered[kPathSize + 16];
    std::snprintf(numbered, sizeof numbered, "%s_%03d", st.base_name, st.clash_counter);
    PathParts parts;
    if (!SplitPath(st.log_path, &parts) || !SetLogPath(MakePath(parts, numbered))) return nullptr;
  }
  return nullptr;
}

void WriteHeader(std::FILE* f) {
  char dt[48];
  char clock[16];
  DateTimeText(dt);
  ClockText(clock, sizeof clock);
  std::fprintf(f, "LOG STARTED %s %s \n", dt, clock);
}

ErrLogEntry* Head() { return reinterpret_cast<ErrLogEntry*>(S().list.head); }
ErrLogEntry* Next(ErrLogEntry* e) { return reinterpret_cast<ErrLogEntry*>(e->node.next); }

// Names the log from the template: drive and folder of the template, its
// name (or the default), the time stamp and its extension.
void NameFromTemplate() {
  ErrLogState& st = S();
  PathParts parts;
  if (!SplitPath(st.name_template, &parts)) return;
  const std::string base = NameOrDefault(parts.name) + StampSuffix();
  CopyOut(st.base_name, base);
  SetLogPath(MakePath(parts, base));
}

// ---- the file step of a report (under the list lock) ----

void Prepare(const char* text) {
  ErrLogState& st = S();
  if (st.log_file != nullptr && std::ftell(st.log_file) > kRenewAbove) {
    std::fclose(st.log_file);
    st.log_file = nullptr;
  }
  if (st.log_file == nullptr && st.log_path[0] == '\0' && (st.armed != 0 || st.list.count >= kMaxEntriesBeforeNaming))
    NameFromTemplate();
  if (st.log_file != nullptr || st.log_path[0] == '\0' || st.armed == 0) return;

  st.log_file = OpenNewLog();
  if (st.log_file == nullptr) {
    st.settings.enable_log.store(0, std::memory_order_relaxed);
    TellDebugger("ERROR: Unable to open log file for output:", st.log_path);
    return;
  }
  WriteHeader(st.log_file);
  st.settings.enable_log.store(1, std::memory_order_relaxed);
  const bool stamped = text != nullptr && text[0] == '\n';
  char dt[48];
  DateTimeText(dt);
  for (ErrLogEntry* e = Head(); e != nullptr; e = Next(e)) {
    if (stamped)
      std::fprintf(st.log_file, "\n%d\t%s\t%s", static_cast<int>(e->number), dt, e->text + (e->text[0] == '\n'));
    else
      std::fputs(e->text, st.log_file);
  }
}

bool IsOpen() { return S().log_file != nullptr; }

void WriteRepeat(uint32_t count) {
  char repeat[32];
  std::snprintf(repeat, sizeof repeat, "[repeat x%i]", static_cast<int>(count));
  std::fprintf(S().log_file, "\t\t\t\t\t\t%s\n", repeat);
}

void WriteMessage(uint32_t number, const char* text) {
  ErrLogState& st = S();
  const uint32_t now = static_cast<uint32_t>(qvOSGetMs());
  if (text[0] != '\n' && now - st.last_stamp <= 100) {
    std::fputs(text, st.log_file);
    return;
  }
  st.last_stamp = now;
  char dt[48];
  DateTimeText(dt);
  std::fprintf(st.log_file, "\n%d\t%s\t%s", static_cast<int>(number), dt, text + (text[0] == '\n'));
}

constexpr LogFileStep kStep = {Prepare, IsOpen, WriteRepeat, WriteMessage};

// ---- helpers of the exported functions ----

uint32_t ReadDword(const char* name, uint32_t fallback, bool write_back) {
  const ConfigStore* store = ActiveSettingsStore();
  uint32_t value = 0;
  if (store->read_dword(kDebugKey, name, &value)) return value;
  if (write_back) store->write_dword(kDebugKey, name, fallback);
  return fallback;
}

void CloseFileLocked(bool closing_line) {
  ErrLogState& st = S();
  if (st.log_file == nullptr) return;
  if (closing_line) std::fprintf(st.log_file, "\nErrorLog-Closing(%s)\n", st.log_path);
  std::fflush(st.log_file);
  std::fclose(st.log_file);
  st.log_file = nullptr;
}

struct RotationEntry {
  uint64_t created;
  std::string name;
};

bool AllDigits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A name this log produced: base, the time stamp, an optional clash
// number, the extension.
bool IsLogOf(const std::string& name, const std::string& base, const std::string& ext) {
  static constexpr char kForm[] = "_0000-00-00T00-00-00-000";
  const size_t stamp = sizeof kForm - 1;
  if (name.size() < base.size() + stamp + ext.size()) return false;
  if (name.compare(0, base.size(), base) != 0) return false;
  if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return false;
  for (size_t i = 0; i < stamp; ++i) {
    const char c = name[base.size() + i];
    if (kForm[i] == '0' ? (c < '0' || c > '9') : c != kForm[i]) return false;
  }
  const size_t rest = base.size() + stamp;
  const size_t end = name.size() - ext.size();
  return rest == end || (name[rest] == '_' && AllDigits(name, rest + 1, end));
}

uint64_t FileTimeOf(const FindFileData& d) { return (uint64_t{d.ftCreationTime.high} << 32) | d.ftCreationTime.low; }

}  // namespace

const LogFileStep* LogFileStepOfTheLogFile() { return &kStep; }

}  // namespace errlog

namespace qv_lifecycle {
void OnUnloadErrorLog() { ErrLogClose(); }
}  // namespace qv_lifecycle

using namespace errlog;

int32_t ErrGetMs(char* buffer) {
  if (buffer != nullptr) ClockText(buffer, 9);
  return 0;
}

int32_t ErrLogClose(void) {
  if (!ListOn()) return 0;
  ErrLogState& st = S();
  // A file is only ever opened once the list exists.
  if (st.list_created.load(std::memory_order_acquire) == 0) return 0;
  plat::CriticalSectionGuard lock(&st.list.lock);
  if (!lock.entered()) return 0;
  st.cursor = nullptr;
  if (st.counter != 0) {
    st.counter = 0;
    ErrLogClear();
  }
  if (st.log_file != nullptr) {
    CloseFileLocked(true);
    // The list and its lock stay: other threads may be reporting.
    st.armed = 0;
  }
  return 0;
}

int32_t ErrLogGetName(char* buffer, int32_t set) {
  if (buffer == nullptr) return 0;
  if (set != 0) return ErrLogSetName(buffer);
  EnsureListCreated();
  plat::CriticalSectionGuard lock(&S().list.lock);
  std::memcpy(buffer, S().log_path, std::strlen(S().log_path) + 1);
  return 0;
}

int32_t ErrLogSetFileName(const char* name) {
  EnsureSettingsRead();
  if (!ListOn()) return 0;
  ErrLogClose();
  if (name == nullptr) return 0;
  const uint32_t max_files = ReadDword("MaxLogFiles", kDefaultMaxLogFiles, false);
  ErrLogState& st = S();
  PathParts parts;
  std::string base;
  {
    plat::CriticalSectionGuard lock(&st.list.lock);
    SplitPath(st.name_template, &parts);
    if (parts.ext.empty()) parts.ext = ".log";
    base = BaseFromName(name);
    const std::string joined = MakePath(parts, base);
    if (joined.empty() || joined.size() > kMaxPath) {
      // Refused: an earlier name armed and not yet opened is dropped too.
      st.log_path[0] = '\0';
      st.armed = 0;
      TellDebugger("ERROR: Log file name too long:", joined);
      return 0;
    }
    CopyOut(st.name_template, joined);
  }
  qvErrLog_RotateFiles((parts.drive + parts.dir).c_str(), base.c_str(), parts.ext.c_str(), max_files);
  plat::CriticalSectionGuard lock(&st.list.lock);
  const std::string stamped = base + StampSuffix();
  CopyOut(st.base_name, stamped);
  st.armed = stamped.size() <= kMaxPath && SetLogPath(FullPath(MakePath(parts, stamped))) ? 1 : 0;
  return 0;
}

int32_t ErrLogSetMode(uint32_t mode, char* text) {
  EnsureSettingsRead();
  if (!ListOn()) return 0;
  // What needs the configuration or may create folders, before the lock.
  const bool named = text != nullptr && text[0] != '\0';
  if (mode == 0 && named) ReadDword("MaxLogFiles", kDefaultMaxLogFiles, true);
  std::string dump_path;
  if (mode == 4) {
    // A copy: the caller's text is only written back when it was empty.
    dump_path.assign(text != nullptr ? text : "", text != nullptr ? strnlen(text, 4096) : 0);
    while (!dump_path.empty() && static_cast<unsigned char>(dump_path.back()) <= ' ') dump_path.pop_back();
    if (dump_path.empty()) {
      char config[qv_file::kPathSize];
      if (qvOSGetConfigDir(config, 0) != 0) config[0] = '\0';
      PathParts parts;
      SplitPath(std::string(config) + "debugout.log", &parts);
      dump_path = MakePath(parts, NameOrDefault(parts.name) + StampSuffix());
      if (dump_path.empty() || dump_path.size() > kMaxPath) return 0;  // the caller's text holds 260 bytes
      if (text != nullptr) std::memcpy(text, dump_path.c_str(), dump_path.size() + 1);
    }
  }
  // The caller's path is split before the lock: it may be long enough for
  // the split to report.
  PathParts given;
  const bool given_ok = mode == 0 && named && SplitPath(text, &given);
  EnsureListCreated();
  ErrLogState& st = S();
  plat::CriticalSectionGuard lock(&st.list.lock);
  if (!lock.entered()) return 0;
  switch (mode) {
    case 0: {
      if (named && !given_ok) {
        st.log_path[0] = '\0';
        TellDebugger("ERROR: Log file name too long:", text);
      } else if (named) {
        PathParts parts = given;
        if (parts.drive.empty() && text[0] != '/' && text[0] != '\\') {
          PathParts tmpl;
          SplitPath(st.name_template, &tmpl);
          parts.drive = tmpl.drive;
          parts.dir = tmpl.dir;
          parts.ext = tmpl.ext;
          parts.name = BaseFromName(text);
        }
        const std::string base = NameOrDefault(parts.name) + StampSuffix();
        CopyOut(st.base_name, base);
        SetLogPath(MakePath(parts, base));
      }
      if (st.log_file == nullptr) {
        // A path that exists already is never emptied: OpenNewLog takes
        // the next clash name instead.
        if (st.log_path[0] != '\0') st.log_file = OpenNewLog();
        if (st.log_file == nullptr) {
          st.settings.enable_log.store(0, std::memory_order_relaxed);
          st.cursor = nullptr;
          return 0;
        }
      }
      WriteHeader(st.log_file);
      st.settings.enable_log.store(1, std::memory_order_relaxed);
      st.cursor = nullptr;
      return 0;
    }
    case 1: {
      CloseFileLocked(false);
      const qv_file::NativePath native(st.log_path);
      if (st.log_path[0] != '\0' && native.ok()) unlink(native.c_str());
      st.cursor = nullptr;
      return 0;
    }
    case 4: {
      const qv_file::NativePath native(dump_path.c_str());
      if (!native.ok()) return 0;
      std::FILE* f = std::fopen(native.c_str(), "w+");
      if (f == nullptr) return 0;
      std::fprintf(f, "%-8s  %-22s  %-s\n", "Error", "Time(ms)", "Message");
      for (ErrLogEntry* e = Head(); e != nullptr; e = Next(e)) {
        const SystemTime& t = e->local_time;
        char when[48];
        std::snprintf(when, sizeof when, "%02d:%02d:%02d.%03d %02d/%02d/%04d", t.hour, t.minute, t.second,
                      t.milliseconds, t.day, t.month, t.year);
        std::fprintf(f, "%-8d  %-22s  %-s", static_cast<int>(e->number), when, e->text);
      }
      std::fclose(f);
      return 0;
    }
    case 4096:
      g_unused_switch = 0;
      return 0;
    case 4097:
      g_unused_switch = 1;
      return 0;
    case 0xFFFFFFFFu:
      ErrLogClear();
      st.counter = 0;
      return 0;
    default:
      return 0;
  }
}

int32_t ErrLogSetName(const char* path) {
  EnsureSettingsRead();
  if (!ListOn()) return 0;
  ErrLogClose();
  if (path == nullptr) return 0;
  ErrLogState& st = S();
  plat::CriticalSectionGuard lock(&st.list.lock);
  if (std::strlen(path) > kMaxPath) {
    st.log_path[0] = '\0';
    TellDebugger("ERROR: Log file name too long:", path);
    return 0;
  }
  CopyOut(st.name_template, path);
  PathParts parts;
  if (!SplitPath(path, &parts)) {
    st.log_path[0] = '\0';
    TellDebugger("ERROR: Log file name too long:", path);
    return 0;
  }
  const std::string base = NameOrDefault(parts.name) + StampSuffix();
  CopyOut(st.base_name, base);
  SetLogPath(FullPath(MakePath(parts, base)));
  return 0;
}

void qvErrLog_RotateFiles(const char* folder, const char* base, const char* ext, uint32_t maximum) {
  const std::string dir = folder != nullptr ? folder : "";
  const std::string b = base != nullptr ? base : "";
  const std::string e = ext != nullptr ? ext : "";
  // Only this log's own files take part: its base name, a time stamp, an
  // optional clash number and its extension. Other files are left alone.
  const std::string pattern = dir + b + "_*" + e;
  std::vector<RotationEntry> files;
  FindFileData data;
  const int64_t h = qvOSFindFirstFile(pattern.c_str(), &data);
  if (h == -1) return;
  do {
    if ((data.dwFileAttributes & 0x10) == 0 && IsLogOf(data.cFileName, b, e))
      files.push_back({FileTimeOf(data), data.cFileName});
  } while (qvOSFindNextFile(h, &data) != 0);
  qvOSFindClose(h);
  if (files.empty() || files.size() < maximum) return;
  // qsort rather than std::sort: the standard algorithms' helper objects
  // would be emitted as exported symbols of the library.
  std::vector<const RotationEntry*> order;
  for (const RotationEntry& f : files) order.push_back(&f);
  if (order.size() > 1)
    std::qsort(order.data(), order.size(), sizeof order[0], [](const void* a, const void* b) {
      const RotationEntry* x = *static_cast<const RotationEntry* const*>(a);
      const RotationEntry* y = *static_cast<const RotationEntry* const*>(b);
      if (x->created != y->created) return x->created < y->created ? -1 : 1;
      return x->name.compare(y->name);
    });
  const size_t remove = std::min(files.size(), files.size() - maximum + 1);
  for (size_t i = 0; i < remove; ++i) {
    // A file that vanished meanwhile is simply gone already.
    const qv_file::NativePath native((dir + order[i]->name).c_str());
    if (native.ok()) unlink(native.c_str());
  }
}
