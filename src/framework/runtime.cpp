/*
 * Starts two thread pools and stops both before joining either, so they wind down side by side.
 */
#include "framework/runtime.hpp"

namespace velmar::fw {

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads)
    : async_(async_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  async_.stop();
  blocking_.stop();
  async_.join();
  blocking_.join();
}

}  // namespace velmar::fw
