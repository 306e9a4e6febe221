// The CSV event log: numbered files of at most 2500 coded events under the
// web-server folder's "events/", where a web page lists and shows them.
//
// Host texts are quoted the CSV way (RFC 4180) when they hold a comma, a
// quote or a line end, so they can neither shift columns nor forge rows.
// One lock serialises the calls; the error-list report of each line is made
// after it is released.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qvutil/diag.h"
#include "qvutil/file.h"
#include "qvutil/os.h"
#include "runtime/lifecycle.h"

namespace {

constexpr uint32_t kLinesPerFile = 2500;
constexpr size_t kFilesKept = 100;
constexpr size_t kMaxPath = 260;
constexpr char kHeader[] = "Date-Time, Timecode, Event, Code, SubCode, Description, Details\r\n";

struct EventLogState {
  int64_t handle;
  char path[kMaxPath + 1];
  uint32_t lines;
  uint32_t number;
  uint32_t last_code;
  uint32_t last_sub_code;
};

constinit EventLogState g_log = {-1, {}, 0, 0, 0, 0};
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

class Locked {
 public:
  Locked() { pthread_mutex_lock(&g_lock); }
  ~Locked() { pthread_mutex_unlock(&g_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// Disposition and access of the file-creation call.
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kReadWrite = 0xC0000000u;
constexpr uint32_t kShareRead = 1;

// Without a web-server folder (no home folder) the current folder's
// "events/" takes the files.
std::string EventsFolder() {
  char dir[4096];
  if (qvOSGetHTTPDDir(dir) != 0) return "events/";
  return std::string(dir) + "events/";
}

bool WriteAll(int64_t handle, const void* data, uint32_t size) {
  uint32_t written = 0;
  return qvOSWriteFile(handle, data, size, &written, nullptr) != 0 && written == size;
}

// The characters between the first and second underscore, one leading '-'
// dropped, as an unsigned decimal number.
bool NumberOf(const std::string& name, uint32_t* number) {
  const size_t first = name.find('_');
  if (first == std::string::npos) return false;
  const size_t second = name.find('_', first + 1);
  if (second == std::string::npos) return false;
  size_t i = first + 1;
  if (i < second && name[i] == '-') ++i;
  uint64_t value = 0;
  for (; i < second && name[i] >= '0' && name[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  *number = static_cast<uint32_t>(value);
  return true;
}

bool IsEventFile(const std::string& name) {
  uint32_t n = 0;
  return name.size() > 6 && strncasecmp(name.c_str(), "event_", 6) == 0 && NumberOf(name, &n);
}

uint32_t FindFilesLocked(std::vector<std::string>& names) {
  const size_t start = names.size();
  FindFileData data;
  const int64_t h = qvOSFindFirstFile((EventsFolder() + "*.csv").c_str(), &data);
  if (h != -1) {
    do {
      names.emplace_back(data.cFileName);
    } while (qvOSFindNextFile(h, &data) != 0);
    qvOSFindClose(h);
  }
  uint32_t highest = 0;
  for (size_t i = start; i < names.size(); ++i) {
    uint32_t n = 0;
    if (NumberOf(names[i], &n) && n > highest) highest = n;
  }
  return highest;
}

void CloseLocked() {
  if (g_log.handle != -1) {
    qvOSCloseFile(g_log.handle);
    g_log.handle = -1;
    g_log.path[0] = '\0';
  }
  g_log.lines = 0;
}

void SetNameLocked(const char* path) {
  if (g_log.handle != -1) {
    qvOSCloseFile(g_log.handle);
    g_log.handle = -1;
  }
  g_log.path[0] = '\0';
  // A path that does not fit is refused rather than cut into another name.
  if (path == nullptr || std::strlen(path) > kMaxPath) return;
  std::memcpy(g_log.path, path, std::strlen(path) + 1);
  // Created when missing, contents kept.
  const int64_t h = qvOSCreateFile(g_log.path, kReadWrite, kShareRead, nullptr, kOpenAlways, 0, 0);
  if (h == -1 || h == 0) return;
  g_log.handle = h;
  // The counter counts the lines of the file now current.
  g_log.lines = 0;
  uint32_t high = 0;
  const uint32_t low = qvOSGetFileSize(g_log.handle, &high);
  const int64_t size = static_cast<int64_t>((uint64_t{high} << 32) | low);
  if (low == 0xFFFFFFFFu && high == 0) return;  // size unknown: nothing written
  if (size > 0) {
    qvOSSeek(g_log.handle, size);
  } else {
    WriteAll(g_log.handle, kHeader, sizeof kHeader - 1);
  }
}

// Starts the next numbered file, keeping at most 100 event files in the
// folder (the oldest go first; other files are left alone).
void StartFileLocked(const char* date, const char* time) {
  std::vector<std::string> names;
  const uint32_t highest = FindFilesLocked(names);
  g_log.number = highest + 1;
  const std::string folder = EventsFolder();
  MakeDirStructure(folder.c_str());
  char number[32];
  std::snprintf(number, sizeof number, "event_%010u", g_log.number);
  char name[128];
  std::snprintf(name, sizeof name, "%s_%s-%s.%s", number, date, time, "csv");
  std::vector<std::string> events;
  for (const std::string& n : names)
    if (IsEventFile(n)) events.push_back(n);
  for (size_t i = 0; i + (kFilesKept - 1) < events.size(); ++i) {
    const std::string old = folder + events[i];
    if (qvOSFileExists(old.c_str())) qvOSDeleteFile(old.c_str());
  }
  SetNameLocked((folder + name).c_str());
}

bool NeedsQuotes(const char* s) { return std::strpbrk(s, ",\"\r\n") != nullptr; }

void AppendField(std::string* line, const char* s) {
  if (!NeedsQuotes(s)) {
    *line += s;
    return;
  }
  *line += '"';
  for (; *s != '\0'; ++s) {
    if (*s == '"') *line += '"';
    *line += *s;
  }
  *line += '"';
}

}  // namespace

namespace qv_lifecycle {
void OnUnloadEventLog() { qvEventLog_Close(); }
}  // namespace qv_lifecycle

int32_t qvEventLog_Close(void) {
  Locked lock;
  CloseLocked();
  return 0;
}

int32_t qvEventLog_Event(uint32_t code, uint32_t sub_code, const char* event, const char* description,
                         const char* details, const char* timecode) {
  std::string line;
  {
    Locked lock;
    g_log.last_code = code;
    g_log.last_sub_code = sub_code;
    if (event == nullptr) event = "";
    if (description == nullptr) description = "";
    if (details == nullptr) details = "";
    if (timecode == nullptr) timecode = "";
    char date[32] = "";
    char time[32] = "";
    qvOSGetDateTimeString(date, time, QV_DATE_UNDERSCORE | QV_DATE_YEAR_FIRST);
    // Whenever no file is open, including after a host's name that could
    // not be opened: events never go nowhere while a new file can be had.
    try {
      if (g_log.handle == -1) StartFileLocked(date, time);
      char codes[32];
      std::snprintf(codes, sizeof codes, "0x%08X,0x%08X,", code, sub_code);
      line.reserve(std::strlen(event) + std::strlen(description) + std::strlen(details) + std::strlen(timecode) + 67);
      line += date;
      line += '-';
      line += time;
      line += ',';
      AppendField(&line, timecode);
      line += ',';
      AppendField(&line, event);
      line += ',';
      line += codes;
      AppendField(&line, description);
      line += ',';
      AppendField(&line, details);
      line += "\r\n";
    } catch (const std::bad_alloc&) {
      return 1;
    }
    if (line.size() <= 0xFFFFFFFFu && WriteAll(g_log.handle, line.data(), static_cast<uint32_t>(line.size())) &&
        ++g_log.lines >= kLinesPerFile)
      CloseLocked();
  }
  ErrOut("%s", line.c_str());
  return 0;
}

uint32_t qvEventLog_FindFiles(std::vector<std::string>& names) {
  Locked lock;
  try {
    return FindFilesLocked(names);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

uint32_t qvEventLog_GetLastEventCode(void) {
  Locked lock;
  return g_log.last_code;
}

uint32_t qvEventLog_GetLastEventSubCode(void) {
  Locked lock;
  return g_log.last_sub_code;
}

const char* qvEventLog_GetName(void) {
  Locked lock;
  return g_log.path;
}

int32_t qvEventLog_SetName(const char* path) {
  Locked lock;
  SetNameLocked(path);
  return 0;
}
