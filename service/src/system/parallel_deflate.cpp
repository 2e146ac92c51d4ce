#include "system/parallel_deflate.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace mivak {
namespace {

constexpr size_t kBlock = 1 << 20;  // input bytes per block
constexpr size_t kWindow = 32768;   // Deflate's look-back window

struct Block {
  std::string in;
  std::string dict;  // the last window of the block before (empty for the first)
  std::string out;
  std::uint32_t crc = 0;
  bool last = false;
  std::string error;
};

// One block into raw Deflate, ended by a sync flush (or the stream's end for the last
// block) so the next block's bytes can follow directly.
void compressBlock(Block& b, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    b.error = "deflate_init_failed";
    return;
  }
  if (!b.dict.empty()) {
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(b.dict.data()), static_cast<uInt>(b.dict.size()));
  }
  b.out.resize(deflateBound(&zs, b.in.size()) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(b.in.data());
  zs.avail_in = static_cast<uInt>(b.in.size());
  zs.next_out = reinterpret_cast<Bytef*>(b.out.data());
  zs.avail_out = static_cast<uInt>(b.out.size());
  int rc = deflate(&zs, b.last ? Z_FINISH : Z_SYNC_FLUSH);
  bool done = b.last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
  if (!done) b.error = "deflate_failed";
  b.out.resize(b.out.size() - zs.avail_out);
  deflateEnd(&zs);
  b.crc = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(b.in.data()), static_cast<uInt>(b.in.size())));
}

// Reads up to n bytes; fewer only at the end of the file.
Result<std::string> readUpTo(int fd, size_t n) {
  std::string s(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, s.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(std::string("read: ") + std::strerror(errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  s.resize(got);
  return s;
}

Status writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail(std::string("write: ") + std::strerror(errno));
    off += static_cast<size_t>(w);
  }
  return {};
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<DeflatedFile> deflateFile(const std::string& in, const std::string& out, int level, unsigned threads) {
  threads = std::max(1u, threads);
  Fd src, dst;
  src.fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (src.fd < 0) return fail("open " + in + ": " + std::strerror(errno));
  dst.fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (dst.fd < 0) return fail("open " + out + ": " + std::strerror(errno));

  DeflatedFile res;
  std::string carry;  // the window before the next block
  auto next = readUpTo(src.fd, kBlock);
  if (!next) return std::unexpected(next.error());
  bool end = false;
  while (!end) {
    // A batch of blocks, compressed side by side and written in order; one block is read
    // ahead so the last block of the file is known to be the last.
    std::vector<Block> batch;
    while (batch.size() < threads * 2 && !end) {
      Block b;
      b.in = std::move(*next);
      b.dict = carry;
      if (b.in.size() >= kWindow) {
        carry = b.in.substr(b.in.size() - kWindow);
      } else {
        carry += b.in;
        if (carry.size() > kWindow) carry.erase(0, carry.size() - kWindow);
      }
      next = readUpTo(src.fd, kBlock);
      if (!next) return std::unexpected(next.error());
      b.last = next->empty();
      end = b.last;
      batch.push_back(std::move(b));
    }
    std::vector<std::thread> pool;
    std::atomic<size_t> cursor{0};
    for (unsigned t = 0; t < std::min<size_t>(threads, batch.size()); ++t) {
      pool.emplace_back([&] {
        for (size_t i; (i = cursor++) < batch.size();) compressBlock(batch[i], level);
      });
    }
    for (auto& t : pool) t.join();
    for (auto& b : batch) {
      if (!b.error.empty()) return fail(b.error);
      if (auto w = writeAll(dst.fd, b.out); !w) return std::unexpected(w.error());
      res.crc = static_cast<std::uint32_t>(crc32_combine(res.crc, b.crc, static_cast<z_off_t>(b.in.size())));
      res.size += b.in.size();
      res.compressedSize += b.out.size();
    }
  }
  if (::close(dst.fd) != 0) {
    dst.fd = -1;
    return fail("close " + out + ": " + std::strerror(errno));
  }
  dst.fd = -1;
  return res;
}

}  // namespace mivak
