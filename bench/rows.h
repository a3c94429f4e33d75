// The goal rows of the benchmarks: each binary names pairs of its
// benchmarks (ours and the peer's on the same work) and, after the run,
// prints one line per pair for bench/run.sh to collect:
//   ROW <work> <ours ns> <peer ns> <path>
// With repetitions the median is taken, else the single run.
#pragma once
#include <benchmark/benchmark.h>

#include <iomanip>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zb {

struct Row {
  std::string work;  // no spaces
  std::string ours;  // benchmark names, with their arguments: "Ours/Sha256/16384"
  std::string peer;
  std::string path;  // the path our side took
};

class RowReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the rows stand at the start of their lines.
  RowReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") median_[name] = r.GetAdjustedRealTime();
      } else if (!r.error_occurred) {
        single_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Nanoseconds per iteration, or a negative number when it did not run.
  double Time(const std::string& name) const {
    auto m = median_.find(name);
    if (m != median_.end()) return m->second;
    auto s = single_.find(name);
    return s != single_.end() ? s->second : -1;
  }

  void PrintRows(const std::vector<Row>& rows) const {
    std::ostream& out = GetOutputStream();
    out << std::fixed << std::setprecision(1);
    for (const Row& row : rows) {
      const double ours = Time(row.ours), peer = Time(row.peer);
      if (ours <= 0 || peer <= 0) continue;
      out << "ROW " << row.work << ' ' << ours << ' ' << peer << ' ' << row.path << '\n';
    }
    out.flush();
  }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, double> single_;
};

// The body of main: runs what the command line selects, then prints the rows.
inline int RunAndPrintRows(int argc, char** argv, const std::vector<Row>& rows) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RowReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRows(rows);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zb
