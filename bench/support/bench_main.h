// Shared main of the benchmark programs. Benchmarks come in pairs named "<group>/raw"
// (the baseline) and "<group>/ours", or are one benchmark "<group>" that measures its own
// baseline beside each iteration and reports the counters "ratio" and "raw_ms"; after the
// run each group's ratio ours / raw is printed beside its target, with the median and
// spread of both times.
#pragma once

#include <string>

namespace mivak::bench {

// Registers the largest acceptable ratio of a group, and the smallest (0: none) for a pair
// that must cost the same either way; call from a static initializer.
bool ratioTarget(const std::string& group, double maxRatio, double minRatio = 0);

}  // namespace mivak::bench
