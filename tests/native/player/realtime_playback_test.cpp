// The player in real time: a PulseAudio null sink behind ALSA's pulse plugin, recorded from its
// monitor, so pausing, resuming, stopping and the position can be checked against what sounded.
#include <gtest/gtest.h>

#include "pulse_sink.hpp"

using namespace player_test;
using namespace std::chrono_literals;

namespace {

TEST(RealTimePlayback, PauseSilencesAndPlayResumes) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  auto f = rt.tone("long.flac", 20);
  auto loaded = rt.at("set_playlist", {{"tracks", Json::array({track(f.string())})}, {"index", 0}, {"autoPlay", true}});
  EXPECT_EQ(rt.state(), "PLAYING");
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(rt.rec->sound_after(loaded)) << "nothing sounded after the load";

  auto paused = rt.at("pause");
  EXPECT_EQ(rt.state(), "PAUSED");
  std::this_thread::sleep_for(700ms);
  auto played = rt.at("play");
  EXPECT_EQ(rt.state(), "PLAYING");
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now()));

  auto silent = rt.rec->silence_after(paused, 300ms);
  ASSERT_TRUE(silent) << "the sound did not stop after pause";
  EXPECT_LE(ms(*silent - paused), 150.0) << "pause took too long to silence the output";
  EXPECT_FALSE(rt.rec->any_sound_between(*silent, played)) << "sound while paused";
  auto resumed = rt.rec->sound_after(played);
  ASSERT_TRUE(resumed) << "play did not resume the sound";
  EXPECT_LE(ms(*resumed - played), 150.0) << "play took too long to resume";
  std::cout << "pause -> silence " << ms(*silent - paused) << " ms, play -> sound " << ms(*resumed - played)
            << " ms\n";
}

TEST(RealTimePlayback, StopSilencesAndAPausedLoadWaitsForPlay) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  auto f = rt.tone("long.flac", 20);
  Json list = Json::array({track(f.string(), "a"), track(f.string(), "b")});
  rt.at("set_playlist", {{"tracks", list}, {"index", 0}, {"autoPlay", true}});
  std::this_thread::sleep_for(500ms);
  auto stopped = rt.at("stop");
  EXPECT_EQ(rt.state(), "STOPPED");
  std::this_thread::sleep_for(600ms);

  // A load that does not play: paused at its start, silent until play.
  auto loaded_paused = rt.at("set_playlist", {{"tracks", list}, {"index", 0}, {"autoPlay", false}});
  EXPECT_EQ(rt.state(), "PAUSED");
  std::this_thread::sleep_for(500ms);
  auto played = rt.at("play");
  EXPECT_EQ(rt.state(), "PLAYING");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now()));

  auto silent = rt.rec->silence_after(stopped, 300ms);
  ASSERT_TRUE(silent);
  EXPECT_LE(ms(*silent - stopped), 150.0) << "stop took too long to silence the output";
  EXPECT_FALSE(rt.rec->any_sound_between(*silent, loaded_paused)) << "sound after stop";
  // The paused load starts the track and pauses it at once: at most a moment of it may sound.
  auto settled = rt.rec->silence_after(loaded_paused, 300ms);
  ASSERT_TRUE(settled);
  EXPECT_LE(ms(*settled - loaded_paused), 150.0);
  EXPECT_FALSE(rt.rec->any_sound_between(*settled, played)) << "sound while the paused load waits for play";
  auto resumed = rt.rec->sound_after(played);
  ASSERT_TRUE(resumed);
  EXPECT_LE(ms(*resumed - played), 150.0);
}

// The reported position against the sound heard so far, through playing, a pause and a resume.
TEST(RealTimePlayback, PositionFollowsWhatSounded) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  auto f = rt.tone("long.flac", 20);
  rt.at("set_playlist", {{"tracks", Json::array({track(f.string())})}, {"index", 0}, {"autoPlay", true}});
  struct Sample {
    SteadyClock::time_point at;
    double position;
  };
  std::vector<Sample> samples;
  auto sample = [&] {
    auto before = SteadyClock::now();
    double p = rt.position();
    auto after = SteadyClock::now();
    samples.push_back({before + (after - before) / 2, p});
  };
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(250ms);
    sample();
  }
  rt.at("pause");
  std::this_thread::sleep_for(400ms);
  double held = rt.position();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rt.position(), held) << "the position moved while paused";
  sample();
  rt.at("play");
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(250ms);
    sample();
  }
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now() + 200ms));
  double worst = 0;
  for (const auto& s : samples) {
    // Sound that left the sink by then; what was still in the device buffer is counted as it arrives.
    double heard = rt.rec->sound_seconds_until(s.at);
    worst = std::max(worst, std::abs(s.position - heard));
    EXPECT_NEAR(s.position, heard, 0.100) << "position " << s.position << " s, heard " << heard << " s";
  }
  std::cout << "largest gap between position and sound: " << worst * 1000 << " ms\n";
}

