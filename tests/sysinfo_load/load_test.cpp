// Processor and memory load, checked against the kernel's own accounting
// read another way: getrusage, /proc/<pid>/schedstat, sysinfo(2), and
// /proc texts parsed here with sscanf.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qvutil.h"
#include "runtime/system_load.h"

namespace {

double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- the arithmetic ----

TEST(CpuSmoothing, AveragesTheThreeOldestSamplesWithTheNewOne) {
  struct {
    int32_t history[4];
    int32_t sample;
    int32_t answer;
    int32_t after[4];
  } cases[] = {
      {{0, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
      {{10, 20, 30, 40}, 50, 35, {20, 30, 40, 50}},
      // The newest kept sample (h3) takes no part.
      {{0, 0, 0, 100}, 0, 0, {0, 0, 100, 0}},
      // Both divisions truncate: (4 / 3 + 0) / 2 = 0.
      {{1, 1, 2, 9}, 0, 0, {1, 2, 9, 0}},
      {{99, 99, 99, 99}, 100, 99, {99, 99, 99, 100}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(qv_load::SmoothCpuSample(c.history, c.sample), c.answer) << c.sample;
    EXPECT_TRUE(std::equal(c.history, c.history + 4, c.after)) << c.sample;
  }
}

TEST(SystemCpuStep, MeasuresEachIntervalAndNeverLeavesZeroToHundred) {
  qv_load::SystemCpuState state;
  struct {
    uint64_t total, idle;
    int32_t answer;
  } steps[] = {
      {1000, 250, 75},   // the first reading measures from boot
      {1000, 250, 75},   // no time passed: the last answer stands
      {2000, 500, 75},   // measured from the reading before the empty step
      {3000, 490, 100},  // iowait stepped back: clamped, not wrapped
      {4000, 1490, 0},  {5000, 1990, 50},
  };
  for (const auto& s : steps) EXPECT_EQ(qv_load::SystemCpuStep(&state, {s.total, s.idle}), s.answer) << s.total;
}

TEST(ProcessCpuStep, FirstCallAndMissingProcessesAnswerZero) {
  qv_load::ProcessCpuState state;
  constexpr int64_t kUnknown = qv_load::kUnknownValue;
  struct {
    int64_t value, time;
    int32_t answer;
  } steps[] = {
      {5000000, 10000000, 0},    // first call
      {10000000, 20000000, 50},  // half a processor over one second
      {30000000, 30000000, 200},
      {kUnknown, 40000000, 0},  // the process is gone
      // It is back: its whole run time is not this interval's load.
      {90000000, 50000000, 0},
      {95000000, 60000000, 50},
      {1000, 70000000, 0},       // a new process of that name: time went down
      {2000, 70000000, 100000},  // no clock step is taken as one unit
  };
  for (const auto& s : steps) EXPECT_EQ(qv_load::ProcessCpuStep(&state, s.value, s.time), s.answer) << s.value;
}

TEST(ProcStat, ReadsTheAggregateLine) {
  qv_load::CpuTimes t;
  // Guest time is part of user and nice already and is not added again.
  ASSERT_TRUE(qv_load::ParseProcStat("cpu  1 2 3 4 5 6 7 8 100 100\ncpu0 1 2 3 4 5 6 7 8 0 0\n", &t));
  EXPECT_EQ(t.total, 36u);
  EXPECT_EQ(t.idle, 9u);
  ASSERT_TRUE(qv_load::ParseProcStat("intr 5\ncpu  10 0 10 80\n", &t));  // kernels with four fields
  EXPECT_EQ(t.total, 100u);
  EXPECT_EQ(t.idle, 80u);
  EXPECT_FALSE(qv_load::ParseProcStat("cpu0 1 2 3 4 5 6 7 8\n", &t));
  EXPECT_FALSE(qv_load::ParseProcStat("cpu  1 2 3\n", &t));
  EXPECT_FALSE(qv_load::ParseProcStat("", &t));
}

// ---- the system's load ----

// Busy share of all time since boot, from /proc/stat read with sscanf.
double BootLoad() {
  std::ifstream in("/proc/stat");
  std::string line;
  std::getline(in, line);
  unsigned long long v[8] = {};
  int n = std::sscanf(line.c_str(), "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                      &v[5], &v[6], &v[7]);
  EXPECT_EQ(n, 8) << line;
  double total = 0;
  for (auto x : v) total += static_cast<double>(x);
  return (1.0 - static_cast<double>(v[3] + v[4]) / total) * 100.0;
}

TEST(SystemCpuUsage, FirstCallMeasuresFromBoot) {
  double before = BootLoad();
  int32_t load = GetSystemCpuUsage();
  double after = BootLoad();
  EXPECT_GE(load, static_cast<int>(std::min(before, after)) - 1);
  EXPECT_LE(load, static_cast<int>(std::max(before, after)) + 1);
  SleepMs(50);
  int32_t next = GetSystemCpuUsage();
  EXPECT_GE(next, 0);
  EXPECT_LE(next, 100);
}

TEST(GpuUsage, WithoutAGpuInterfaceAnswersTheSystemLoad) {
  double before = BootLoad();
  int32_t load = GetGpuUsage();
  double after = BootLoad();
  EXPECT_GE(load, static_cast<int>(std::min(before, after)) - 1);
  EXPECT_LE(load, static_cast<int>(std::max(before, after)) + 1);
}

// ---- the host process's load ----

double ProcessCpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(CpuUsage, FollowsTheProcessTimesOverAllProcessors) {
  EXPECT_EQ(GetCpuUsage(), 0);  // the first call
  double cpu0 = ProcessCpuSeconds(), wall0 = MonotonicSeconds();
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < 2; ++i)
    spinners.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  SleepMs(400);
  stop = true;
  for (auto& t : spinners) t.join();
  double cpu1 = ProcessCpuSeconds(), wall1 = MonotonicSeconds();
  int32_t answer = GetCpuUsage();
  double expected = (cpu1 - cpu0) / static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)) / (wall1 - wall0) * 100.0;
  // The history is still zero: the answer is half the sample.
  EXPECT_NEAR(answer * 2, expected, 4.0) << "answer " << answer;
  EXPECT_GT(expected, 1.0);
}

// ---- a named process's load and the search by name ----

// A child process with its own command name that spins or sleeps until it
// is killed.
class Child {
 public:
  Child(const std::string& name, bool spin) : name_(name) {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
      if (spin) {
        std::atomic<unsigned long> turns{0};
        for (;;) turns.fetch_add(1, std::memory_order_relaxed);
      }
      for (;;) pause();
    }
    // Wait until the name is set.
    for (int i = 0; i < 500 && Comm() != name; ++i) SleepMs(2);
  }
  ~Child() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string Comm() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/comm");
    std::string s;
    std::getline(in, s);
    return s;
  }
  // Run time in seconds as the scheduler counts it (nanoseconds).
  double RunSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
  }
  pid_t pid() const { return pid_; }

 private:
  std::string name_;
  pid_t pid_;
};

