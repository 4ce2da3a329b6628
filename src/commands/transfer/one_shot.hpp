// A one-shot hand-over between a command of the interface and the HTTP request that waits for it.
// The sender completes the wait once; a sender dropped unsent ends the wait at once, so a request
// displaced by a newer one is answered without waiting for its deadline.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace velmar::transfer {

template <class T>
using OneShotChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotChannel<T>> channel) : channel_(std::move(channel)) {}
  OneShotSender(OneShotSender&& other) noexcept : channel_(std::move(other.channel_)) {}
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // A receiver that has already gone (its deadline passed) simply never reads the value.
  void send(T value) {
    if (!channel_) return;
    channel_->try_send(boost::system::error_code{}, std::move(value));
    channel_.reset();
  }

 private:
  void drop() {
    if (channel_) channel_->close();
    channel_.reset();
  }
  std::shared_ptr<OneShotChannel<T>> channel_;
};

enum class WaitEnd { Sent, Dropped, TimedOut };

template <class T>
struct Waited {
  WaitEnd end = WaitEnd::TimedOut;
  T value{};
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<OneShotChannel<T>> channel) : channel_(std::move(channel)) {}

  // Waits for the sender until deadline. A value that comes later is never read.
  boost::asio::awaitable<Waited<T>> wait_until(std::chrono::steady_clock::time_point deadline) {
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    boost::asio::steady_timer timer(channel_->get_executor(), deadline);
    // The channel is safe to cancel from any thread; the timer's handler touches nothing else.
    timer.async_wait([channel = channel_, timed_out](boost::system::error_code ec) {
      if (ec) return;
      timed_out->store(true);
      channel->cancel();
    });
    auto [ec, value] =
        co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    timer.cancel();
    Waited<T> out;
    if (!ec) {
      out.end = WaitEnd::Sent;
      out.value = std::move(value);
    } else {
      out.end = timed_out->load() ? WaitEnd::TimedOut : WaitEnd::Dropped;
    }
    // Nothing may complete this wait any more: a late send finds a closed channel.
    channel_->close();
    co_return out;
  }

 private:
  std::shared_ptr<OneShotChannel<T>> channel_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot(boost::asio::any_io_executor executor) {
  auto channel = std::make_shared<OneShotChannel<T>>(executor, 1);
  return {OneShotSender<T>(channel), OneShotReceiver<T>(channel)};
}

}  // namespace velmar::transfer
