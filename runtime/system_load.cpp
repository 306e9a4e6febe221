// Processor, GPU and memory load, and processes found by name.
//
// The figures come from the kernel's own texts: /proc/stat for the whole
// system, /proc/<pid>/stat for a process, /proc/meminfo and
// /proc/self/status for memory. Each load function keeps its previous
// sample in process-wide variables and takes no lock: a host calls each one
// from one thread at a time.
#include "runtime/system_load.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "qvutil/os.h"

namespace qv_load {
namespace {

// Names longer than a file name cannot name a process.
constexpr size_t kMaxProcessName = 255;

bool ReadSmallFile(const char* path, std::string* out, size_t limit = 1 << 20) {
  out->clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() >= limit) break;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool ContainsNoCase(const std::string& hay, const char* needle) {
  size_t n = std::strlen(needle);
  if (n > hay.size()) return false;
  for (size_t i = 0; i + n <= hay.size(); ++i) {
    size_t k = 0;
    while (k < n && LowerAscii(hay[i + k]) == LowerAscii(needle[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

// Process ids from /proc, ascending; false when /proc cannot be listed.
bool ListProcessIds(std::vector<long>* ids) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return false;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long id = std::strtol(e->d_name, &end, 10);
    if (id > 0 && end != e->d_name && *end == '\0') ids->push_back(id);
  }
  closedir(dir);
  std::sort(ids->begin(), ids->end());
  return true;
}

// The names a process goes by: its command name (at most 15 bytes, cut by
// the kernel) and the file name of its program where that can be read.
// Kernel threads and processes that ended in the meantime give none.
std::vector<std::string> ProcessNames(long id) {
  std::vector<std::string> names;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", id);
  std::string comm;
  if (ReadSmallFile(path, &comm, 64)) {
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (!comm.empty()) names.push_back(comm);
  }
  std::snprintf(path, sizeof path, "/proc/%ld/exe", id);
  char target[4096];
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n > 0) {
    std::string exe(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) exe.erase(0, slash + 1);
    if (!exe.empty() && (names.empty() || exe != names[0])) names.push_back(exe);
  }
  return names;
}

// User plus system time of a process in clock ticks.
bool ProcessTicks(long id, uint64_t* ticks) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", id);
  std::string text;
  if (!ReadSmallFile(path, &text, 8192)) return false;
  // The command name in parentheses may hold blanks and parentheses of its
  // own: the fields start after the last ')'.
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return false;
  const char* p = text.c_str() + close_paren + 1;
  // Field 3 is the state; utime and stime are fields 14 and 15.
  uint64_t utime = 0, stime = 0;
  for (int field = 3; field <= 15; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return false;
    char* end = nullptr;
    if (field == 14 || field == 15) {
      uint64_t v = std::strtoull(p, &end, 10);
      if (end == p) return false;
      (field == 14 ? utime : stime) = v;
      p = end;
    } else {
      while (*p != ' ' && *p != '\0') ++p;
    }
  }
  *ticks = utime + stime;
  return true;
}

int64_t Monotonic100ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

// Processors the load is shared over; never 0.
long ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

// A field of /proc/meminfo or /proc/self/status in kB.
bool KiloBytesField(const std::string& text, const char* key, uint64_t* kb) {
  size_t key_len = std::strlen(key);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    if (eol - pos > key_len && text.compare(pos, key_len, key) == 0 && text[pos + key_len] == ':') {
      const char* p = text.c_str() + pos + key_len + 1;
      char* end = nullptr;
      unsigned long long v = std::strtoull(p, &end, 10);
      if (end == p) return false;
      *kb = v;
      return true;
    }
    pos = eol + 1;
  }
  return false;
}

// The user address space a process has: the architecture's user range,
// less when an address-space limit is set.
uint64_t UserAddressSpace() {
#if defined(__aarch64__)
  uint64_t space = 1ull << 48;
#else
  uint64_t space = (1ull << 47) - 4096;
#endif
  rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < space) space = lim.rlim_cur;
  return space;
}

int32_t Percent(uint64_t total, uint64_t available) {
  if (total == 0) return 1;
  uint64_t used = available < total ? total - available : 0;
  return static_cast<int32_t>(static_cast<unsigned __int128>(used) * 100 / total);
}

// ---- process-wide samples ----
struct CpuUsageSamples {
  bool have_last = false;
  double last_cpu_ms = 0.0;
  int64_t last_tick = 0;
  double last_sample = 0.0;
  int32_t history[4] = {0, 0, 0, 0};
};
CpuUsageSamples g_cpu_usage;
ProcessCpuState g_process_cpu;
SystemCpuState g_system_cpu;

}  // namespace

