#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace mivak::bench {
namespace {

std::map<std::string, double>& targets() {
  static std::map<std::string, double> t;
  return t;
}

// Keeps the real time per iteration of every run beside the normal console output. With
// --benchmark_repetitions the fastest repetition counts: on a shared machine the slower
// ones measure the neighbours, not the code.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      double t = r.GetAdjustedRealTime();
      auto [it, fresh] = times_.emplace(r.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
  }

  void PrintRatios() const {
    for (const auto& [group, maxRatio] : targets()) {
      auto raw = times_.find(group + "/raw");
      auto ours = times_.find(group + "/ours");
      if (raw == times_.end() || ours == times_.end() || raw->second <= 0) continue;
      double ratio = ours->second / raw->second;
      std::printf("%-28s ours/raw = %.2f (target <= %.2f) %s\n", group.c_str(), ratio, maxRatio,
                  ratio <= maxRatio ? "ok" : "MISSED");
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

bool ratioTarget(const std::string& group, double maxRatio) {
  targets()[group] = maxRatio;
  return true;
}

}  // namespace mivak::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mivak::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
