// The tests' sound server ends with the test that started it, however that test ends: a test
// killed by its time limit runs no destructor, and a sound server left behind runs for ever.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "../harness_client/test_service.hpp"
#include "pulse_sink.hpp"

using namespace player_test;
using namespace std::chrono_literals;

namespace {

TEST(SoundServerLifetime, EndsWhenTheTestIsKilled) {
  const auto left = test_service::left_after_killed_test(
      [] {
        auto* pulse = new PulseServer;  // never destroyed: the test process is killed
        if (!pulse->ready()) throw std::runtime_error("the sound server did not start");
        return std::vector<pid_t>{pulse->pid()};
      },
      60s);
  EXPECT_TRUE(left.empty()) << "the sound server outlived the test that started it";
}

}  // namespace
