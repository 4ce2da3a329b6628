// The tests' sound server ends with the test that started it, however that test ends: a test
// killed by its time limit runs no destructor, and a sound server left behind runs for ever.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "pulse_sink.hpp"

using namespace player_test;
using namespace std::chrono_literals;

namespace {

// Running, not a zombie waiting for whoever adopted it to reap it.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

TEST(SoundServerLifetime, EndsWhenTheTestIsKilled) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(pipe_fds[0]);
    PulseServer pulse;
    const int pid = pulse.ready() ? pulse.pid() : -1;
    (void)!::write(pipe_fds[1], &pid, sizeof pid);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  int server = -1;
  ASSERT_EQ(::read(pipe_fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ::close(pipe_fds[0]);
  ASSERT_GT(server, 0) << "the sound server did not start";
  ASSERT_TRUE(alive(server));

  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  const auto deadline = SteadyClock::now() + 60s;
  while (alive(server) && SteadyClock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(server)) << "the sound server outlived the test that started it";
  if (alive(server)) ::kill(server, SIGKILL);
}

}  // namespace
