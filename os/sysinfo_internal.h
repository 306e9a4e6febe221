// What the system-information functions read from the system, with the
// folders and files to read as arguments so that tests can give their own.
#pragma once

#include <cstdint>

namespace qv_sysinfo {

// The processor cores of the machine (its online processors), as the
// processor-core records of Windows give them.
struct ProcessorCounts {
  int cores;        // every core
  int smt_cores;    // cores that run more than one thread
  int smt_threads;  // the threads of those cores
  bool ok;
};

// From "<cpu_root>/online" and each processor's
// "topology/thread_siblings_list" (a core is one set of thread siblings).
ProcessorCounts ReadProcessorCounts(const char* cpu_root);

// The processor's rated clock in MHz: "<cpu_root>/cpu0/cpufreq/base_frequency",
// else ".../cpuinfo_max_freq" (both in kHz), else the first "cpu MHz" line
// of cpuinfo_path rounded; 0 when none of them is there.
uint32_t ReadCpuSpeedMhz(const char* cpu_root, const char* cpuinfo_path);

// qvOSGetNumCpu's answer for those counts.
int32_t ProcessorCountAnswer(const ProcessorCounts& counts, bool logical);

}  // namespace qv_sysinfo
