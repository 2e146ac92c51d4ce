/*
 * Turns each asked range into absolute first and last positions, in the order asked, then checks a
 * sorted copy for overlaps; `out` may be partly filled when the result is false.
 */
#include "http/byte_ranges.h"

#include <algorithm>

namespace mivak {

bool resolveByteRanges(const std::vector<ByteRange>& asked, size_t size, std::vector<ByteRange>* out) {
  out->clear();
  if (asked.empty() || asked.size() > kMaxByteRanges || size == 0) return false;
  const auto last = static_cast<ssize_t>(size) - 1;
  for (auto [first, end] : asked) {
    if (first < 0) {
      if (end <= 0) return false;  // "-0", or no number at all
      // With size 1000, "-500" gives 500 to 999; a suffix longer than the file starts at 0.
      first = std::max<ssize_t>(0, last + 1 - end);
      end = last;
    } else {
      if (first > last) return false;
      if (end < 0 || end > last) end = last;
      if (end < first) return false;
    }
    out->emplace_back(first, end);
  }
  std::vector<ByteRange> sorted = *out;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].first <= sorted[i - 1].second) return false;
  }
  return true;
}

}  // namespace mivak
