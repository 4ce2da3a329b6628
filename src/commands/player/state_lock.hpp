// The player state's one lock. A task that fails while holding it marks it failed for good, and
// every later taker is refused with the text the interface knows.
#pragma once
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "lib/app_error.hpp"

namespace velmar::player {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

class StateLock {
 public:
  class Guard {
   public:
    explicit Guard(StateLock& lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) { lock_.mutex_.lock(); }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) lock_.poisoned_ = true;
      lock_.mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    StateLock& lock_;
    int exceptions_;
  };

  // Throws the poisoned-lock failure instead of handing out a failed state.
  [[nodiscard]] std::unique_ptr<Guard> take() {
    auto g = std::make_unique<Guard>(*this);
    if (poisoned_) {
      g.reset();
      throw AppError(kPoisonedLock);
    }
    return g;
  }
  // For work that must not throw (background continuation): nullptr when poisoned.
  [[nodiscard]] std::unique_ptr<Guard> try_take() {
    auto g = std::make_unique<Guard>(*this);
    if (poisoned_) return nullptr;
    return g;
  }
  bool poisoned() const { return poisoned_; }
  void mark_poisoned() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace velmar::player
