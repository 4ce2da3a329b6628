// Awaits a condition set by a thread of its own without holding a runtime worker.
#pragma once
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace velmar::fw::gui {

template <class Ready>
boost::asio::awaitable<void> wait_until(Ready ready) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!ready()) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace velmar::fw::gui
