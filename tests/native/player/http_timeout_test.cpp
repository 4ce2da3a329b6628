// Downloads from servers that never answer end with the network error within the set bounds,
// without holding up the other commands, and leave the player usable.
#include <gtest/gtest.h>

#include <future>

#include "player_test_support.hpp"

using namespace player_test;
using namespace std::chrono_literals;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(HttpTimeouts, SilentServerGivesTheNetworkErrorWithinTheStallBound) {
  TempDir dir;
  auto capture = dir / "capture.raw";
  Harness h{file_sink_config(dir, capture), {{"VELMAR_PLAYER_STALL_TIMEOUT_MS", "1000"}}};
  HttpServer server;
  server.route("/silent.flac", Route{200, {}, true});
  auto good = dir / "good.flac";
  sh("ffmpeg -v error -y " + tone_input(0.3) + " -c:a flac '" + good.string() + "'");
  const auto silent = server.url("/silent.flac");

  auto start = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] {
    return h.call("set_playlist", {{"tracks", Json::array({track(silent)})}, {"index", 0}, {"autoPlay", true}}, 20s);
  });
  // While the download hangs, the polls are answered at once.
  std::this_thread::sleep_for(300ms);
  auto poll_start = std::chrono::steady_clock::now();
  Json current = Json::object();
  current["track"] = track(silent);
  current["index"] = 0;
  EXPECT_EQ(h.ok("get_current_track"), current);
  EXPECT_TRUE(h.ok("get_position").is_object());
  EXPECT_LT(seconds_since(poll_start), 0.5) << "a poll waited for the download";

  Json answer = pending.get();
  double took = seconds_since(start);
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_EQ(answer["err"].get<std::string>().rfind("Network error: ", 0), 0u) << answer.dump();
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 5.0) << "the stall bound was not applied";
  std::cout << "silent server answered after " << took << " s: " << answer["err"].get<std::string>() << "\n";

  ASSERT_EQ(h.ok("set_playlist", {{"tracks", Json::array({track(good.string())})}, {"index", 0}, {"autoPlay", true}}),
            Json());
  ASSERT_TRUE(wait_for_index(h, -1)) << h.transcript();
  EXPECT_EQ(read_pcm(capture), reference_pcm(good, dir / "ref.raw"));
}

}  // namespace
