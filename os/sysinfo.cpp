// System information: the machine, its processors and memory, the program,
// network addresses, language codes and the location.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "diag/errout.h"
#include "os/sysinfo_internal.h"
#include "platform/last_error.h"
#include "platform/location.h"
#include "qvutil/os.h"

namespace qv_sysinfo {

namespace {

// Reads at most 4095 bytes and drops newlines and blanks from the end, since ParseCpuList would
// reject a newline after the last number. An empty file still gives true, with empty text.
bool ReadSmallFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return false;
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  out->assign(buf, n);
  while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
  return true;
}

// The processors of a list such as "0-3,8,10-11"; false when it is malformed.
bool ParseCpuList(const std::string& text, std::set<int>* cpus) {
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end;
    const long first = std::strtol(p, &end, 10);
    // When end equals p, no digits were read. The limit of 65535 bounds the loop below and lets
    // each number fit an int.
    if (end == p || first < 0 || first > 65535) return false;
    long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      if (end == p + 1 || last < first || last > 65535) return false;
      p = end;
    }
    // "0-3,8" adds 0, 1, 2 and 3, then 8; a number given twice is kept once because this is a set.
    for (long c = first; c <= last; c++) cpus->insert(static_cast<int>(c));
    if (*p == ',')
      p++;
    else if (*p != '\0')
      return false;
  }
  // Empty text also ends here with nothing added, so a caller that needs at least one processor
  // must check the set. After a false result the set may still hold the numbers read before the
  // malformed part.
  return true;
}

// A value in kHz from a cpufreq file, as MHz (rounded); 0 when absent.
uint32_t KhzFile(const std::string& path) {
  std::string text;
  if (!ReadSmallFile(path, &text)) return 0;
  char* end;
  const unsigned long long khz = std::strtoull(text.c_str(), &end, 10);
  // 100000000 kHz is 100 GHz; anything above it counts as absent, which also keeps the result well
  // inside 32 bits.
  if (end == text.c_str() || khz == 0 || khz > 100000000ull) return 0;
  // Adding 500 before the division rounds to the nearest MHz: 3499999 becomes 3500499 / 1000 =
  // 3500.
  return static_cast<uint32_t>((khz + 500) / 1000);
}

}  // namespace

ProcessorCounts ReadProcessorCounts(const char* cpu_root) {
  ProcessorCounts counts{0, 0, 0, false};
  const std::string root = cpu_root;
  std::string text;
  std::set<int> online;
  // An empty list parses without error, hence the separate check. If no list can be used, the
  // count comes from sysconf, and if that fails too, ok stays false.
  if (!ReadSmallFile(root + "/online", &text) || !ParseCpuList(text, &online) || online.empty()) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) return counts;
    // Nothing tells which processors share a core: one core each.
    counts.cores = static_cast<int>(n);
    counts.ok = true;
    return counts;
  }
  // Each processor of a core leads to the same sibling set, so a set of sets keeps one entry per
  // core however many of its threads are visited.
  std::set<std::set<int>> cores;
  for (int cpu : online) {
    std::set<int> siblings;
    // (snprintf, not std::to_string: its digit table would leak as an export)
    char name[64];
    std::snprintf(name, sizeof name, "/cpu%d/topology/thread_siblings_list", cpu);
    // A list that is unreadable, malformed or lacks the processor itself makes it a core of its
    // own. This also discards numbers left by a partial parse and ensures the set below is never
    // empty.
    if (!ReadSmallFile(root + name, &text) || !ParseCpuList(text, &siblings) || siblings.count(cpu) == 0) {
      siblings = {cpu};
    }
    // Siblings that are offline must not count as threads, so only those in the online list are
    // kept.
    std::set<int> active;
    for (int s : siblings)
      if (online.count(s) != 0) active.insert(s);
    cores.insert(active);
  }
  // With 0-2 online and sibling lists "0,2" and "1,3", the sets are {0,2} and {1}: 2 cores, of
  // which 1 is an SMT core with 2 threads. The logical answer is then 2 + (2 - 1) = 3.
  for (const auto& core : cores) {
    counts.cores++;
    if (core.size() > 1) {
      counts.smt_cores++;
      counts.smt_threads += static_cast<int>(core.size());
    }
  }
  counts.ok = counts.cores > 0;
  return counts;
}

int32_t ProcessorCountAnswer(const ProcessorCounts& counts, bool logical) {
  if (!counts.ok) return -1;
  // Cores that run one thread each count one logical processor apiece when
  // the machine also has cores with several (a machine of both kinds would
  // otherwise lose its single-thread cores from the count).
  if (logical && counts.smt_threads != 0) return counts.smt_threads + (counts.cores - counts.smt_cores);
  // The limit of 24 applies to the core count, which is also the logical answer when no core runs
  // several threads: 32 such cores give 24.
  return counts.cores < 24 ? counts.cores : 24;
}

