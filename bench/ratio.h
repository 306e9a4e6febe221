// Benchmark main with ratios: each pair (ours, peer) registered with
// AddRatio prints peer time / our time after the run, so 1.0 means as fast
// as the peer and above 1.0 faster.
//
// AddPair registers a pair timed in alternating runs instead (ours, peer,
// ours, peer, ...; QVBENCH_RUNS of each, at least 3), so that a machine
// whose load changes during the run weighs on both sides alike. Its RATIO
// line gives the median of the runs' ratios, then each run's ratio.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qvbench {

inline std::vector<std::pair<std::string, std::string>>& Ratios() {
  static std::vector<std::pair<std::string, std::string>> r;
  return r;
}

inline void AddRatio(std::string ours, std::string peer) { Ratios().emplace_back(std::move(ours), std::move(peer)); }

// How each run of a pair is timed: by the wall clock around the loop, or by
// the time the benchmark gives SetIterationTime (a peer whose own start-up
// is not its transfer).
enum class Timing { kReal, kManual };

struct Side {
  std::string name;
  std::function<void(benchmark::State&)> run;
  Timing timing = Timing::kReal;
};

struct AlternatingPair {
  std::string ours, peer;
  std::vector<std::string> ours_runs, peer_runs;  // registered names, in run order
};

inline std::vector<AlternatingPair>& AlternatingPairs() {
  static std::vector<AlternatingPair> p;
  return p;
}

inline int AlternatingRuns() {
  const char* v = std::getenv("QVBENCH_RUNS");
  return std::max(3, v != nullptr ? std::atoi(v) : 0);
}

// Registers the runs of one pair now, in alternating order, so that pairs
// run in the order they were added (a reader after the writer whose object
// it reads). A side whose name an earlier pair used too (one peer for
// several of ours) numbers its runs on.
inline void AddPair(const Side& ours, const Side& peer) {
  static std::map<std::string, int> next_run;
  AlternatingPair pair{ours.name, peer.name, {}, {}};
  const int runs = AlternatingRuns();
  for (int i = 0; i < runs; ++i)
    for (const Side* side : {&ours, &peer}) {
      const std::string name = side->name + "/run:" + std::to_string(next_run[side->name]++);
      benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), side->run);
      b->Iterations(1)->Unit(benchmark::kMillisecond);
      if (side->timing == Timing::kManual)
        b->UseManualTime();
      else
        b->UseRealTime();
      (side == &ours ? pair.ours_runs : pair.peer_runs).push_back(name);
    }
  AlternatingPairs().push_back(std::move(pair));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: a table piped into a file stays plain text.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
      // A pair's runs by their registered name; a failed run has no time.
      if (r.run_type != Run::RT_Iteration) continue;
      ran_.insert(r.run_name.function_name);
      if (!r.error_occurred) run_times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const auto& [ours, peer] : Ratios()) {
      auto a = times_.find(ours), b = times_.find(peer);
      if (a == times_.end() || b == times_.end() || a->second <= 0) continue;
      std::printf("RATIO %-45s vs %-45s %.3f\n", ours.c_str(), peer.c_str(), b->second / a->second);
    }
    for (const AlternatingPair& p : AlternatingPairs()) {
      std::vector<double> ratios;
      std::string each;
      for (size_t i = 0; i < p.ours_runs.size(); ++i) {
        auto a = run_times_.find(p.ours_runs[i]), b = run_times_.find(p.peer_runs[i]);
        if (a == run_times_.end() || b == run_times_.end() || a->second <= 0) {
          each += " -";
          continue;
        }
        ratios.push_back(b->second / a->second);
        char text[32];
        std::snprintf(text, sizeof text, " %.3f", ratios.back());
        each += text;
      }
      // A side filtered out: no line ("failed" is for runs that failed).
      const auto any_ran = [&](const std::vector<std::string>& names) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return ran_.count(n) != 0; });
      };
      if (!any_ran(p.ours_runs) || !any_ran(p.peer_runs)) continue;
      std::sort(ratios.begin(), ratios.end());
      char median[32] = "failed";
      if (!ratios.empty()) {
        const size_t n = ratios.size();
        std::snprintf(median, sizeof median, "%.3f",
                      n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2);
      }
      std::printf("RATIO %-45s vs %-45s %s  runs:%s\n", p.ours.c_str(), p.peer.c_str(), median, each.c_str());
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> run_times_;
  std::set<std::string> ran_;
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
