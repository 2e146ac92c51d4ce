// Deflate of a large file on several threads, for the database entry of a backup archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "system/result.h"

namespace mivak {

struct DeflatedFile {
  std::uint64_t size = 0;        // bytes read
  std::uint64_t compressedSize = 0;
  std::uint32_t crc = 0;         // CRC-32 of the bytes read
};

// Compresses the file `in` into `out` as one raw Deflate stream (no zlib or gzip header:
// the form a zip entry stores). The input is cut into blocks compressed side by side,
// each primed with the end of the block before it and ended on a byte boundary, so the
// pieces join into one ordinary stream that any inflater reads.
Result<DeflatedFile> deflateFile(const std::string& in, const std::string& out, int level, unsigned threads);

// The same from an open file, read from its current offset: `length` bytes exactly (a
// file that ends sooner is an error), or to its end when no length is given. The file
// stays open.
Result<DeflatedFile> deflateFd(int in, std::optional<std::uint64_t> length, const std::string& out, int level,
                               unsigned threads);

// Reads n bytes at offset into buf, all of them or a failure.
using ReadAt = std::function<Status(std::uint64_t offset, char* buf, std::size_t n)>;

// The same from a reader of `length` bytes, read in order from offset 0 on the calling
// thread: for a file that only its owner may read (the live database, through SQLite).
Result<DeflatedFile> deflateRead(const ReadAt& read, std::uint64_t length, const std::string& out, int level,
                                 unsigned threads);

}  // namespace mivak