int32_t SmoothCpuSample(int32_t history[4], int32_t sample) {
  int32_t result = ((history[0] + history[1] + history[2]) / 3 + sample) / 2;
  history[0] = history[1];
  history[1] = history[2];
  history[2] = history[3];
  history[3] = sample;
  return result;
}

bool ParseProcStat(const std::string& text, CpuTimes* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    if (text.compare(pos, 4, "cpu ") == 0) {
      // user nice system idle iowait irq softirq steal [guest guest_nice]:
      // guest time is already counted in user and nice.
      uint64_t v[8] = {};
      const char* p = text.c_str() + pos + 4;
      const char* end_of_line = text.c_str() + eol;
      int got = 0;
      for (; got < 8; ++got) {
        while (p < end_of_line && *p == ' ') ++p;
        if (p >= end_of_line) break;
        char* end = nullptr;
        v[got] = std::strtoull(p, &end, 10);
        if (end == p) break;
        p = end;
      }
      // Kernels before 2.6.11 give fewer fields; idle is the fourth.
      if (got < 4) return false;
      out->idle = v[3] + v[4];
      out->total = 0;
      for (uint64_t x : v) out->total += x;
      return true;
    }
    pos = eol + 1;
  }
  return false;
}

int32_t SystemCpuStep(SystemCpuState* state, const CpuTimes& now) {
  // Two readings within one clock tick show no time at all: the load of an
  // empty interval is unknown, so the last answer stands and the next call
  // measures from the older reading.
  if (now.total == state->last.total) return state->answer;
  // The kernel's iowait count may step back a little; signed differences
  // and a clamp keep such a step from wrapping into a huge load.
  double d_total = static_cast<double>(static_cast<int64_t>(now.total - state->last.total));
  double d_idle = static_cast<double>(static_cast<int64_t>(now.idle - state->last.idle));
  state->last = now;
  float load = (1.0f - static_cast<float>(d_idle / d_total)) * 100.0f;
  int32_t answer = static_cast<int32_t>(load);
  state->answer = std::clamp(answer, 0, 100);
  return state->answer;
}

int32_t ProcessCpuStep(ProcessCpuState* state, int64_t value, int64_t time) {
  bool first = state->first;
  int64_t last_value = state->last_value;
  int64_t last_time = state->last_time;
  state->first = false;
  state->last_value = value;
  state->last_time = time;
  if (first) return 0;
  // A process that was not there, or is gone, has no load over the
  // interval (its whole run time is not this interval's work).
  if (value == kUnknownValue || last_value == kUnknownValue) return 0;
  int64_t dt = time - last_time;
  if (dt == 0) dt = 1;
  double result = static_cast<double>(value - last_value) / static_cast<double>(dt) * 100.0;
  if (result < 0) return 0;
  return result > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(result);
}

int64_t ProcessCpuTimeByName(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxProcessName) return kUnknownValue;
  std::vector<long> ids;
  if (!ListProcessIds(&ids)) return kUnknownValue;
  const long ticks_per_second = std::max(1L, sysconf(_SC_CLK_TCK));
  for (long id : ids) {
    for (const std::string& n : ProcessNames(id)) {
      if (!EqualsNoCase(n, name)) continue;
      uint64_t ticks;
      if (!ProcessTicks(id, &ticks)) break;  // ended meanwhile: look further
      return static_cast<int64_t>(ticks * (10000000 / ticks_per_second));
    }
  }
  return kUnknownValue;
}

int64_t FindProcessIdContaining(const char* name) {
  std::vector<long> ids;
  if (!ListProcessIds(&ids)) return -2;
  for (long id : ids)
    for (const std::string& n : ProcessNames(id))
      if (ContainsNoCase(n, name)) return id;
  return -1;
}

}  // namespace qv_load

