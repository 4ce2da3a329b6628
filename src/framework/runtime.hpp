// The async runtime: a pool of worker threads running C++20 coroutines, and a separate
// blocking pool for work that would otherwise stall the workers (disk walks, decoding, downloads).
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace velmar::fw {

class Runtime {
 public:
  Runtime(unsigned async_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return async_.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Runs f on the blocking pool and resumes the awaiting coroutine on its own executor.
  template <class F>
  auto blocking(F f) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      co_await boost::asio::co_spawn(
          blocking_.get_executor(), [f = std::move(f)]() mutable -> boost::asio::awaitable<void> {
            f();
            co_return;
          },
          boost::asio::use_awaitable);
    } else {
      co_return co_await boost::asio::co_spawn(
          blocking_.get_executor(), [f = std::move(f)]() mutable -> boost::asio::awaitable<R> { co_return f(); },
          boost::asio::use_awaitable);
    }
  }

  // Stops accepting work and joins the threads (process exit).
  void shutdown();

 private:
  boost::asio::thread_pool async_;
  boost::asio::thread_pool blocking_;
};

}  // namespace velmar::fw
