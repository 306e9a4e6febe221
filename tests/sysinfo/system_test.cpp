/*
 * Compares what the library says about the machine with a second source such as uname, /proc, ip
 * or lscpu. Where the real machine can show only one case, a test builds a small tree of fake
 * files in a temporary folder and passes its path to the qv_sysinfo functions, so that processor
 * layouts and clock sources can be chosen. Tests that need an outside tool are skipped when it
 * gives no output. The last test pins the answers of functions that have nothing to report.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "os/sysinfo_internal.h"
#include "platform/last_error.h"
#include "qvutil.h"
#include "support/debug_capture.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Gives an empty string when the command cannot be started. The exit status is not looked at, so
// callers take empty output to mean that the tool is absent.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  // Streams to the end instead of asking for the size, as files under /proc commonly report a size
  // of 0. An unreadable file gives an empty string.
  s << f.rdbuf();
  return s.str();
}

TEST(SystemInfo, ComputerNameIsTheKernelsHostName) {
  char name[256];
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(qvOSGetComputerName(name), 0);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_STREQ(name, u.nodename);
  std::string proc = ReadFile("/proc/sys/kernel/hostname");
  while (!proc.empty() && proc.back() == '\n') proc.pop_back();
  EXPECT_EQ(name, proc);
  EXPECT_EQ(qvOSGetComputerName(nullptr), -1);
}

TEST(SystemInfo, MemorySizeMatchesMeminfo) {
  std::istringstream meminfo(ReadFile("/proc/meminfo"));
  std::string key;
  uint64_t kib = 0;
  while (meminfo >> key) {
    if (key == "MemTotal:") {
      meminfo >> kib;
      break;
    }
    // Drops the value and unit of a line that is not wanted, so that the next word read is a key
    // again.
    std::string rest;
    std::getline(meminfo, rest);
  }
  ASSERT_GT(kib, 0u);
  // The division rounds down to whole MiB: 16315412 kB gives 15933.
  EXPECT_EQ(qvOSGetMemSize(), kib / 1024);
}

TEST(SystemInfo, ProgramPath) {
  char path[260];
  ASSERT_EQ(qvOSGetProgramPath(path), 0);
  EXPECT_EQ(fs::path(path), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(fs::path(path).filename(), "qvtest_sysinfo");
  EXPECT_EQ(qvOSGetProgramPath(nullptr), -1);
}

TEST(SystemInfo, CurrentDirectoryAndTheSizeItNeeds) {
  qvtest::TempHome home;
  const fs::path old = fs::current_path();
  const std::string dir = home.path + "/a folder";
  fs::create_directories(dir);
  fs::current_path(dir);
  const uint32_t len = static_cast<uint32_t>(dir.size());
  char buf[4096];
  std::memset(buf, 'x', sizeof buf);
  // With too small a buffer the answer counts the terminator, on success it does not: for a path
  // of 10 characters, size 10 answers 11 and size 11 answers 10.
  EXPECT_EQ(qvOSGetCurrentDirectory(len, buf), len + 1) << "no room for the terminator";
  EXPECT_EQ(buf[0], 'x') << "nothing written when it does not fit";
  EXPECT_EQ(qvOSGetCurrentDirectory(0, nullptr), len + 1);
  EXPECT_EQ(qvOSGetCurrentDirectory(len + 1, buf), len);
  EXPECT_EQ(std::string(buf), dir);
  // The folder must be left before TempHome removes it at the end of the scope, or later tests
  // would start in a folder that is gone.
  fs::current_path(old);
}

TEST(SystemInfo, IPv4AddressesOfTheMachine) {
  // The addresses as iproute2 lists them.
  std::istringstream lines(RunCommand("ip -4 -o addr show 2>/dev/null | awk '{print $4}'"));
  std::string cidr;
  std::vector<std::string> mine;
  while (lines >> cidr) mine.push_back(cidr.substr(0, cidr.find('/')));
  if (mine.empty()) GTEST_SKIP() << "ip is not available";
  for (const auto& a : mine) EXPECT_EQ(qvOSIPExists(a.c_str()), 1) << a;
  for (const char* other : {"192.0.2.254", "127.0.0.2", "127.000.000.001", "0.0.0.0", "", "::1", "localhost"}) {
    bool listed = false;
    for (const auto& a : mine) listed |= a == other;
    if (!listed) {
      EXPECT_EQ(qvOSIPExists(other), 0) << other;
    }
  }
  EXPECT_EQ(qvOSIPExists(nullptr), 0);
}

// A fake /sys/devices/system/cpu: `online` and each processor's thread
// siblings.
class CpuTree {
 public:
  // The online list and the sibling lists are written independently, so a tree can hold processors
  // that have siblings but are not online.
  CpuTree(const std::string& online, const std::map<int, std::string>& siblings) {
    std::string tmpl = fs::temp_directory_path().string() + "/qvtest-cpu-XXXXXX";
    root = mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    std::ofstream(root + "/online") << online << "\n";
    for (const auto& [cpu, list] : siblings) {
      const std::string dir = root + "/cpu" + std::to_string(cpu) + "/topology";
      fs::create_directories(dir);
      std::ofstream(dir + "/thread_siblings_list") << list << "\n";
    }
  }
  ~CpuTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
};

// n cores of `threads` each, numbered the way Linux does (the second thread
// of core c is processor c + n).
std::map<int, std::string> Cores(int first, int n, int threads) {
  // Cores(0, 4, 2) gives core 1 the list "1,5", stored under both 1 and 5.
  std::map<int, std::string> m;
  for (int c = 0; c < n; c++) {
    std::string list;
    for (int t = 0; t < threads; t++) list += (t ? "," : "") + std::to_string(first + c + t * n);
    for (int t = 0; t < threads; t++) m[first + c + t * n] = list;
  }
  return m;
}

TEST(ProcessorCount, FromTheTopology) {
  auto hybrid = Cores(0, 6, 2);                                  // processors 0-11: 6 cores with 2 threads
  for (auto& [cpu, list] : Cores(12, 8, 1)) hybrid[cpu] = list;  // 12-19: 8 single-thread cores
  // Cores stop at 24, but the logical count does not when cores have two threads: 30 cores of 2
  // give 24 and 60, while 32 single-thread cores give 24 and 24. Only online processors count:
  // with 0-1,4-5 online, the pairs 0,4 and 1,5 make 2 cores and 4 threads.
  struct {
    const char* what;
    std::string online;
    std::map<int, std::string> siblings;
    int32_t cores;
    int32_t logical;
  } cases[] = {
      {"8 cores of 2 threads", "0-15", Cores(0, 8, 2), 8, 16},
      {"4 single-thread cores", "0-3", Cores(0, 4, 1), 4, 4},
      {"32 single-thread cores: capped", "0-31", Cores(0, 32, 1), 24, 24},
      {"20 cores of 2 threads: only cores capped", "0-39", Cores(0, 20, 2), 20, 40},
      {"30 cores of 2 threads", "0-59", Cores(0, 30, 2), 24, 60},
      {"6 cores of 2 threads and 8 of 1", "0-19", hybrid, 14, 20},
      {"second threads offline", "0-3", Cores(0, 4, 2), 4, 4},
      {"list with holes", "0-1,4-5", Cores(0, 4, 2), 2, 4},
  };
  for (const auto& c : cases) {
    CpuTree tree(c.online, c.siblings);
    const auto counts = qv_sysinfo::ReadProcessorCounts(tree.root.c_str());
    EXPECT_EQ(qv_sysinfo::ProcessorCountAnswer(counts, false), c.cores) << c.what;
    EXPECT_EQ(qv_sysinfo::ProcessorCountAnswer(counts, true), c.logical) << c.what;
  }
  // The readable part 0-3 must not be used alone: one bad item rejects the list, and the answer
  // comes from the real machine instead of this tree.
  CpuTree broken("0-3,x", Cores(0, 4, 1));
  const auto counts = qv_sysinfo::ReadProcessorCounts(broken.root.c_str());
  EXPECT_EQ(qv_sysinfo::ProcessorCountAnswer(counts, false),
            static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN) < 24 ? sysconf(_SC_NPROCESSORS_ONLN) : 24))
      << "an unreadable list falls back to the online count";
  // With no processor counted the answer is -1, not 0.
  EXPECT_EQ(qv_sysinfo::ProcessorCountAnswer(qv_sysinfo::ProcessorCounts{0, 0, 0, false}, true), -1);
}

// This machine's counts against lscpu's.
TEST(ProcessorCount, ThisMachineAgainstLscpu) {
  std::istringstream lines(RunCommand("lscpu -p=CPU,CORE,SOCKET 2>/dev/null | grep -v '^#'"));
  std::map<std::pair<std::string, std::string>, int> threads;
  std::string line;
  int cpus = 0;
  while (std::getline(lines, line)) {
    std::array<std::string, 3> f;
    std::istringstream cols(line);
    for (auto& x : f) std::getline(cols, x, ',');
    // Core and socket together form the key, so equal core numbers on two sockets stay two cores.
    // A count above 1 means that threads share a core.
    threads[{f[1], f[2]}]++;
    cpus++;
  }
  if (cpus == 0) GTEST_SKIP() << "lscpu is not available";
  bool smt = false;
  for (const auto& [core, n] : threads) smt |= n > 1;
  const int cores = static_cast<int>(threads.size());
  // Must start before the first qvOSGetNumCpu call of the process. An earlier call elsewhere in
  // this program would have used up the one report, and the search below would find nothing.
  qvtest::DebugCapture capture;
  EXPECT_EQ(qvOSGetNumCpu(0), cores < 24 ? cores : 24);
  EXPECT_EQ(qvOSGetNumCpu(1), smt ? cpus : (cores < 24 ? cores : 24));
  // The first call reports the counts, once.
  const std::string text = capture.text();
  char expected[160];
  std::snprintf(expected, sizeof expected, "CPU:  Actual Cores=%d, Virtual Cores=%d Physical Memory : %3.2f Gb",
                qvOSGetNumCpu(0), qvOSGetNumCpu(1), qvOSGetMemSize() / 1024.0);
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // Equal first and last positions mean that the later calls added no second report.
  EXPECT_EQ(text.find("CPU:"), text.rfind("CPU:")) << text;
}

// The sources are added one at a time and each must override the one before, so the order of the
// steps matters: cpuinfo's 2445.512 rounds to 2446, then the maximum of 4700000 kHz gives 4700,
// then the base frequency of 2400000 kHz gives 2400.
TEST(CpuSpeed, FromCpufreqOrCpuinfo) {
  qvtest::TempHome home;
  const std::string root = home.path + "/cpu";
  const std::string cpuinfo = home.path + "/cpuinfo";
  fs::create_directories(root + "/cpu0/cpufreq");
  EXPECT_EQ(qv_sysinfo::ReadCpuSpeedMhz(root.c_str(), cpuinfo.c_str()), 0u) << "nothing to read";
  std::ofstream(cpuinfo) << "processor\t: 0\nmodel name\t: X @ 2.40GHz\ncpu MHz\t\t: 2445.512\n\nprocessor\t: 1\n"
                            "cpu MHz\t\t: 800.000\n";
  EXPECT_EQ(qv_sysinfo::ReadCpuSpeedMhz(root.c_str(), cpuinfo.c_str()), 2446u) << "the first processor, rounded";
  std::ofstream(root + "/cpu0/cpufreq/cpuinfo_max_freq") << "4700000\n";
  EXPECT_EQ(qv_sysinfo::ReadCpuSpeedMhz(root.c_str(), cpuinfo.c_str()), 4700u);
  std::ofstream(root + "/cpu0/cpufreq/base_frequency") << "2400000\n";
  EXPECT_EQ(qv_sysinfo::ReadCpuSpeedMhz(root.c_str(), cpuinfo.c_str()), 2400u) << "the rated clock first";

  // This machine says its clock one way or another, and the answer is a
  // clock, not a count of kHz.
  if (ReadFile("/proc/cpuinfo").find("cpu MHz") != std::string::npos ||
      fs::exists("/sys/devices/system/cpu/cpu0/cpufreq")) {
    EXPECT_GE(qvOSGetCpuSpeed(), 100u);
    // A value left in kHz, such as 2400000, would break this upper bound.
    EXPECT_LE(qvOSGetCpuSpeed(), 10000u);
  }
}

TEST(SystemInfo, NoVersionResourcesNoLocationNoStackTrace) {
  uint32_t a = 7, b = 7, c = 7, d = 7;
  EXPECT_EQ(qvOSGetDllVersion("/proc/self/exe", &a, &b, &c, &d), -1);
  // Four outputs that still hold 7 add up to 28.
  EXPECT_EQ(a + b + c + d, 28u) << "outputs untouched";
  EXPECT_EQ(qvOSGetDllVersion("/proc/self/exe", nullptr, &b, &c, &d), -1);
  EXPECT_EQ(qvOsStackTrace(), 0);

  qvtest::DebugCapture capture;
  double lat = 1, lon = 2, third = 3;
  EXPECT_EQ(qvOSGetLocation(&lat, &lon, &third), -1);
  EXPECT_EQ(lat + lon + third, 6.0);
  EXPECT_NE(capture.text().find("ERROR: Failed to create Location object: -2147221164"), std::string::npos)
      << capture.text();
}

}  // namespace
