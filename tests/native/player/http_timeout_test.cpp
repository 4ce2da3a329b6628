// Downloads from servers that never answer, or never stop answering, end with an error within
// the set bounds, without holding up the other commands or taking the memory the body would,
// and leave the player usable.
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

// A body without end, one that announces more than a track may take, and one that trickles for
// ever: each is answered with its error in time. The buffer of a body with its length announced
// takes that length and no more; one without grows by doubling, never past the bound. (The
// default bound is checked on an announced length, which is refused before any body.)
TEST(HttpBounds, EndlessOversizedAndTricklingBodiesAreAnsweredInBoundedMemory) {
  TempDir dir;
  auto capture = dir / "capture.raw";
  HttpServer server;
  server.route("/endless", Route{200, {}, false, 0, true});
  server.route("/announced-600", Route{200, {}, false, 0, true, 600ull << 20});
  server.route("/announced-100", Route{200, {}, false, 0, true, 100ull << 20});
  server.route("/trickle", Route{200, std::vector<std::uint8_t>(1 << 20), false, 4000});
  auto good = dir / "good.flac";
  sh("ffmpeg -v error -y " + tone_input(0.3) + " -c:a flac '" + good.string() + "'");

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* path;
    std::string answer;  // its start
    double most_seconds;
    double most_mib;  // the download's share of the harness's peak memory
  };
  const std::vector<Case> cases = {
      {"endless body, bound of 64 MiB", {{"VELMAR_PLAYER_MAX_TRACK_MIB", "64"}}, "/endless",
       "Download error: the track is larger than 64 MiB", 10, 64 * 2.5},
      {"600 MiB announced, default bound", {}, "/announced-600", "Download error: the track is larger than 512 MiB", 2, 16},
      {"100 MiB announced and sent, no audio", {}, "/announced-100", "Decode error: ", 10, 100 * 1.3},
      {"trickle, download bound of 1.5 s", {{"VELMAR_PLAYER_DOWNLOAD_TIMEOUT_MS", "1500"}}, "/trickle",
       "Download error: Operation timed out after ", 5, 16},  // curl counts the bound in its own ms (1499 or 1500)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h{file_sink_config(dir, capture), c.env};
    h.ok("get_position");
    const double before = h.peak_memory_mib();
    const auto start = std::chrono::steady_clock::now();
    const Json answer =
        h.call("set_playlist", {{"tracks", Json::array({track(server.url(c.path))})}, {"index", 0}, {"autoPlay", true}}, 30s);
    const double took = seconds_since(start);
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    const std::string err = answer["err"].get<std::string>();
    EXPECT_EQ(err.rfind(c.answer, 0), 0u) << err;
    EXPECT_LT(took, c.most_seconds) << err;
    const double grew = h.peak_memory_mib() - before;
    EXPECT_LT(grew, c.most_mib) << "the download took " << grew << " MiB";
    std::cout << c.name << ": answered after " << took << " s, the peak grew by " << grew << " MiB: " << err << "\n";
    ASSERT_EQ(h.ok("set_playlist", {{"tracks", Json::array({track(good.string())})}, {"index", 0}, {"autoPlay", true}}),
              Json());
    ASSERT_TRUE(wait_for_index(h, -1)) << h.transcript();
  }
}

}  // namespace
