// Seams of the load and volume functions: the arithmetic and the parsers of
// the kernel's texts, apart from the files they come from.
#pragma once

#include <cstdint>
#include <string>

namespace qv_load {

// GetCpuUsage's smoothing: the mean of the three oldest of four kept
// samples, averaged with the new one; the history then shifts the new
// sample in. `history[0]` is the oldest.
int32_t SmoothCpuSample(int32_t history[4], int32_t sample);

// Whole-system processor times in clock ticks since boot: all time
// (idle included) and the idle part (iowait included).
struct CpuTimes {
  uint64_t total = 0;
  uint64_t idle = 0;
};

// The aggregate "cpu " line of /proc/stat; false when it is missing or
// short.
bool ParseProcStat(const std::string& text, CpuTimes* out);

// GetSystemCpuUsage's step over its kept state.
struct SystemCpuState {
  CpuTimes last;       // zero: the first step measures from boot
  int32_t answer = 0;  // the last answer, repeated for an empty interval
};
int32_t SystemCpuStep(SystemCpuState* state, const CpuTimes& now);

// GetCpuUsageProc's step: value is a process's processor time and time the
// clock, both in 100-ns units; kUnknownValue stands for no such process.
constexpr int64_t kUnknownValue = -1;
struct ProcessCpuState {
  bool first = true;
  int64_t last_value = 0;
  int64_t last_time = 0;
};
int32_t ProcessCpuStep(ProcessCpuState* state, int64_t value, int64_t time);

// Processor time (user + system, 100-ns units) of the first process, in
// ascending id order, whose name equals `name` without regard to letter
// case; kUnknownValue when none does.
int64_t ProcessCpuTimeByName(const char* name);

// The id of the first process whose name holds `name` anywhere, without
// regard to letter case; -1 when none does; -2 when the process list
// cannot be read (errno tells why).
int64_t FindProcessIdContaining(const char* name);

// One line of /proc/self/mountinfo.
struct MountEntry {
  std::string mount_point;  // octal escapes decoded
  std::string fs_type;      // "ext4", "vfat", "fuse.sshfs" ...
  std::string source;
};

// The mount that holds `real_path` (an absolute path free of symbolic
// links): the longest mount point that is the path or one of its folders;
// of equal mount points the later (upper) one. False when none matches or
// the text holds no usable line.
bool FindMount(const std::string& mountinfo, const std::string& real_path, MountEntry* out);

// True for the Linux names of the FAT file systems (not exFAT).
bool IsFatType(const std::string& fs_type);

// The file system type of the volume that holds the local path (the nearest
// folder that exists when the path itself does not); empty when it cannot
// be found.
std::string VolumeFileSystem(const char* native_path);

}  // namespace qv_load