// A device that went away while playing is opened again by the next load.
TEST(RealTimePlayback, LostDeviceIsReopenedOnTheNextLoad) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  auto f = rt.tone("long.flac", 20);
  auto first = rt.at("load", {{"path", f.string()}, {"id", "a"}});
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(rt.rec->sound_after(first));

  rt.rec.reset();
  rt.pulse.stop();
  std::this_thread::sleep_for(500ms);
  // With no server the load fails like any missing device, and nothing is left half-made.
  EXPECT_EQ(rt.h->err("load", {{"path", f.string()}, {"id", "b"}}), "Could not find any output device");

  ASSERT_TRUE(rt.pulse.start()) << rt.pulse.log();
  rt.record();
  ASSERT_TRUE(rt.recording);
  rt.h->ok("set_volume", {{"volume", 50}});
  auto again = rt.at("load", {{"path", f.string()}, {"id", "c"}});
  EXPECT_EQ(rt.state(), "STOPPED") << "a load outside the playlist leaves the transport state to the playlist";
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now()));
  auto sounded = rt.rec->sound_after(again);
  ASSERT_TRUE(sounded) << "nothing sounded on the new device";
  EXPECT_LE(ms(*sounded - again), 300.0);
  EXPECT_EQ(rt.h->ok("get_volume"), Json::parse(R"({"volume":50.0})")) << "the volume survives the new device";
}

// A playlist that is still downloading when the next one arrives (a second Play on another album)
// neither takes the sound back when its download ends nor pauses the later one for its own autoPlay.
TEST(RealTimePlayback, APlaylistLoadOvertakenByALaterOneLeavesTheLaterPlaying) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  auto first = rt.tone("first.flac", 12);
  auto later = rt.tone("later.flac", 20);
  HttpServer server;
  const auto bytes = read_file(first);
  server.route("/first.flac", Route{200, bytes, false, bytes.size() / 2});  // two seconds to arrive
  Json first_answer;
  std::thread first_command([&] {
    first_answer = rt.h->call("set_playlist", {{"tracks", Json::array({track(server.url("/first.flac"), "first")})}, {"index", 0}, {"autoPlay", false}});
  });
  // The first playlist is in place (its track still downloading) before the later one is sent.
  bool placed = false;
  for (auto end = SteadyClock::now() + 10s; !placed && SteadyClock::now() < end; std::this_thread::sleep_for(5ms)) {
    const Json list = rt.h->ok("get_playlist")["tracks"];
    placed = list.size() == 1 && list[0]["id"] == "first";
  }
  ASSERT_TRUE(placed);
  rt.at("set_playlist", {{"tracks", Json::array({track(later.string(), "later")})}, {"index", 0}, {"autoPlay", true}});
  first_command.join();
  EXPECT_TRUE(first_answer.contains("ok")) << first_answer.dump();

  EXPECT_EQ(rt.state(), "PLAYING");
  EXPECT_EQ(rt.h->ok("get_current_track")["track"]["id"], "later");
  const Json position = rt.h->ok("get_position");
  EXPECT_NEAR(position["duration"].get<double>(), 20.0, 0.5) << "the clock is the later track's: " << position.dump();
  EXPECT_LT(position["position"].get<double>(), 5.0) << position.dump();
}

// The device buffers ahead of the speaker; a volume change must not wait for that buffer to play
// out, and the sound goes on through it.
TEST(RealTimePlayback, VolumeChangesAreHeardAtOnce) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  auto f = rt.tone("long.flac", 20);
  rt.at("set_playlist", {{"tracks", Json::array({track(f.string())})}, {"index", 0}, {"autoPlay", true}});
  std::this_thread::sleep_for(700ms);
  // sine's default amplitude is 1/8 of full scale: about 4096 steps
  auto quieter = rt.at("set_volume", {{"volume", 25}});
  std::this_thread::sleep_for(600ms);
  auto louder = rt.at("set_volume", {{"volume", 100}});
  std::this_thread::sleep_for(600ms);
  // A change while paused: what the device held resumes at the new volume.
  rt.at("pause");
  std::this_thread::sleep_for(300ms);
  rt.at("set_volume", {{"volume", 25}});
  auto resumed = rt.at("play");
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now()));
  int loudest_after_resume = 0;
  for (const auto& b : rt.rec->blocks())
    if (b.at > resumed) loudest_after_resume = std::max(loudest_after_resume, b.peak);
  EXPECT_GT(loudest_after_resume, 300) << "nothing sounded after play";
  EXPECT_LE(loudest_after_resume, 1400) << "what the device held came back at the volume from before the pause";

  auto low = rt.rec->quieter_after(quieter, 1400);
  ASSERT_TRUE(low) << "the volume did not fall";
  EXPECT_LE(ms(*low - quieter), 150.0) << "the lower volume took too long to be heard";
  std::optional<SteadyClock::time_point> high;
  for (const auto& b : rt.rec->blocks())
    if (b.at > louder && b.peak > 3000) {
      high = b.at;
      break;
    }
  ASSERT_TRUE(high) << "the volume did not rise";
  EXPECT_LE(ms(*high - louder), 150.0) << "the higher volume took too long to be heard";
  auto broke = rt.rec->silence_after(quieter - 200ms, 20ms);
  EXPECT_TRUE(!broke || *broke > louder + 500ms) << "the sound broke off around a volume change";
  std::cout << "volume down -> heard " << ms(*low - quieter) << " ms, up -> heard " << ms(*high - louder) << " ms\n";
}

