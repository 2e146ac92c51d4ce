// A bound on how many heavy requests run at once. A report, the payroll or the board of a
// large company builds megabytes while it runs; forty of them side by side would take
// several times the memory of 24, while the cores finish them no sooner. A request
// beyond the bound waits its turn, first come, first served.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mivak {

class WorkGate {
 public:
  // At most `slots` holders at once; 0 means no bound (every request runs at once).
  explicit WorkGate(std::size_t slots);
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;

  // A held turn: the slot is given back when the last copy of it goes.
  using Turn = std::shared_ptr<void>;

  // Waits until a slot is free and takes it.
  Turn enter();

  std::size_t slots() const { return slots_; }
  // The holders and the waiters of this moment.
  std::size_t running() const;
  std::size_t waiting() const;

  // The bound for this computer: half again as many as its cores, at least 2 and at most
  // 24. A heavy request of a company of 5,000 holds about 15 MB while it runs (its
  // figures, the text of its answer ahead of the socket, a small page cache): 24 stay
  // within 400 MB. More turns than cores keep every core busy while some of the holders
  // wait on their sockets; forty at once would answer no sooner.
  static std::size_t slotsForCores(unsigned cores);

 private:
  void leave(std::size_t slot);

  const std::size_t slots_;
  std::vector<unsigned> arenas_;  // each slot's allocator arena (0: the thread's own)
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t issued_ = 0;  // turns handed out, waiting or running
  std::uint64_t done_ = 0;    // turns given back
  std::vector<std::size_t> free_;  // the slots no turn holds
};

}  // namespace mivak
