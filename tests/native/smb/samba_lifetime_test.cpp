// The tests' smbd ends with the test that started it, however that test ends: a test killed by its
// time limit runs no destructor, and an smbd left behind keeps its port and its processes for ever.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "../harness_client/test_service.hpp"
#include "smb_rig.hpp"

using namespace velmar::testing;
using namespace std::chrono_literals;

namespace {

// Holds a connection to `port` from a process of its own (not the test's, whose end would close
// it), so that smbd has a process serving a connection when the test is killed. It ends when the
// server closes the connection, or after two minutes.
pid_t hold_connection(int port) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::alarm(120);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(1);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  return pid;
}

TEST(SambaLifetime, EndsWithAKilledTestAndTheConnectionsItServes) {
  const auto left = test_service::left_after_killed_test(
      [] {
        auto* server = new SambaServer;  // never destroyed: the test process is killed
        server->start();
        const pid_t master = server->pid();
        const auto before = test_service::children_of(master).size();
        hold_connection(server->port());
        // Watched once smbd has a process for the held connection beside its helpers.
        std::vector<pid_t> watched;
        for (int i = 0; i < 500 && watched.size() <= before; ++i) {
          watched = test_service::children_of(master);
          std::this_thread::sleep_for(20ms);
        }
        if (watched.size() <= before) throw std::runtime_error("smbd served no connection");
        watched.push_back(master);
        return watched;
      },
      60s);
  EXPECT_TRUE(left.empty()) << left.size() << " smbd processes outlived the test that started them";
}

}  // namespace
