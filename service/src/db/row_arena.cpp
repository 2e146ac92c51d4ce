/*
 * Hands out node memory by bumping a pointer through chunks, or from the heap when no open arena
 * is given. The prefix before each node stores its arena, and freeRowNode reads it to choose
 * between dropping a reference and freeing heap memory. The bump itself takes no lock.
 */
#include "db/row_arena.h"

#include <algorithm>

namespace mivak::db {
namespace {

constexpr std::size_t kFirstChunk = 64 * 1024;
constexpr std::size_t kLargestChunk = 1024 * 1024;

std::size_t roundUp16(std::size_t n) { return (n + 15) & ~std::size_t{15}; }

}  // namespace

RowArena* RowArena::create() { return new RowArena(); }

void* RowArena::allocate(std::size_t bytes) {
  bytes = roundUp16(bytes);
  if (bytes > left_) {
    // Chunks grow with their number: 64 KiB, 128, 256, 384 and so on, reaching the 1 MiB cap at
    // the ninth. A larger request gets a chunk of its own size.
    std::size_t size = chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * chunks_.size() * kFirstChunk);
    size = std::max(size, bytes);
    // new[] of std::byte is aligned for any fundamental type (16 on this platform).
    chunks_.emplace_back(new std::byte[size]);
    next_ = chunks_.back().get();
    left_ = size;
  }
  void* p = next_;
  next_ += bytes;
  left_ -= bytes;
  return p;
}

void* allocateRowNode(RowArena* arena, std::size_t bytes) {
  std::byte* base;
  if (arena && arena->open()) {
    base = static_cast<std::byte*>(arena->allocate(bytes + kRowNodePrefix));
    RowArena::retain(arena);
  } else {
    arena = nullptr;
    base = static_cast<std::byte*>(::operator new(bytes + kRowNodePrefix));
  }
  *reinterpret_cast<RowArena**>(base) = arena;
  return base + kRowNodePrefix;
}

void freeRowNode(void* p) noexcept {
  if (!p) return;
  std::byte* base = static_cast<std::byte*>(p) - kRowNodePrefix;
  RowArena* arena = *reinterpret_cast<RowArena**>(base);
  if (arena) RowArena::release(arena);  // the chunk goes with the arena
  else ::operator delete(base);
}

}  // namespace mivak::db
