// The error list: a bounded, numbered list of the latest messages.
#include "diag/error_list.h"

#include <cxxabi.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diag/errout.h"
#include "platform/clock.h"
#include "platform/critical_section.h"
#include "platform/last_error.h"
#include "runtime/lifecycle.h"

namespace errlog {

namespace {

constinit ErrLogState g_state;

// Settings-read state.
enum : int { kUnread = 0, kReading = 1, kRead = 2 };
std::atomic<int> g_settings_state{kUnread};
pthread_mutex_t g_settings_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_settings_cond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t g_create_mutex = PTHREAD_MUTEX_INITIALIZER;

// Depth of reporting on this thread (see InReport).
// Depth of SettingsWaitBarrier scopes on this thread.
thread_local int t_no_settings_wait = 0;
thread_local int t_report_depth = 0;
thread_local bool t_reading_settings = false;

class ReportScope {
 public:
  ReportScope() { ++t_report_depth; }
  ~ReportScope() { --t_report_depth; }
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;
};

std::atomic<const ConfigStore*> g_store{nullptr};
// The configuration store's own, connected at load.
constinit std::atomic<const ConfigStore*> g_connected_store{nullptr};
constinit std::atomic<bool (*)()> g_connected_available{nullptr};
std::atomic<const LogFileStep*> g_file_step{nullptr};

constexpr char kDebugKey[] = "HBX\\Advanced\\Debug";

bool NoDword(const char*, const char*, uint32_t*) { return false; }
void DropDword(const char*, const char*, uint32_t) {}
bool NoString(const char*, const char*, char*, uint32_t) { return false; }
void DropString(const char*, const char*, const char*) {}
void NoSave() {}

constexpr ConfigStore kBuiltInStore = {NoDword, DropDword, NoString, DropString, NoSave};

void CopyBounded(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// A log name template must be an absolute path: "/..." here, or the
// Windows drive form "X:\...".
bool IsAbsoluteTemplate(const char* path) {
  if (std::strlen(path) < 3) return false;
  return path[0] == '/' || (path[1] == ':' && path[2] == '\\');
}

void ReadSettingsFromStore() {
  const ConfigStore* store = ActiveSettingsStore();
  ErrLogSettings& s = g_state.settings;
  struct Row {
    const char* name;
    std::atomic<uint32_t>* value;
  };
  const Row rows[] = {
      {"ShowInformational", &s.show_informational},
      {"ShowWarnings", &s.show_warnings},
      {"ShowErrors", &s.show_errors},
      {"UseErrorBox", &s.use_error_box},
      {"QXTestActive", &s.qx_test_active},
      {"UseWindow", &s.use_window},
      {"DebugLevel", &s.debug_level},
      {"EnableLog", &s.enable_log},
      {"EnableList", &s.enable_list},
  };
  for (const Row& row : rows) {
    uint32_t value = 0;
    if (store->read_dword(kDebugKey, row.name, &value)) {
      row.value->store(value, std::memory_order_relaxed);
    } else {
      // The configuration gains the value, as 0 or 1.
      uint32_t current = row.value->load(std::memory_order_relaxed) != 0 ? 1 : 0;
      row.value->store(current, std::memory_order_relaxed);
      store->write_dword(kDebugKey, row.name, current);
    }
  }

  char name[260] = {};
  bool have_template = false;
  if (!store->read_string(kDebugKey, "DefaultLogName", name, sizeof name)) {
    store->write_string(kDebugKey, "DefaultLogName", ".");
  } else {
    name[sizeof name - 1] = '\0';
    if (!IsAbsoluteTemplate(name)) {
      name[0] = '\0';
      store->write_string(kDebugKey, "DefaultLogName", "");
    }
    have_template = true;
  }

  EnsureListCreated();
  bool template_empty;
  {
    plat::CriticalSectionGuard lock(&g_state.list.lock);
    if (have_template) CopyBounded(g_state.name_template, kPathSize, name);
    template_empty = g_state.name_template[0] == '\0';
  }
  if (!template_empty) return;

  char path[260] = {};
  if (store->read_string("HBX\\NetServer\\HttpDirs", "Path", path, sizeof path)) {
    path[sizeof path - 1] = '\0';
    static constexpr char kLogName[] = "\\debugout.log";
    size_t len = std::strlen(path);
    if (len + sizeof kLogName <= sizeof path) std::memcpy(path + len, kLogName, sizeof kLogName);
    store->write_string(kDebugKey, "DefaultLogName", path);
    store->save();
  } else {
    path[0] = '\0';
  }
  plat::CriticalSectionGuard lock(&g_state.list.lock);
  CopyBounded(g_state.name_template, kPathSize, path);
}

// The local time that goes with a performance-counter reading. Reading
// the wall clock costs as much as the counter itself, so each thread reads
// it once a second and carries it forward by the counter in between; the
// calendar conversion (which takes the time-zone lock) also runs once a
// second per thread.
SystemTime LocalTimeAt(int64_t counter) {
  thread_local bool t_have_base = false;
  thread_local int64_t t_base_counter = 0;
  thread_local struct timespec t_base_real;
  thread_local time_t t_second = -1;
  thread_local struct tm t_tm;
  if (!t_have_base || counter - t_base_counter >= plat::kPerformanceFrequency || counter < t_base_counter) {
    clock_gettime(CLOCK_REALTIME, &t_base_real);
    t_base_counter = counter;
    t_have_base = true;
  }
  const int64_t ns = t_base_real.tv_nsec + (counter - t_base_counter) * (1000000000 / plat::kPerformanceFrequency);
  const time_t second = t_base_real.tv_sec + static_cast<time_t>(ns / 1000000000);
  if (second != t_second) {
    localtime_r(&second, &t_tm);
    t_second = second;
  }
  SystemTime st;
  st.year = static_cast<uint16_t>(t_tm.tm_year + 1900);
  st.month = static_cast<uint16_t>(t_tm.tm_mon + 1);
  st.day_of_week = static_cast<uint16_t>(t_tm.tm_wday);
  st.day = static_cast<uint16_t>(t_tm.tm_mday);
  st.hour = static_cast<uint16_t>(t_tm.tm_hour);
  st.minute = static_cast<uint16_t>(t_tm.tm_min);
  st.second = static_cast<uint16_t>(t_tm.tm_sec);
  st.milliseconds = static_cast<uint16_t>((ns % 1000000000) / 1000000);
  return st;
}

uint64_t CounterToMs(int64_t counter) {
  return static_cast<uint64_t>(counter) / static_cast<uint64_t>(plat::kPerformanceFrequency / 1000);
}

// The entry and its text in one block: the text is cut at kMaxText and up
// to two trailing line ends are removed.
ErrLogEntry* MakeEntry(uint32_t code, const char* text, size_t len) {
  auto* e = static_cast<ErrLogEntry*>(std::malloc(sizeof(ErrLogEntry) + len + 2));
  if (e == nullptr) return nullptr;
  d_ListInitNode(&e->node);
  e->number = 0;
  e->flags = kEntryFlags;
  e->code = code;
  int64_t counter = 0;
  plat::QueryPerformanceCounter(&counter);
  e->ms = static_cast<uint32_t>(CounterToMs(counter));
  e->repeat = 0;
  e->text = reinterpret_cast<char*>(e + 1);
  std::memcpy(e->text, text, len);
  for (int i = 0; i < 2 && len > 1 && (e->text[len - 1] == '\n' || e->text[len - 1] == '\r'); ++i) len--;
  e->text[len] = '\0';
  e->local_time = LocalTimeAt(counter);
  return e;
}

ErrLogEntry* AsEntry(DListNode* node) { return reinterpret_cast<ErrLogEntry*>(node); }

constexpr uint32_t kFolded = 0xFFFFFFFEu;
constexpr uint32_t kNoMemory = 0xFFFFFFFFu;

// Steps of a put under the list lock. Takes `e` (stores it, or hands it
// back in *discard) unless it throws, in which case `e` is not linked and
// still the caller's. Blocks to free are handed back in *discard so that
// they are freed after the lock is released.
uint32_t PutLocked(ErrLogEntry* e, uint32_t code, const char* text, bool* taken, ErrLogEntry* discard[2]) {
  plat::CriticalSectionGuard lock(&g_state.list.lock);
  if (!lock.entered()) return kNoMemory;
  const LogFileStep* file = g_file_step.load(std::memory_order_acquire);
  if (file == nullptr) file = LogFileStepOfTheLogFile();
  const bool log_on = g_state.settings.enable_log.load(std::memory_order_relaxed) != 0 && file != nullptr;
  if (log_on) file->prepare(text);
  const bool file_open = log_on && file->is_open();

  uint32_t result = 0;
  ErrLogEntry* newest = AsEntry(g_state.list.tail);
  if (file_open && newest != nullptr) {
    // The stored text lost its line ends, so a text ending in one never folds.
    if (newest->code == code && std::strcmp(newest->text, text) == 0) {
      newest->repeat++;
      newest->local_time = e->local_time;
      *taken = true;
      discard[0] = e;
      return kFolded;
    }
    if (newest->repeat > 0) {
      result = newest->repeat + 1;
      file->write_repeat(result);
    }
  }
  if (file_open) file->write_message(g_state.counter, text);

  if (g_state.list.count >= kMaxEntries) {
    ErrLogEntry* oldest = AsEntry(d_ListRemoveHead(&g_state.list));
    if (oldest != nullptr) {
      if (g_state.cursor == oldest) g_state.cursor = nullptr;
      discard[1] = oldest;
    }
  }
  e->number = g_state.counter;
  *taken = true;
  if (d_ListAddTail(&g_state.list, &e->node) == 0) {
    discard[0] = e;
    return result;
  }
  // Only stored entries take a number, so the numbers have no gaps.
  if (g_state.counter == 0) g_state.start_ms.store(e->ms, std::memory_order_relaxed);
  g_state.counter++;
  return result;
}

// Appends `text` to out[*pos], escaped for HTML and XML, stopping before
// an escape or a UTF-8 sequence that would not fit below `limit`.
void AppendEscaped(char* out, size_t* pos, size_t limit, const char* text) {
  size_t p = *pos;
  for (const char* s = text; *s != '\0'; ++s) {
    const char* rep = nullptr;
    switch (*s) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      default:
        break;
    }
    if (rep != nullptr) {
      size_t n = std::strlen(rep);
      if (p + n > limit) break;
      std::memcpy(out + p, rep, n);
      p += n;
      continue;
    }
    size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 0xC0) {
      while ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80 && n < 4) n++;
    }
    if (p + n > limit) break;
    std::memcpy(out + p, s, n);
    p += n;
    s += n - 1;
  }
  *pos = p;
}

