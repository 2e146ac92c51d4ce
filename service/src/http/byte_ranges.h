// The byte ranges of a request for an embedded file, checked before any byte is sent: a
// few, inside the file, and none overlapping another, so a short request can never ask
// for many copies of a file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace mivak {

inline constexpr size_t kMaxByteRanges = 8;

// A range as the HTTP library reads it: first and last byte, -1 where the text left one
// out ("500-" or the suffix form "-500").
using ByteRange = std::pair<ssize_t, ssize_t>;

// The ranges made absolute (first and last byte inside a file of `size` bytes), or false
// when one lies outside the file, they are more than kMaxByteRanges, or two overlap.
bool resolveByteRanges(const std::vector<ByteRange>& asked, size_t size, std::vector<ByteRange>* out);

}  // namespace mivak
