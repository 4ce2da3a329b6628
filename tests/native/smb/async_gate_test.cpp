// The lock that keeps one request at a time on a worker's socket, under many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>

#include "commands/smb_scan/async_gate.hpp"

namespace {

namespace asio = boost::asio;

TEST(AsyncGate, OneHolderAtATimeAndNobodyLost) {
  asio::thread_pool pool(8);
  velmar::smb::AsyncGate gate;
  std::atomic<int> inside{0}, overlaps{0}, done{0};
  constexpr int kTasks = 64, kRounds = 500;
  std::promise<void> all;
  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kRounds; ++i) {
            co_await gate.acquire();
            if (inside.fetch_add(1) != 0) overlaps++;
            // Give up the thread while holding the gate, as a request waiting for its answer does.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            inside.fetch_sub(1);
            gate.release();
          }
          if (done.fetch_add(1) + 1 == kTasks) all.set_value();
        },
        asio::detached);
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(overlaps.load(), 0);
  pool.join();
}

}  // namespace
