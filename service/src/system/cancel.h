// The process-wide cancellation signal that every background worker ends on.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mivak {

class Cancellation {
 public:
  void cancel() {
    {
      std::lock_guard lk(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool cancelled() const {
    std::lock_guard lk(mu_);
    return fired_;
  }
  // Sleeps for d or until cancelled; true when the sleep ran its full length.
  template <class Rep, class Period>
  bool sleepFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lk(mu_);
    return !cv_.wait_for(lk, d, [&] { return fired_; });
  }
  void wait() const {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace mivak