// A held volume key sends a change every few tens of milliseconds: each is heard promptly, and
// the sound runs on through them without breaking off (the first may take back what the device
// held, once).
TEST(RealTimePlayback, ARunOfVolumeChangesIsHeardWithoutBreaks) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  auto f = rt.tone("long.flac", 20);
  auto loaded = rt.at("set_playlist", {{"tracks", Json::array({track(f.string())})}, {"index", 0}, {"autoPlay", true}});
  // Long enough for the device to be full and calm.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now()));
  int full = 0;
  for (const auto& b : rt.rec->blocks())
    if (b.at > loaded + 1000ms) full = std::max(full, b.peak);
  ASSERT_GT(full, 3000) << "the tone did not sound at full volume";

  struct Change {
    SteadyClock::time_point at;
    int volume;
  };
  std::vector<Change> changes;
  for (int v = 95; v >= 25; v -= 5) {
    changes.push_back({rt.at("set_volume", {{"volume", v}}), v});
    std::this_thread::sleep_for(60ms);
  }
  const auto last = changes.back().at;
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now()));

  const auto blocks = rt.rec->blocks();
  double slowest = 0;
  for (const auto& c : changes) {
    // Neighbouring levels are 5 % of full apart; a block is at a level within 1.5 % of it.
    const int level = full * c.volume / 100, slack = full * 3 / 200;
    std::optional<SteadyClock::time_point> heard;
    for (const auto& b : blocks)
      if (b.at > c.at && std::abs(b.peak - level) <= slack) {
        heard = b.at;
        break;
      }
    ASSERT_TRUE(heard) << "volume " << c.volume << " was never heard";
    slowest = std::max(slowest, ms(*heard - c.at));
    EXPECT_LE(ms(*heard - c.at), 150.0) << "volume " << c.volume << " took too long to be heard";
  }
  const auto breaks = rt.rec->breaks_between(changes.front().at, last + 400ms, 88);  // 2 ms
  EXPECT_LE(breaks.size(), 1u) << "the sound broke off " << breaks.size() << " times during the run of changes";
  std::size_t longest = 0;
  for (const auto& b : breaks) longest = std::max(longest, b.frames);
  std::cout << changes.size() << " changes 60 ms apart: slowest heard after " << slowest << " ms, " << breaks.size()
            << " breaks of 2 ms or more (longest " << longest * 1000.0 / 44100 << " ms)\n";
}

// The player reports the next track once the previous one has sounded out, not when the device
// was handed its last frame.
TEST(RealTimePlayback, TheNextTrackIsReportedWhenThePreviousHasSounded) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  auto first = rt.tone("first.flac", 1.5);
  auto quiet = rt.dir / "quiet.flac";
  sh("ffmpeg -v error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 3 -c:a flac '" + quiet.string() + "'");
  auto loaded = rt.at("set_playlist", {{"tracks", Json::array({track(first.string(), "a"), track(quiet.string(), "b")})},
                                       {"index", 0}, {"autoPlay", true}});
  std::optional<SteadyClock::time_point> moved;
  for (auto end = SteadyClock::now() + 6s; !moved && SteadyClock::now() < end; std::this_thread::sleep_for(5ms)) {
    auto before = SteadyClock::now();
    if (rt.h->ok("get_current_track")["index"] == 1) moved = before;
  }
  ASSERT_TRUE(moved) << "the playlist did not move on";
  ASSERT_TRUE(rt.rec->wait_past(*moved + 300ms));
  auto silent = rt.rec->silence_after(loaded, 300ms);
  ASSERT_TRUE(silent);
  // Blocks carry their arrival, at most a few ms after they sounded.
  EXPECT_GE(ms(*moved - *silent), -60.0) << "the next track was reported before the first one had sounded out";
  EXPECT_LE(ms(*moved - *silent), 150.0) << "the next track was reported late";
  std::cout << "track change reported " << ms(*moved - *silent) << " ms after the first track fell silent\n";
}

}  // namespace