std::string UniqueName(const char* stem) { return stem + std::to_string(getpid()); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(CpuUsageProc, FirstCallAnswersZeroAlsoForANameOfNoProcess) {
  std::string none = UniqueName("qvnone");
  EXPECT_EQ(GetCpuUsageProc(none.c_str()), 0);
  SleepMs(20);
  EXPECT_EQ(GetCpuUsageProc(none.c_str()), 0);
  std::string too_long(300, 'a');
  EXPECT_EQ(GetCpuUsageProc(too_long.c_str()), 0);
}

TEST(CpuUsageProc, FollowsTheSchedulersRunTimeOfTheProcess) {
  Child spinner(UniqueName("qvspin"), true);
  ASSERT_EQ(spinner.Comm(), UniqueName("qvspin"));
  // Letter case does not matter.
  std::string name = Upper(UniqueName("qvspin"));
  EXPECT_EQ(GetCpuUsageProc(name.c_str()), 0);
  double run0 = spinner.RunSeconds(), wall0 = MonotonicSeconds();
  SleepMs(500);
  int32_t load = GetCpuUsageProc(name.c_str());
  double expected = (spinner.RunSeconds() - run0) / (MonotonicSeconds() - wall0) * 100.0;
  EXPECT_NEAR(load, expected, 12.0);
  EXPECT_GT(expected, 5.0);
}

TEST(CpuUsageProc, ASleepingProcessHasNoLoad) {
  Child sleeper(UniqueName("qvsleep"), false);
  std::string name = UniqueName("qvsleep");
  EXPECT_EQ(GetCpuUsageProc(name.c_str()), 0);
  SleepMs(200);
  EXPECT_EQ(GetCpuUsageProc(name.c_str()), 0);
}

TEST(CpuUsageProc, NullNameIsTheHostProcess) {
  // Both go through the host's smoothing: the first answers 0.
  EXPECT_EQ(GetCpuUsageProc(nullptr), 0);
}

TEST(ProcessTime, MatchesTheSchedulersRunTime) {
  Child spinner(UniqueName("qvtime"), true);
  SleepMs(300);
  double before = spinner.RunSeconds();
  int64_t ours = qv_load::ProcessCpuTimeByName(UniqueName("qvtime").c_str());
  double after = spinner.RunSeconds();
  ASSERT_NE(ours, qv_load::kUnknownValue);
  // Tick accounting against nanosecond accounting: a few ticks apart.
  EXPECT_GE(static_cast<double>(ours) / 1e7, before - 0.05);
  EXPECT_LE(static_cast<double>(ours) / 1e7, after + 0.05);
}

// A program whose file name is longer than the 15 bytes of a command name.
TEST(ProcessNames, LongProgramNamesMatchInFull) {
  namespace fs = std::filesystem;
  std::string dir = fs::temp_directory_path().string() + "/" + UniqueName("qvnames");
  fs::create_directories(dir);
  std::string base = UniqueName("qvlongname_") + "_sleeper";
  std::string prog = dir + "/" + base;
  fs::copy_file("/bin/sleep", prog);
  pid_t pid = fork();
  if (pid == 0) {
    execl(prog.c_str(), prog.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
  std::string comm;
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(comm_path);
    std::getline(in, comm);
    if (comm == base.substr(0, 15)) break;
    SleepMs(2);
  }
  ASSERT_EQ(comm, base.substr(0, 15));
  EXPECT_NE(qv_load::ProcessCpuTimeByName(base.c_str()), qv_load::kUnknownValue);
  EXPECT_NE(qv_load::ProcessCpuTimeByName(Upper(base).c_str()), qv_load::kUnknownValue);
  // The command name, cut by the kernel, is a name of its own.
  EXPECT_NE(qv_load::ProcessCpuTimeByName(base.substr(0, 15).c_str()), qv_load::kUnknownValue);
  // Another long name with the same first 15 bytes is another program.
  EXPECT_EQ(qv_load::ProcessCpuTimeByName((base.substr(0, 15) + "_other").c_str()), qv_load::kUnknownValue);
  // Only the full program name holds the tail.
  EXPECT_EQ(qvOSFindHandle((std::to_string(getpid()) + "_SLEEPER").c_str()), pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
}

TEST(FindHandle, AnswersTheFirstMatchingProcessOrMinusOne) {
  Child child(UniqueName("qvfind"), false);
  EXPECT_EQ(qvOSFindHandle(UniqueName("qvfind").c_str()), child.pid());
  // Part of the name, in other letter case.
  EXPECT_EQ(qvOSFindHandle(Upper(UniqueName("find")).c_str()), child.pid());
  EXPECT_EQ(qvOSFindHandle(UniqueName("qvnomatch").c_str()), -1);
  EXPECT_EQ(qvOSFindHandle(""), -1);
  EXPECT_EQ(qvOSFindHandle(nullptr), -1);
}

// ---- memory ----

// MemTotal and MemAvailable in kB, read with sscanf.
void MemInfo(unsigned long long* total_kb, unsigned long long* avail_kb) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::sscanf(line.c_str(), "MemTotal: %llu kB", total_kb);
    std::sscanf(line.c_str(), "MemAvailable: %llu kB", avail_kb);
  }
}

TEST(MemoryUsage, TotalIsTheKernelsWholeRamInBytes) {
  uint64_t virt = 99, phys = 99, total = 0;
  unsigned long long t0 = 0, a0 = 0, t1 = 0, a1 = 0;
  MemInfo(&t0, &a0);
  int32_t answer = GetMemoryUsage(&virt, &phys, &total);
  MemInfo(&t1, &a1);
  EXPECT_EQ(static_cast<uint64_t>(answer), virt);
  struct sysinfo si;
  ASSERT_EQ(sysinfo(&si), 0);
  EXPECT_EQ(total, static_cast<uint64_t>(si.totalram) * si.mem_unit);
  EXPECT_EQ(total, static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_GT(total, 0xFFFFFFFFull) << "a machine with less than 4 GiB cannot show the 64-bit total";
  double p0 = (1.0 - static_cast<double>(a0) / static_cast<double>(t0)) * 100.0;
  double p1 = (1.0 - static_cast<double>(a1) / static_cast<double>(t1)) * 100.0;
  EXPECT_GE(static_cast<double>(phys), std::min(p0, p1) - 2.0);
  EXPECT_LE(static_cast<double>(phys), std::max(p0, p1) + 2.0);
}

TEST(MemoryUsage, ReservedAddressSpaceCountsAsUsed) {
  uint64_t before = 0, after = 0;
  GetMemoryUsage(&before, nullptr, nullptr);
  // 32 TiB of address space, a quarter of the 128 TiB a process has,
  // reserved but never backed.
  const size_t size = size_t{32} << 40;
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  int32_t answer = GetMemoryUsage(&after, nullptr, nullptr);
  munmap(p, size);
  EXPECT_EQ(static_cast<uint64_t>(answer), after);
  EXPECT_GE(after, before + 24);
  EXPECT_LE(after, 100u);
  // Null outputs are skipped.
  EXPECT_LE(GetMemoryUsage(nullptr, nullptr, nullptr), 100);
}

}  // namespace
