#include "http/work_gate.h"

#include <algorithm>
#include <thread>

// jemalloc's control entry point, null unless the program links jemalloc (the service
// does; the sanitizer builds and some tools do not).
extern "C" int mallctl(const char*, void*, std::size_t*, void*, std::size_t) __attribute__((weak));

namespace mivak {

namespace {

// A new allocator arena; 0 when there is none to be had.
unsigned newArena() {
  unsigned arena = 0;
  std::size_t size = sizeof arena;
  if (!mallctl || mallctl("arenas.create", &arena, &size, nullptr, 0) != 0) return 0;
  return arena;
}

// Makes the calling thread allocate from `arena`; the arena it used before, or 0.
unsigned useArena(unsigned arena) {
  unsigned before = 0;
  std::size_t size = sizeof before;
  if (!mallctl || mallctl("thread.arena", &before, &size, &arena, sizeof arena) != 0) return 0;
  return before;
}

}  // namespace

// Every connection has a thread of its own, and the allocator spreads threads over many
// arenas: the pages one heavy request freed would wait in its arena, unused, while the next
// one filled another. Each slot has an arena of its own instead, and its holder allocates
// from it, so that a heavy request reuses what the one before it in that slot freed, and
// the memory of the heavy work stays that of `slots` requests.
WorkGate::WorkGate(std::size_t slots) : slots_(slots) {
  for (std::size_t i = 0; i < slots_; ++i) {
    free_.push_back(i);
    arenas_.push_back(newArena());
  }
}

WorkGate::Turn WorkGate::enter() {
  if (slots_ == 0) return nullptr;
  std::size_t slot = 0;
  {
    std::unique_lock lk(mu_);
    // Turns run in the order they were asked for: turn t may run once fewer than `slots_`
    // of the turns before it are still held.
    const std::uint64_t mine = issued_++;
    cv_.wait(lk, [&] { return mine < done_ + slots_; });
    slot = free_.back();
    free_.pop_back();
  }
  struct Held {
    WorkGate* gate;
    std::size_t slot;
    std::thread::id thread = std::this_thread::get_id();
    unsigned arenaBefore = 0;
  };
  auto* held = new Held{this, slot};
  if (arenas_[slot]) held->arenaBefore = useArena(arenas_[slot]);
  return Turn(held, [](void* p) {
    auto* h = static_cast<Held*>(p);
    // Another thread that lets go of the turn keeps the arena it has.
    if (h->gate->arenas_[h->slot] && h->arenaBefore && h->thread == std::this_thread::get_id())
      (void)useArena(h->arenaBefore);
    h->gate->leave(h->slot);
    delete h;
  });
}

void WorkGate::leave(std::size_t slot) {
  {
    std::lock_guard lk(mu_);
    ++done_;
    free_.push_back(slot);
  }
  cv_.notify_all();
}

std::size_t WorkGate::running() const {
  std::lock_guard lk(mu_);
  return static_cast<std::size_t>(std::min<std::uint64_t>(issued_ - done_, slots_));
}

std::size_t WorkGate::waiting() const {
  std::lock_guard lk(mu_);
  std::uint64_t held = issued_ - done_;
  return held > slots_ ? static_cast<std::size_t>(held - slots_) : 0;
}

std::size_t WorkGate::slotsForCores(unsigned cores) {
  return std::clamp<std::size_t>(std::size_t{cores} * 3 / 2, 2, 24);
}

}  // namespace mivak
