// Storage for the map nodes of query rows.
//
// A query of many rows would otherwise make one heap allocation per column of every row.
// While a query reads, its rows take their nodes from one arena by bumping a pointer;
// once the query returns the arena is sealed, and every later node (a column added to a
// returned row) comes from the ordinary heap. Each node records where it came from, so
// any allocator frees any node, and an arena lives exactly as long as a node or an
// allocator refers to it. Copies of a row take ordinary heap nodes, so a copied row never
// keeps a whole result's arena alive; a row that is moved keeps it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace mivak::db {

class RowArena {
 public:
  // A fresh arena, open for allocation, with one reference held by the caller.
  static RowArena* create();
  static void retain(RowArena* a) {
    if (a) a->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(RowArena* a) {
    if (a && a->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete a;
  }

  // No more nodes come from here (called by the reading thread before it hands the rows on).
  void seal() { open_ = false; }
  bool open() const { return open_; }
  void* allocate(std::size_t bytes);

 private:
  RowArena() = default;
  ~RowArena() = default;

  std::atomic<std::size_t> refs_{1};
  bool open_ = true;
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

// Every node carries a 16-byte prefix naming its arena (null for a heap node).
inline constexpr std::size_t kRowNodePrefix = 16;

void* allocateRowNode(RowArena* arena, std::size_t bytes);
void freeRowNode(void* p) noexcept;

template <class T>
class RowAllocator {
 public:
  using value_type = T;
  using is_always_equal = std::true_type;  // any allocator frees any node
  using propagate_on_container_move_assignment = std::true_type;

  RowAllocator() noexcept = default;
  explicit RowAllocator(RowArena* arena) noexcept : arena_(arena) { RowArena::retain(arena_); }
  RowAllocator(const RowAllocator& o) noexcept : arena_(o.arena_) { RowArena::retain(arena_); }
  template <class U>
  RowAllocator(const RowAllocator<U>& o) noexcept : arena_(o.arena()) {
    RowArena::retain(arena_);
  }
  RowAllocator& operator=(const RowAllocator& o) noexcept {
    if (arena_ != o.arena_) {
      RowArena::retain(o.arena_);
      RowArena::release(arena_);
      arena_ = o.arena_;
    }
    return *this;
  }
  ~RowAllocator() { RowArena::release(arena_); }

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= kRowNodePrefix, "the node prefix keeps 16-byte alignment");
    return static_cast<T*>(allocateRowNode(arena_, n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { freeRowNode(p); }

  // A copied container starts on the heap: it does not share the source's arena.
  RowAllocator select_on_container_copy_construction() const { return RowAllocator(); }

  RowArena* arena() const noexcept { return arena_; }

  template <class U>
  bool operator==(const RowAllocator<U>&) const noexcept {
    return true;
  }

 private:
  RowArena* arena_ = nullptr;
};

}  // namespace mivak::db
