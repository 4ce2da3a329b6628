// The tests' minidlna ends with the test that started it, however that test ends: a test killed by
// its time limit runs no destructor, and a minidlna left behind keeps port 8200 and answers every
// later search on the LAN.
#include "../harness_client/lan_rig.hpp"

namespace {

using namespace velmar::testing;
using namespace std::chrono_literals;

TEST(MiniDlnaLifetime, EndsWithAKilledTest) {
  const auto left = test_service::left_after_killed_test(
      [] {
        auto* dlna = new MiniDlna;  // never destroyed: the test process is killed
        auto watched = test_service::children_of(dlna->pid());
        watched.push_back(dlna->pid());
        return watched;
      },
      60s);
  EXPECT_TRUE(left.empty()) << left.size() << " minidlna processes outlived the test that started them";
}

}  // namespace