void Render(const ErrLogEntry* e, uint32_t mode, char* out) {
  const int number = static_cast<int>(e->number);
  const int ms = static_cast<int>(e->ms);
  const uint32_t code = e->code;
  const char* color = nullptr;
  switch (code >> 30) {
    case 1:
      color = "Lime";
      break;
    case 2:
      color = "Fuchsia";
      break;
    case 3:
      color = "Red";
      break;
    default:
      break;
  }
  int n = 0;
  const char* suffix = "";
  switch (mode) {
    case 0:
    case 50:
      std::snprintf(out, kRenderSize, "%d@%dms: 0x%08X  %s\n", number, ms, code, e->text);
      return;
    case 100:
      if (color != nullptr) {
        n = std::snprintf(out, kRenderSize, "%d@<i>%dms</i>: <FONT color=%s>0x%08X  ", number, ms, color, code);
        suffix = "</FONT><BR>\n";
      } else {
        n = std::snprintf(out, kRenderSize, "%d@<i>%dms</i>: 0x%08X  ", number, ms, code);
        suffix = "<BR>\n";
      }
      break;
    case 200:
      if (color != nullptr) {
        n = std::snprintf(out, kRenderSize,
                          "<tr class=qverrmsg><td class=qverrmsgnum>%d</td><td class=qverrmsgms>%d</td><td "
                          "class=qverrcode>0x%08X</td><td class=qverrmsg><font color=%s>",
                          number, ms, code, color);
        suffix = "</font></td></tr>\n";
      } else {
        n = std::snprintf(out, kRenderSize,
                          "<tr class=qverrmsg><td class=qverrmsgnum>%d</td><td class=qverrmsgms>%d</td><td "
                          "class=qverrcode>0x%08X</td><td class=qverrmsg>",
                          number, ms, code);
        suffix = "</td></tr>\n";
      }
      break;
    case 300:
      n = std::snprintf(out, kRenderSize,
                        "<messageNumber>%d</messageNumber><timeMs>%d</timeMs><errorCode>0x%08X</errorCode><message>",
                        number, ms, code);
      suffix = "</message>\n";
      break;
    default:
      std::snprintf(out, kRenderSize, "%s", e->text);
      return;
  }
  // Markup forms: the text is escaped, and cut if its escapes would not
  // leave room for the closing tags within kRenderSize.
  const size_t suffix_len = std::strlen(suffix);
  const size_t limit = kRenderSize - 1 - suffix_len;
  size_t pos = n > 0 ? std::min(static_cast<size_t>(n), limit) : 0;
  AppendEscaped(out, &pos, limit, e->text);
  std::memcpy(out + pos, suffix, suffix_len + 1);
}

