#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace mivak::bench {
namespace {

std::map<std::string, double>& targets() {
  static std::map<std::string, double> t;
  return t;
}

// Keeps the real time per iteration of every repetition, and the "ratio" counter of
// benchmarks that measure their own baseline, beside the normal console output. With
// --benchmark_repetitions (and --benchmark_enable_random_interleaving) the i-th
// repetitions of "<group>/raw" and "<group>/ours" ran close together: each pair gives one
// ratio, and the median of the pairs is printed with their spread, so one repetition
// slowed by the neighbours moves neither the figure nor the verdict.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      times_[name].push_back(r.GetAdjustedRealTime());
      if (auto c = r.counters.find("ratio"); c != r.counters.end()) ownRatios_[name].push_back(c->second);
    }
  }

  void PrintRatios() const {
    for (const auto& [group, maxRatio] : targets()) {
      std::vector<double> ratios;
      auto raw = times_.find(group + "/raw");
      auto ours = times_.find(group + "/ours");
      if (raw != times_.end() && ours != times_.end()) {
        for (size_t i = 0; i < std::min(raw->second.size(), ours->second.size()); ++i)
          if (raw->second[i] > 0) ratios.push_back(ours->second[i] / raw->second[i]);
      } else if (auto own = ownRatios_.find(group); own != ownRatios_.end()) {
        ratios = own->second;
      }
      if (ratios.empty()) continue;
      std::sort(ratios.begin(), ratios.end());
      size_t n = ratios.size();
      double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
      std::printf("%-28s ours/raw = %.2f (median of %zu, spread %.2f-%.2f; target <= %.2f) %s\n", group.c_str(),
                  median, n, ratios.front(), ratios.back(), maxRatio, median <= maxRatio ? "ok" : "MISSED");
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> ownRatios_;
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