uint32_t ReadCpuSpeedMhz(const char* cpu_root, const char* cpuinfo_path) {
  const std::string freq = std::string(cpu_root) + "/cpu0/cpufreq/";
  // KhzFile answers 0 for a missing or unusable file, which is what moves the search on to the
  // next source.
  if (uint32_t mhz = KhzFile(freq + "base_frequency")) return mhz;
  if (uint32_t mhz = KhzFile(freq + "cpuinfo_max_freq")) return mhz;
  FILE* f = std::fopen(cpuinfo_path, "re");
  if (f == nullptr) return 0;
  char line[512];
  uint32_t mhz = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "cpu MHz", 7) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (colon != nullptr) {
      const double v = std::strtod(colon + 1, nullptr);
      // The range is tested before rounding so that the conversion to 32 bits cannot overflow; a
      // value outside it leaves the answer at 0.
      if (v > 0 && v < 100000) mhz = static_cast<uint32_t>(std::lround(v));
    }
    // Only the first "cpu MHz" line is tried, even when its value is unusable.
    break;
  }
  std::fclose(f);
  return mhz;
}

}  // namespace qv_sysinfo

namespace {

constexpr const char* kCpuRoot = "/sys/devices/system/cpu";

// Set by the first qvOSGetNumCpu call, so that the processor line is logged once per process.
std::atomic<bool> g_cpu_reported{false};

// One row serves both directions: id to code through two and three, and code to id through all
// four codes, compared without regard to case.
struct Language {
  uint32_t id;
  const char* two;
  const char* three;
  const char* also1;  // further codes read as this id
  const char* also2;
  bool read_back;  // whether its codes read back as this id
};

constexpr uint32_t kNoLanguage = 20044;

const Language kLanguages[] = {
    {0, "EN", "ENG", nullptr, nullptr, false},  // neutral: read back as English
    {1, "AR", "ARA", nullptr, nullptr, true},
    {2, "BG", "BUL", nullptr, nullptr, true},
    {3, "CA", "CAT", nullptr, nullptr, true},
    {4, "ZH", "ZHO", nullptr, nullptr, true},
    {5, "CS", "CES", nullptr, nullptr, true},
    {6, "DA", "DAN", nullptr, nullptr, true},
    {7, "DE", "DEU", nullptr, nullptr, true},
    {8, "EL", "ELL", nullptr, nullptr, true},
    {9, "EN", "ENG", nullptr, nullptr, true},
    {10, "ES", "SPA", "ESP", nullptr, true},
    {11, "FI", "FIN", nullptr, nullptr, true},
    {12, "FR", "FRA", nullptr, nullptr, true},
    {13, "HE", "HEB", nullptr, nullptr, true},
    {14, "HU", "HUN", nullptr, nullptr, true},
    {15, "IS", "ISL", nullptr, nullptr, true},
    {16, "IT", "ITA", nullptr, nullptr, true},
    {17, "JA", "JPN", nullptr, nullptr, true},
    {18, "KO", "KOR", nullptr, nullptr, true},
    {19, "NL", "NLD", nullptr, nullptr, true},
    {20, "NB", "NOB", "NN", "NNO", true},
    {21, "PL", "POL", nullptr, nullptr, true},
    {22, "PT", "POR", "PRT", nullptr, true},
    {23, "PT", "POR", nullptr, nullptr, false},  // Romansh: read back as Portuguese
    {24, "RO", "RON", nullptr, nullptr, true},
    {25, "RU", "RUS", nullptr, nullptr, true},
    {26, "SR", "SRP", nullptr, nullptr, true},
    {27, "SK", "SLK", nullptr, nullptr, true},
    {28, "SQ", "SQI", nullptr, nullptr, true},
    {29, "SV", "SWE", nullptr, nullptr, true},
    {30, "TH", "THA", nullptr, nullptr, true},
    {31, "TK", "TUK", nullptr, nullptr, true},
    {32, "UR", "URD", nullptr, nullptr, true},
    {33, "ID", "IND", nullptr, nullptr, true},
    {kNoLanguage, "NOL", "NOL", nullptr, nullptr, true},
};

// The null test is needed because most rows have no further codes, and strcasecmp must not be
// given a null pointer.
bool CodeIs(const char* table_code, const char* code) {
  return table_code != nullptr && strcasecmp(table_code, code) == 0;
}

}  // namespace

// The buffer must hold 256 bytes, as no size is passed in. On failure it gets an empty string.
int32_t qvOSGetComputerName(char* buffer) {
  if (buffer == nullptr) return -1;
  if (gethostname(buffer, 256) != 0) {
    plat::SetLastErrorFromErrno(errno);
    buffer[0] = '\0';
    return -1;
  }
  // gethostname may leave a name that was cut short without a terminator.
  buffer[255] = '\0';
  return 0;
}

uint32_t qvOSGetCpuSpeed(void) { return qv_sysinfo::ReadCpuSpeedMhz(kCpuRoot, "/proc/cpuinfo"); }