void PackTime(const SystemTime& t, uint32_t* ym, uint32_t* wd, uint32_t* hm, uint32_t* sm) {
  if (ym != nullptr) *ym = (uint32_t{t.year} << 16) | t.month;
  if (wd != nullptr) *wd = (uint32_t{t.day_of_week} << 16) | t.day;
  if (hm != nullptr) *hm = (uint32_t{t.hour} << 16) | t.minute;
  if (sm != nullptr) *sm = (uint32_t{t.second} << 16) | t.milliseconds;
}

bool ListOn() { return g_state.settings.enable_list.load(std::memory_order_relaxed) != 0; }

}  // namespace

ErrLogState& State() { return g_state; }

bool InReport() { return t_report_depth > 0; }

void ConnectSettingsStore(const ConfigStore* store, bool (*available)()) {
  g_connected_available.store(available, std::memory_order_release);
  g_connected_store.store(store, std::memory_order_release);
}

const ConfigStore* SettingsStore() {
  const ConfigStore* store = g_connected_store.load(std::memory_order_acquire);
  return store != nullptr ? store : &kBuiltInStore;
}

bool SettingsStoreAvailable() {
  bool (*available)() = g_connected_available.load(std::memory_order_acquire);
  return available == nullptr || available();
}

void SetSettingsStore(const ConfigStore* store) { g_store.store(store, std::memory_order_release); }

