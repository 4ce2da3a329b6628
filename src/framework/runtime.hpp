// The async runtime: a pool of worker threads running C++20 coroutines, and a separate
// blocking pool for work that would otherwise stall the workers (disk walks, decoding, downloads).
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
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
  // Deliberately not a coroutine: GCC 12 destroys the copies of a coroutine's non-trivial
  // parameters (a closure owning a string, say) twice, so the closure travels in plain handlers.
  template <class F>
  auto blocking(F f) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto& pool = blocking_;
    if constexpr (std::is_void_v<R>) {
      return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(std::exception_ptr)>(
          [&pool](auto handler, F fn) {
            auto home = boost::asio::get_associated_executor(handler);
            boost::asio::post(pool, [handler = std::move(handler), fn = std::move(fn), home]() mutable {
              std::exception_ptr error;
              try {
                fn();
              } catch (...) {
                error = std::current_exception();
              }
              boost::asio::dispatch(home, [handler = std::move(handler), error]() mutable { handler(error); });
            });
          },
          boost::asio::use_awaitable, std::move(f));
    } else {
      static_assert(std::is_default_constructible_v<R>, "blocking work must answer a default-constructible value");
      return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(std::exception_ptr, R)>(
          [&pool](auto handler, F fn) {
            auto home = boost::asio::get_associated_executor(handler);
            boost::asio::post(pool, [handler = std::move(handler), fn = std::move(fn), home]() mutable {
              std::exception_ptr error;
              R value{};
              try {
                value = fn();
              } catch (...) {
                error = std::current_exception();
              }
              boost::asio::dispatch(home, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                handler(error, std::move(value));
              });
            });
          },
          boost::asio::use_awaitable, std::move(f));
    }
  }

  // Stops accepting work and joins the threads (process exit).
  void shutdown();

 private:
  boost::asio::thread_pool async_;
  boost::asio::thread_pool blocking_;
};

}  // namespace velmar::fw
