// Runs the registered benchmarks and then prints one line per goal row,
// ROW <work> <ours ns> <peer ns> <path>, from the same run: the median when
// repetitions were asked for, else the single run's time per iteration.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace zb {

struct Row {
  std::string work;  // no spaces
  std::string ours;  // benchmark names with their arguments: "Ours/Sha256/16384"
  std::string peer;
  std::string path;  // the path our side took
};

class RowCollector : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the rows stand at the start of their lines.
  RowCollector() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.str();
      const double ns =
          run.GetAdjustedRealTime() * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                       : run.time_unit == benchmark::kMicrosecond ? 1e3
                                       : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                  : 1e9);
      if (median || medians_.count(name) == 0) times_[name] = ns;
      if (median) medians_[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

inline int RunWithRows(int argc, char** argv, const std::vector<Row>& rows) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RowCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  std::fflush(stdout);
  std::cout.flush();
  for (const Row& row : rows) {
    const double ours = collector.Time(row.ours), peer = collector.Time(row.peer);
    if (ours < 0 || peer < 0) continue;  // filtered out
    std::printf("ROW %s %.1f %.1f %s\n", row.work.c_str(), ours, peer, row.path.c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace zb