const ConfigStore* ActiveSettingsStore() {
  const ConfigStore* store = g_store.load(std::memory_order_acquire);
  return store != nullptr ? store : SettingsStore();
}

void SetLogFileStep(const LogFileStep* step) { g_file_step.store(step, std::memory_order_release); }

uint64_t ErrLogQpcMs() {
  int64_t counter = 0;
  plat::QueryPerformanceCounter(&counter);
  return CounterToMs(counter);
}

void EnsureListCreated() {
  if (g_state.list_created.load(std::memory_order_acquire) != 0) return;
  pthread_mutex_lock(&g_create_mutex);
  if (g_state.list_created.load(std::memory_order_relaxed) == 0) {
    d_ListInit(&g_state.list);
    g_state.list_created.store(1, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_create_mutex);
}

SettingsWaitBarrier::SettingsWaitBarrier() { t_no_settings_wait++; }
SettingsWaitBarrier::~SettingsWaitBarrier() { t_no_settings_wait--; }

void EnsureSettingsRead() {
  if (g_settings_state.load(std::memory_order_acquire) == kRead) return;
  if (t_reading_settings) return;
  pthread_mutex_lock(&g_settings_mutex);
  while (g_settings_state.load(std::memory_order_relaxed) == kReading) {
    if (t_no_settings_wait > 0) {
      pthread_mutex_unlock(&g_settings_mutex);
      return;
    }
    pthread_cond_wait(&g_settings_cond, &g_settings_mutex);
  }
  if (g_settings_state.load(std::memory_order_relaxed) == kRead) {
    pthread_mutex_unlock(&g_settings_mutex);
    return;
  }
  g_settings_state.store(kReading, std::memory_order_relaxed);
  pthread_mutex_unlock(&g_settings_mutex);

  t_reading_settings = true;
  {
    // The read may open the process-wide configuration, whose file calls
    // set the last error: the caller's own failure code must survive its
    // report.
    plat::KeepLastError keep;
    ReportScope scope;  // the store's own reports go to the debugger output
    try {
      ReadSettingsFromStore();
    } catch (abi::__forced_unwind&) {
      t_reading_settings = false;
      pthread_mutex_lock(&g_settings_mutex);
      g_settings_state.store(kUnread, std::memory_order_relaxed);
      pthread_cond_broadcast(&g_settings_cond);
      pthread_mutex_unlock(&g_settings_mutex);
      throw;
    } catch (...) {
      // Whatever was read stands; the rest keeps the built-in values.
    }
  }
  t_reading_settings = false;

  // A read made while the process-wide configuration could not be had (it
  // is being opened on this very thread, say) saw only defaults: read again
  // on a later report.
  const bool complete = g_store.load(std::memory_order_acquire) != nullptr || SettingsStoreAvailable();
  pthread_mutex_lock(&g_settings_mutex);
  g_settings_state.store(complete ? kRead : kUnread, std::memory_order_release);
  pthread_cond_broadcast(&g_settings_cond);
  pthread_mutex_unlock(&g_settings_mutex);
}

void ErrLogClear() {
  if (!ListOn() || g_state.list_created.load(std::memory_order_acquire) == 0) return;
  bool failed = false;
  {
    plat::CriticalSectionGuard lock(&g_state.list.lock);
    if (!lock.entered()) return;
    g_state.cursor = nullptr;
    while (g_state.list.count > 0) {
      DListNode* node = d_ListRemoveTail(&g_state.list);
      if (node == nullptr) {
        failed = true;
        break;
      }
      std::free(AsEntry(node));
    }
  }
  if (failed) ErrFmtOut(0x80000000u, nullptr, 0, "WARNING(gen): %s\n", "Exception: ErrLogClear()");
}

}  // namespace errlog

