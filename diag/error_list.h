// The process-wide error list: its entry, its state, its settings and the
// seams that the configuration store and the log file plug into.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "qvutil/diag.h"
#include "qvutil/lists.h"

namespace errlog {

// Windows' SYSTEMTIME: local date and time of a message.
struct SystemTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

// One listed message. The text is stored in the same allocation, right
// after the record.
struct ErrLogEntry {
  DListNode node;
  uint32_t number;  // the message counter when the entry was stored
  uint32_t flags;   // always kEntryFlags
  uint32_t code;
  uint32_t ms;      // low 32 bits of QpcMs() when the entry was made
  uint32_t repeat;  // further identical messages folded into this one
  char* text;       // at most kMaxText characters, trailing line ends removed
  SystemTime local_time;
};

constexpr uint32_t kEntryFlags = 0x8000;
constexpr size_t kMaxText = 4096;
constexpr uint32_t kMaxEntries = 999;
// The longest rendering of ErrLogGet, terminator included.
constexpr size_t kRenderSize = 4283;
constexpr size_t kPathSize = 261;

// Settings under "HBX\\Advanced\\Debug", with their built-in defaults.
struct ErrLogSettings {
  std::atomic<uint32_t> show_informational{0};
  std::atomic<uint32_t> show_warnings{0};
  std::atomic<uint32_t> show_errors{1};
  std::atomic<uint32_t> use_error_box{0};
  std::atomic<uint32_t> qx_test_active{0};
  std::atomic<uint32_t> use_window{0};
  std::atomic<uint32_t> debug_level{0};
  std::atomic<uint32_t> enable_log{0};
  std::atomic<uint32_t> enable_list{1};
  std::atomic<uint32_t> max_log_files{10000};
};

// The one state of the error list and its log file. Every plain field is
// guarded by the list's lock (list.lock); the atomics may be read without it.
struct ErrLogState {
  DList list{};  // oldest entry at the head
  std::atomic<uint8_t> list_created{0};
  uint32_t counter = 0;  // the number the next stored entry receives
  std::atomic<uint32_t> start_ms{0};
  // Log-file fields, used by the log file step.
  uint32_t last_stamp = 0;
  int32_t clash_counter = 0;
  char name_template[kPathSize] = {};
  char base_name[kPathSize] = {};
  char log_path[kPathSize] = {};
  uint8_t armed = 0;
  std::FILE* log_file = nullptr;
  ErrLogEntry* cursor = nullptr;  // the entry ErrLogGet returned last
  ErrLogSettings settings;
};

ErrLogState& State();

// Reads the settings once per load; concurrent first callers wait for the
// one read. Never call it holding the list lock: the read takes that lock
// briefly, and the configuration store's lock must never be nested with
// it. A call made by the reading thread itself (a report raised by the
// configuration store while it is read) returns at once with the built-in
// values.
void EnsureSettingsRead();
// Creates the list once.
void EnsureListCreated();
// Removes and frees every entry; the message counter is left alone.
void ErrLogClear();
// Performance-counter milliseconds.
uint64_t ErrLogQpcMs();

// Held while the calling thread holds a lock that the settings read may need
// (a configuration object's): a first report made then goes ahead with the
// built-in settings instead of waiting for another thread's read of them.
class SettingsWaitBarrier {
 public:
  SettingsWaitBarrier();
  ~SettingsWaitBarrier();
  SettingsWaitBarrier(const SettingsWaitBarrier&) = delete;
  SettingsWaitBarrier& operator=(const SettingsWaitBarrier&) = delete;
};

// True while this thread is inside a report (or the settings read): a
// report raised then must go to the debugger output only.
bool InReport();

// Where the settings come from. Reads answer false when the value is
// missing.
struct ConfigStore {
  bool (*read_dword)(const char* key, const char* name, uint32_t* value);
  void (*write_dword)(const char* key, const char* name, uint32_t value);
  bool (*read_string)(const char* key, const char* name, char* buffer, uint32_t size);
  void (*write_string)(const char* key, const char* name, const char* value);
  void (*save)();
};
// The configuration store connects itself at load: its store, and the test
// of whether it can be had now.
void ConnectSettingsStore(const ConfigStore* store, bool (*available)());
// The store the settings read uses. Until the configuration store is
// connected it holds nothing, so every setting takes its built-in default.
const ConfigStore* SettingsStore();
// False while the store behind SettingsStore() cannot be had; the settings
// then count as unread.
bool SettingsStoreAvailable();
// Replaces the store (null: back to SettingsStore()). For tests and for the
// configuration store; must be called before the first report.
void SetSettingsStore(const ConfigStore* store);
// The store in use now: the installed one, else SettingsStore().
const ConfigStore* ActiveSettingsStore();

// The log file step of a report, run under the list lock while EnableLog is
// on. The log file (diag/log_file.cpp) provides the real one.
struct LogFileStep {
  // Closes a full file, names and opens a new one (copying the list into
  // it); `text` is the message being reported.
  void (*prepare)(const char* text);
  bool (*is_open)();
  // Writes the repeat line for a folded run of `count` messages.
  void (*write_repeat)(uint32_t count);
  // Writes the message; `number` is the number it is about to receive.
  void (*write_message)(uint32_t number, const char* text);
};
// Replaces the step (null: back to the log file's own). For tests.
void SetLogFileStep(const LogFileStep* step);
const LogFileStep* LogFileStepOfTheLogFile();

}  // namespace errlog