using qv_load::g_cpu_usage;
using qv_load::g_process_cpu;
using qv_load::g_system_cpu;

int32_t GetCpuUsage(void) {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  double cpu_ms = (static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6) /
                  static_cast<double>(qv_load::ProcessorCount());
  int64_t now = qvOSGetMs();
  double sample;
  if (g_cpu_usage.have_last && now == g_cpu_usage.last_tick) {
    sample = 0.0;
  } else if (!g_cpu_usage.have_last) {
    sample = g_cpu_usage.last_sample;
  } else {
    sample = (cpu_ms - g_cpu_usage.last_cpu_ms) / static_cast<double>(now - g_cpu_usage.last_tick) * 100.0;
  }
  g_cpu_usage.last_sample = sample;
  g_cpu_usage.last_cpu_ms = cpu_ms;
  g_cpu_usage.last_tick = now;
  g_cpu_usage.have_last = true;
  return qv_load::SmoothCpuSample(g_cpu_usage.history, static_cast<int32_t>(sample));
}

int32_t GetCpuUsageProc(const char* name) {
  if (name == nullptr) return GetCpuUsage();
  int64_t value = qv_load::ProcessCpuTimeByName(name);
  return qv_load::ProcessCpuStep(&g_process_cpu, value, qv_load::Monotonic100ns());
}

int32_t GetGpuUsage(void) {
  // No GPU load interface exists on this platform: the system's processor
  // load stands in, as it does on machines without the GPU library.
  return GetSystemCpuUsage();
}

int32_t GetSystemCpuUsage(void) {
  std::string text;
  qv_load::CpuTimes now;
  if (!qv_load::ReadSmallFile("/proc/stat", &text, 1 << 16) || !qv_load::ParseProcStat(text, &now)) return -100;
  return qv_load::SystemCpuStep(&g_system_cpu, now);
}

int32_t GetMemoryUsage(uint64_t* virtual_percent, uint64_t* physical_percent, uint64_t* total_physical) {
  std::string meminfo, status;
  uint64_t total_kb = 0, avail_kb = 0;
  if (qv_load::ReadSmallFile("/proc/meminfo", &meminfo) && qv_load::KiloBytesField(meminfo, "MemTotal", &total_kb)) {
    if (!qv_load::KiloBytesField(meminfo, "MemAvailable", &avail_kb)) {
      // Kernels before 3.14: free memory plus the page cache.
      uint64_t free_kb = 0, buffers_kb = 0, cached_kb = 0;
      qv_load::KiloBytesField(meminfo, "MemFree", &free_kb);
      qv_load::KiloBytesField(meminfo, "Buffers", &buffers_kb);
      qv_load::KiloBytesField(meminfo, "Cached", &cached_kb);
      avail_kb = free_kb + buffers_kb + cached_kb;
    }
  } else {
    total_kb = 0;
  }
  // Reserved address space counts as used, as it does on Windows.
  uint64_t space = qv_load::UserAddressSpace();
  uint64_t vm_kb = 0;
  uint64_t space_free = space;
  if (qv_load::ReadSmallFile("/proc/self/status", &status) && qv_load::KiloBytesField(status, "VmSize", &vm_kb))
    space_free = vm_kb * 1024 < space ? space - vm_kb * 1024 : 0;
  else
    space = 0;
  int32_t physical = qv_load::Percent(total_kb * 1024, avail_kb * 1024);
  int32_t virt = qv_load::Percent(space, space_free);
  if (virtual_percent != nullptr) *virtual_percent = static_cast<uint64_t>(virt);
  if (physical_percent != nullptr) *physical_percent = static_cast<uint64_t>(physical);
  if (total_physical != nullptr) *total_physical = total_kb * 1024;
  return virt;
}

int64_t qvOSFindHandle(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  int64_t id = qv_load::FindProcessIdContaining(name);
  if (id == -2) {
    std::printf("ERROR 0x%X\n", plat::ErrnoToWindows(errno));
    std::fflush(stdout);
    return -1;
  }
  return id;
}
