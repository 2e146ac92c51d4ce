#include "system/parallel_deflate.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// Reads up to n bytes (fewer only at the end of the file, or of the `left` bytes still to
// be read when a length is set).
Result<std::string> readUpTo(int fd, size_t n, std::optional<std::uint64_t>& left) {
  if (left) n = static_cast<size_t>(std::min<std::uint64_t>(n, *left));
  std::string s(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, s.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return failFile("backup_read_failed", "read", errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  s.resize(got);
  if (left) {
    if (got < n) return fail("backup_read_failed: the file is shorter than expected");
    *left -= got;
  }
  return s;
}

Status writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return failFile("backup_write_failed", "write", errno);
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

// The next block of the input: up to kBlock bytes, empty at the end.
using NextBlock = std::function<Result<std::string>()>;

Result<DeflatedFile> deflateBlocks(const NextBlock& nextBlock, const std::string& out, int level, unsigned threads);

}  // namespace

Result<DeflatedFile> deflateFile(const std::string& in, const std::string& out, int level, unsigned threads) {
  Fd src;
  src.fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (src.fd < 0) return failFile("backup_read_failed", "open " + in, errno);
  return deflateFd(src.fd, std::nullopt, out, level, threads);
}

Result<DeflatedFile> deflateFd(int in, std::optional<std::uint64_t> length, const std::string& out, int level,
                               unsigned threads) {
  return deflateBlocks([&] { return readUpTo(in, kBlock, length); }, out, level, threads);
}

Result<DeflatedFile> deflateRead(const ReadAt& read, std::uint64_t length, const std::string& out, int level,
                                 unsigned threads) {
  std::uint64_t offset = 0;
  return deflateBlocks(
      [&]() -> Result<std::string> {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length - offset));
        std::string s(n, '\0');
        if (n > 0) {
          if (auto r = read(offset, s.data(), n); !r) return std::unexpected(r.error());
        }
        offset += n;
        return s;
      },
      out, level, threads);
}

namespace {

Result<DeflatedFile> deflateBlocks(const NextBlock& nextBlock, const std::string& out, int level, unsigned threads) {
  threads = std::max(1u, threads);
  Fd dst;
  dst.fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (dst.fd < 0) return failFile("backup_write_failed", "open " + out, errno);

  // A pipeline: this thread reads blocks, the workers compress them side by side, and the
  // writer puts them out in their order, so reading, compressing and writing overlap. At
  // most a few blocks per worker are held at once.
  const size_t maxHeld = static_cast<size_t>(threads) * 3;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::pair<size_t, std::unique_ptr<Block>>> waiting;  // read, not yet taken
  std::map<size_t, std::unique_ptr<Block>> compressed;            // not yet written
  size_t held = 0;
  bool readAll = false;
  std::string error;  // the first failure; every thread stops at it
  DeflatedFile res;

  auto worker = [&] {
    std::unique_lock lk(mu);
    for (;;) {
      changed.wait(lk, [&] { return !error.empty() || !waiting.empty() || readAll; });
      if (!error.empty() || waiting.empty()) return;
      auto [index, block] = std::move(waiting.front());
      waiting.pop_front();
      lk.unlock();
      compressBlock(*block, level);
      lk.lock();
      if (!block->error.empty() && error.empty()) error = block->error;
      compressed.emplace(index, std::move(block));
      changed.notify_all();
    }
  };
  auto writer = [&] {
    std::unique_lock lk(mu);
    for (size_t next = 0;; ++next) {
      changed.wait(lk, [&] { return !error.empty() || compressed.count(next) > 0; });
      if (!error.empty()) return;
      auto block = std::move(compressed.at(next));
      compressed.erase(next);
      lk.unlock();
      auto w = writeAll(dst.fd, block->out);
      lk.lock();
      if (!w) {
        if (error.empty()) error = w.error();
        changed.notify_all();
        return;
      }
      res.crc = static_cast<std::uint32_t>(crc32_combine(res.crc, block->crc, static_cast<z_off_t>(block->in.size())));
      res.size += block->in.size();
      res.compressedSize += block->out.size();
      --held;
      changed.notify_all();
      if (block->last) return;
    }
  };

  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  std::thread writing(writer);
  {
    std::string carry;  // the window before the next block
    auto next = nextBlock();
    // One block is read ahead so the last block of the file is known to be the last.
    for (size_t index = 0; next; ++index) {
      auto b = std::make_unique<Block>();
      b->in = std::move(*next);
      b->dict = carry;
      if (b->in.size() >= kWindow) {
        carry = b->in.substr(b->in.size() - kWindow);
      } else {
        carry += b->in;
        if (carry.size() > kWindow) carry.erase(0, carry.size() - kWindow);
      }
      next = nextBlock();
      b->last = next && next->empty();
      std::unique_lock lk(mu);
      if (!next && error.empty()) error = next.error();
      changed.wait(lk, [&] { return !error.empty() || held < maxHeld; });
      if (!error.empty()) break;
      ++held;
      bool last = b->last;
      waiting.emplace_back(index, std::move(b));
      changed.notify_all();
      if (last) break;
    }
    std::lock_guard lk(mu);
    if (!next && error.empty()) error = next.error();  // the very first read failed
    readAll = true;
    changed.notify_all();
  }
  for (auto& t : pool) t.join();
  // With every block compressed (or a failure), the writer ends on the last block.
  writing.join();
  if (!error.empty()) return fail(error);
  if (::close(dst.fd) != 0) {
    dst.fd = -1;
    return failFile("backup_write_failed", "close " + out, errno);
  }
  dst.fd = -1;
  return res;
}

}  // namespace
}  // namespace mivak