// The result tells the two outcomes apart: for "/tmp" a size of 5 or more copies the path and
// returns 4, while a size of 4 returns 5, the size to ask for. 0 means the directory could not be
// read.
uint32_t qvOSGetCurrentDirectory(uint32_t size, char* buffer) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    plat::SetLastErrorFromErrno(errno);
    return 0;
  }
  const size_t len = std::strlen(cwd);
  // Too small: the size needed, terminator included; nothing is written.
  if (buffer == nullptr || size < len + 1) return static_cast<uint32_t>(len + 1);
  std::memcpy(buffer, cwd, len + 1);
  return static_cast<uint32_t>(len);
}

int32_t qvOSGetDllVersion(const char* /*path*/, uint32_t* /*major*/, uint32_t* /*minor*/, uint32_t* /*build*/,
                          uint32_t* /*revision*/) {
  // Programs and libraries here carry no version resources.
  return -1;
}

uint32_t qvOSGetMemSize(void) {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  // The product is formed in 64 bits because it passes 32 bits from 4 GiB on; the shift turns
  // bytes into MiB, so 16 GiB gives 16384.
  return static_cast<uint32_t>((static_cast<uint64_t>(si.totalram) * si.mem_unit) >> 20);
}

int32_t qvOSGetNumCpu(int32_t logical) {
  // exchange sets the flag and returns its old value in one step, so when several threads call at
  // once just one of them logs.
  if (!g_cpu_reported.exchange(true)) {
    const qv_sysinfo::ProcessorCounts c = qv_sysinfo::ReadProcessorCounts(kCpuRoot);
    ErrOut("CPU:  Actual Cores=%d, Virtual Cores=%d Physical Memory : %3.2f Gb",
           qv_sysinfo::ProcessorCountAnswer(c, false), qv_sysinfo::ProcessorCountAnswer(c, true),
           qvOSGetMemSize() / 1024.0);
  }
  // Counted anew on each call, so processors that go on or off line in between are reflected.
  return qv_sysinfo::ProcessorCountAnswer(qv_sysinfo::ReadProcessorCounts(kCpuRoot), logical != 0);
}

// The buffer must hold 260 bytes: a path of up to 259 and its terminator. A longer path is refused
// with -1 rather than cut short, and leaves the last error as it was.
int32_t qvOSGetProgramPath(char* buffer) {
  if (buffer == nullptr) return -1;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  if (n <= 0 || n > 259) {
    if (n < 0) plat::SetLastErrorFromErrno(errno);
    buffer[0] = '\0';
    return -1;
  }
  // readlink writes no terminator, so it is added after the copy.
  std::memcpy(buffer, exe, static_cast<size_t>(n));
  buffer[n] = '\0';
  return 0;
}

// Compares text, so the address must be in the plain dotted form that inet_ntop writes. Only IPv4
// addresses are looked at, and a failure to list the interfaces counts as not found.
int32_t qvOSIPExists(const char* address) {
  if (address == nullptr) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int32_t found = 0;
  for (const ifaddrs* a = list; a != nullptr && found == 0; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be tested before its family
    // is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[22];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr && strcasecmp(text, address) == 0) found = 1;
  }
  freeifaddrs(list);
  return found;
}

int32_t qvOsStackTrace(void) { return 0; }

// The buffer must hold three bytes for a two-letter code or four for a three-letter one. An
// unknown id leaves it untouched.
int32_t qvOSLangIDToStr(uint32_t id, uint32_t /*size*/, char* out, bool two_letters) {
  if (out == nullptr) return -1;
  for (const Language& l : kLanguages) {
    if (l.id != id) continue;
    std::strcpy(out, two_letters ? l.two : l.three);
    return 0;
  }
  return -1;
}

// "ENGLISH" is cut to "ENG" and gives 9, and "nn" gives 20 through the further codes. When nothing
// matches, *id is not written.
int32_t qvOSLangStrToID(const char* code, uint32_t* id) {
  if (code == nullptr || id == nullptr) return -1;
  // The code ends at a blank or after its third character.
  char key[4];
  size_t n = 0;
  while (n < 3 && code[n] != '\0' && code[n] != ' ') {
    key[n] = code[n];
    n++;
  }
  key[n] = '\0';
  if (n == 0) return -1;
  for (const Language& l : kLanguages) {
    // Without this test "EN" would match the row of id 0, which comes first, instead of 9.
    if (!l.read_back) continue;
    if (CodeIs(l.two, key) || CodeIs(l.three, key) || CodeIs(l.also1, key) || CodeIs(l.also2, key)) {
      *id = l.id;
      return 0;
    }
  }
  return -1;
}

// The outputs are never written, so a caller must go by the result.
int32_t qvOSGetLocation(double* /*latitude*/, double* /*longitude*/, double* /*third*/) {
  // Without a location object there is no report to read.
  ErrOut("ERROR: Failed to create Location object: %d", plat::CreateLocationObject());
  return -1;
}
