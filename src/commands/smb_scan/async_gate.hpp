// A lock for coroutines on a multi-threaded runtime: waiting for it suspends instead of blocking,
// and the waiters get it in arrival order. (Asio's channels are not safe to share across threads.)
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>

namespace velmar::smb {

class AsyncGate {
 public:
  boost::asio::awaitable<void> acquire() {
    // Taken while free: no suspension, no hop through the executor. The lock's scope ends before
    // the co_return, so the caller can never resume (and release) while this frame still holds
    // the mutex.
    bool taken = false;
    {
      std::lock_guard lock(mutex_);
      if (!held_) held_ = taken = true;
    }
    if (taken) co_return;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        [this](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler);
          std::function<void()> resume = [h = std::make_shared<decltype(handler)>(std::move(handler)), ex]() mutable {
            boost::asio::post(ex, [h]() mutable { (*h)(); });
          };
          std::unique_lock lock(mutex_);
          if (!held_) {
            held_ = true;
            lock.unlock();
            resume();
          } else {
            waiters_.push_back(std::move(resume));
          }
        },
        boost::asio::use_awaitable);
  }

  // Passes the gate to the next waiter, or opens it.
  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace velmar::smb
