// Benchmark main with ratios: each pair (ours, peer) registered with
// AddRatio prints peer time / our time after the run, so 1.0 means as fast
// as the peer and above 1.0 faster.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvbench {

inline std::vector<std::pair<std::string, std::string>>& Ratios() {
  static std::vector<std::pair<std::string, std::string>> r;
  return r;
}

inline void AddRatio(std::string ours, std::string peer) { Ratios().emplace_back(std::move(ours), std::move(peer)); }

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const auto& [ours, peer] : Ratios()) {
      auto a = times_.find(ours), b = times_.find(peer);
      if (a == times_.end() || b == times_.end() || a->second <= 0) continue;
      std::printf("RATIO %-45s vs %-45s %.3f\n", ours.c_str(), peer.c_str(), b->second / a->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

// A home folder of the run's own, removed at the end, so that a benchmark
// reads the default settings and never writes into the user's home.
class PrivateHome {
 public:
  PrivateHome() {
    if (mkdtemp(dir_) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    setenv("HOME", dir_, 1);
    setenv("XDG_CONFIG_HOME", (std::string(dir_) + "/xdg").c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  char dir_[32] = "/tmp/qvbench-home-XXXXXX";
};

inline int Main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qvbench
