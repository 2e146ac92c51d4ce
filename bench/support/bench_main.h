// Shared main of the benchmark programs. Benchmarks come in pairs named "<group>/raw"
// (the baseline) and "<group>/ours"; after the run each group's ratio ours / raw is
// printed beside its target.
#pragma once

#include <string>

namespace mivak::bench {

// Registers the largest acceptable ratio of a group; call from a static initializer.
bool ratioTarget(const std::string& group, double maxRatio);

}  // namespace mivak::bench
