#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace mivak::bench {
namespace {

struct Target {
  double maxRatio = 0, minRatio = 0;
};

std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> t;
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median ms (min-max)" of one set of times in milliseconds.
std::string spreadText(const std::vector<double>& ms) {
  if (ms.empty()) return "-";
  auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.1f ms (%.1f-%.1f)", median(ms), *lo, *hi);
  return buf;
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
      times_[name].push_back(toMS(r.GetAdjustedRealTime(), r.time_unit));
      if (auto c = r.counters.find("ratio"); c != r.counters.end()) ownRatios_[name].push_back(c->second);
      if (auto c = r.counters.find("raw_ms"); c != r.counters.end()) ownRaw_[name].push_back(c->second);
    }
  }

  void PrintRatios() const {
    for (const auto& [group, target] : targets()) {
      std::vector<double> ratios, oursMS, rawMS;
      auto raw = times_.find(group + "/raw");
      auto ours = times_.find(group + "/ours");
      if (raw != times_.end() && ours != times_.end()) {
        for (size_t i = 0; i < std::min(raw->second.size(), ours->second.size()); ++i)
          if (raw->second[i] > 0) ratios.push_back(ours->second[i] / raw->second[i]);
        oursMS = ours->second;
        rawMS = raw->second;
      } else if (auto own = ownRatios_.find(group); own != ownRatios_.end()) {
        ratios = own->second;
        if (auto t = times_.find(group); t != times_.end()) oursMS = t->second;
        if (auto t = ownRaw_.find(group); t != ownRaw_.end()) rawMS = t->second;
      }
      if (ratios.empty()) continue;
      std::sort(ratios.begin(), ratios.end());
      double m = median(ratios);
      bool ok = m <= target.maxRatio && m >= target.minRatio;
      char bounds[64];
      if (target.minRatio > 0)
        std::snprintf(bounds, sizeof bounds, "%.2f-%.2f", target.minRatio, target.maxRatio);
      else
        std::snprintf(bounds, sizeof bounds, "<= %.2f", target.maxRatio);
      std::printf("%-28s ours/raw = %.2f (median of %zu, spread %.2f-%.2f; target %s) %s; ours %s, raw %s\n",
                  group.c_str(), m, ratios.size(), ratios.front(), ratios.back(), bounds, ok ? "ok" : "MISSED",
                  spreadText(oursMS).c_str(), spreadText(rawMS).c_str());
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> ownRatios_;
  std::map<std::string, std::vector<double>> ownRaw_;

  static double toMS(double t, benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return t / 1e6;
      case benchmark::kMicrosecond: return t / 1e3;
      case benchmark::kMillisecond: return t;
      case benchmark::kSecond: return t * 1e3;
    }
    return t;
  }
};

}  // namespace

bool ratioTarget(const std::string& group, double maxRatio, double minRatio) {
  targets()[group] = Target{maxRatio, minRatio};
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