namespace qv_lifecycle {
void OnLoadMarkErrorSettingsUnread() { errlog::g_settings_state.store(errlog::kUnread, std::memory_order_relaxed); }
}  // namespace qv_lifecycle

using namespace errlog;

uint32_t ErrLogGet(int32_t number, uint32_t mode, uint32_t* out_number, uint32_t* out_year_month,
                   uint32_t* out_weekday_day, uint32_t* out_hour_minute, uint32_t* out_second_ms, uint32_t* out_code,
                   char* text) {
  if (!ListOn()) return 0;
  EnsureListCreated();
  plat::CriticalSectionGuard lock(&g_state.list.lock);
  if (!lock.entered()) return 0xFFFFFFFFu;
  ErrLogEntry* head = AsEntry(g_state.list.head);
  if (number == -1) return head == nullptr ? g_state.list.count : g_state.list.count + head->number;

  uint32_t wanted = static_cast<uint32_t>(number);
  if (wanted == 0 && g_state.counter > 1000) wanted = g_state.counter - 1000;

  ErrLogEntry* e = g_state.cursor;
  if (e != nullptr && e->number >= wanted) {
    // Backward from the cursor; the oldest entry stands for any number
    // below it.
    while (e->number > wanted) {
      ErrLogEntry* prev = AsEntry(e->node.prev);
      if (prev == nullptr) {
        wanted = e->number;
        break;
      }
      e = prev;
    }
    if (e->number < wanted) e = AsEntry(e->node.next);
  } else {
    if (e == nullptr) {
      e = head;
      if (e != nullptr && wanted == 0) wanted = e->number;
    }
    // The list holds at most 999 entries, so even the longest walk is
    // short; it never pauses while holding the lock.
    while (e != nullptr && e->number < wanted) e = AsEntry(e->node.next);
  }
  if (e == nullptr || (e->number != wanted && e->number != wanted + 1)) {
    g_state.cursor = nullptr;
    return 0xFFFFFFFFu;
  }
  if (out_number != nullptr) *out_number = e->number;
  if (out_code != nullptr) *out_code = e->code;
  PackTime(e->local_time, out_year_month, out_weekday_day, out_hour_minute, out_second_ms);
  if (text != nullptr && ListOn()) Render(e, mode, text);
  g_state.cursor = e;
  return e->number + 1;
}

int64_t ErrLogGetCurrentMs(void) { return ListOn() ? static_cast<int64_t>(ErrLogQpcMs()) : 0; }

uint32_t ErrLogGetLastChange(void) {
  if (!ListOn()) return 0;
  EnsureListCreated();
  plat::CriticalSectionGuard lock(&g_state.list.lock);
  if (!lock.entered() || g_state.list.tail == nullptr) return 0;
  return AsEntry(g_state.list.tail)->ms;
}

uint32_t ErrLogGetStartMs(void) { return ListOn() ? g_state.start_ms.load(std::memory_order_relaxed) : 0; }

uint32_t ErrLogPut(uint32_t code, const char* text) {
  // A report raised while this thread reports (by the settings read, the
  // list or the log file) is not stored; its caller writes it to the
  // debugger output.
  if (InReport()) return 0;
  ReportScope scope;
  EnsureSettingsRead();
  EnsureListCreated();
  if (!ListOn() || text == nullptr) return 0;
  const size_t len = strnlen(text, kMaxText);
  // An empty text is not stored and takes no number.
  if (len == 0) return 0;
  ErrLogEntry* e = MakeEntry(code, text, len);
  if (e == nullptr) return kNoMemory;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool taken = false;
    ErrLogEntry* discard[2] = {nullptr, nullptr};
    try {
      uint32_t result = PutLocked(e, code, text, &taken, discard);
      std::free(discard[0]);
      std::free(discard[1]);
      if (!taken) std::free(e);  // the lock was refused: nothing kept it
      return result;
    } catch (abi::__forced_unwind&) {
      std::free(discard[0]);
      std::free(discard[1]);
      if (!taken) std::free(e);
      throw;
    } catch (...) {
      std::free(discard[0]);
      std::free(discard[1]);
      if (taken) return 0;
    }
  }
  std::free(e);
  return 0;
}
