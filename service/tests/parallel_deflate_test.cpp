// The database entry's Deflate on several threads must read back as the input, across
// block boundaries, for empty and odd-sized inputs alike.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "support/test_app.h"
#include "system/parallel_deflate.h"

namespace mivak {
namespace {

std::string inflateRaw(const std::string& in, size_t expected) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out(expected + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "nothing after the end of the stream";
  out.resize(static_cast<size_t>(zs.total_out));  // what inflate wrote, from the start of out
  inflateEnd(&zs);
  return out;
}

TEST(ParallelDeflate, ReadsBackAsTheInput) {
  testing::TempDir dir;
  std::mt19937 rng(7);
  // Text that repeats across the 1 MiB block boundaries, with random stretches between.
  std::string sample;
  while (sample.size() < (7u << 19) + 12345) {
    if (rng() % 4 == 0) {
      for (int i = 0; i < 3000; ++i) sample += static_cast<char>(rng());
    } else {
      sample += "employee 00042 punched in at 2025-01-05 08:01:00; ";
    }
  }
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, sample.size()}) {
    for (unsigned threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      std::string input = sample.substr(0, size);
      std::string in = dir.path() + "/in", out = dir.path() + "/out";
      std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
      auto r = deflateFile(in, out, 1, threads);
      ASSERT_TRUE(r) << r.error();
      std::ifstream f(out, std::ios::binary);
      std::string packed((std::istreambuf_iterator<char>(f)), {});
      EXPECT_EQ(r->size, input.size());
      EXPECT_EQ(r->compressedSize, packed.size());
      EXPECT_EQ(r->crc, crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
      EXPECT_TRUE(inflateRaw(packed, input.size()) == input);
    }
  }
}

// From an open file, a set length stops the read there, on a block boundary or not; a
// file shorter than the length is an error.
TEST(ParallelDeflate, OpenFileIsReadToTheGivenLength) {
  testing::TempDir dir;
  std::string input;
  for (int i = 0; input.size() < (3u << 20); ++i) input += "page " + std::to_string(i) + ";";
  std::string in = dir.path() + "/in", out = dir.path() + "/out";
  std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
  for (std::uint64_t length : {std::uint64_t{0}, std::uint64_t{1} << 20, std::uint64_t{(2u << 20) + 4096}}) {
    SCOPED_TRACE(length);
    int fd = ::open(in.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto r = deflateFd(fd, length, out, 1, 3);
    ::close(fd);
    ASSERT_TRUE(r) << r.error();
    std::ifstream f(out, std::ios::binary);
    std::string packed((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(r->size, length);
    EXPECT_TRUE(inflateRaw(packed, length) == input.substr(0, length));
  }
  int fd = ::open(in.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto r = deflateFd(fd, input.size() + 1, out, 1, 3);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "backup_read_failed: the file is shorter than expected");
}

// A failed read ends the run with the error, whichever block it meets; no thread is left
// waiting.
TEST(ParallelDeflate, AFailedReadEndsWithItsError) {
  testing::TempDir dir;
  for (unsigned threads : {1u, 4u}) {
    auto r = deflateFile(dir.path(), dir.path() + "/out", 1, threads);  // a folder opens but cannot be read
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("read"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace mivak
