// How the player moves through its playlist in real time, told apart by ear: every track is a
// sine of its own pitch, so the recording of the sink says which entry sounded when, beside what
// the player reported at that moment. Covers the playlist running out and being added to, entries
// that cannot be loaded, and play after a stop or after the end.
#include <gtest/gtest.h>

#include <atomic>

#include "pulse_sink.hpp"

using namespace player_test;
using namespace std::chrono_literals;

namespace {

// What the player reported, sampled every few milliseconds on a thread of its own.
class Reports {
 public:
  struct Sample {
    SteadyClock::time_point at;
    std::int64_t index;
    std::string state;
    double position;
  };
  explicit Reports(Harness& h) : h_(h), thread_([this] { run(); }) {}
  ~Reports() { finish(); }
  void finish() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Sample> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  // Waits until a sample begun after this call satisfies pred; answers it.
  template <class Pred>
  std::optional<Sample> wait_for(Pred pred, std::chrono::milliseconds timeout = 20s) {
    const auto from = SteadyClock::now();
    for (auto end = from + timeout; SteadyClock::now() < end; std::this_thread::sleep_for(5ms)) {
      std::lock_guard lock(mutex_);
      if (!samples_.empty() && samples_.back().at > from + 50ms && pred(samples_.back())) return samples_.back();
    }
    return std::nullopt;
  }

 private:
  void run() {
    while (!quit_) {
      const auto before = SteadyClock::now();
      const Json track = h_.call("get_current_track");
      const Json state = h_.call("get_transport_info");
      const Json position = h_.call("get_position");
      const auto after = SteadyClock::now();
      if (track.contains("ok") && state.contains("ok") && position.contains("ok")) {
        std::lock_guard lock(mutex_);
        samples_.push_back({before + (after - before) / 2, track["ok"]["index"].get<std::int64_t>(),
                            state["ok"]["state"].get<std::string>(), position["ok"]["position"].get<double>()});
      }
      std::this_thread::sleep_for(15ms);
    }
  }
  Harness& h_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::vector<Sample> samples_;
  std::thread thread_;
};

std::string pitches(const std::vector<MonitorRecording::Tone>& tones) {
  std::string out;
  for (const auto& t : tones) out += std::to_string(t.hz) + " Hz for " + std::to_string(int(ms(t.to - t.from))) + " ms; ";
  return out;
}

std::vector<int> pitch_list(const std::vector<MonitorRecording::Tone>& tones) {
  std::vector<int> out;
  for (const auto& t : tones) out.push_back(static_cast<int>(std::lround(t.hz / 50.0) * 50));
  return out;
}

// Every report of a playing entry, away from the edges of what sounded, names the entry whose
// pitch sounded then. A mismatch is reported once per entry and pitch.
void check_reports_against_sound(const std::vector<Reports::Sample>& samples,
                                 const std::vector<MonitorRecording::Tone>& tones,
                                 const std::map<std::int64_t, int>& pitch_of_index) {
  int checked = 0;
  std::map<std::pair<std::int64_t, int>, int> wrong;  // (reported entry, pitch heard) -> reports
  for (const auto& s : samples) {
    if (s.state != "PLAYING") continue;
    for (const auto& t : tones) {
      if (s.at < t.from + 150ms || s.at > t.to - 150ms) continue;
      ++checked;
      auto expected = pitch_of_index.find(s.index);
      if (expected == pitch_of_index.end() || std::abs(t.hz - expected->second) > 15) ++wrong[{s.index, t.hz}];
    }
  }
  for (const auto& [what, n] : wrong)
    ADD_FAILURE() << n << " reports named entry " << what.first << " while " << what.second << " Hz sounded";
  EXPECT_GT(checked, 10) << "too few reports fell inside what sounded";
}

// Whenever the player says it plays and its clock has run a moment, something sounds.
void check_no_clock_over_silence(RealTime& rt, const std::vector<Reports::Sample>& samples) {
  std::vector<const Reports::Sample*> silent;
  for (const auto& s : samples) {
    if (s.state != "PLAYING" || s.position < 0.3) continue;
    if (rt.rec->wait_past(s.at) && !rt.rec->pitch_before(s.at)) silent.push_back(&s);
  }
  if (!silent.empty())
    ADD_FAILURE() << silent.size() << " reports of a playing entry over silence, the first entry "
                  << silent.front()->index << " at " << silent.front()->position << " s, the last entry "
                  << silent.back()->index << " at " << silent.back()->position << " s";
}

Json entry(const std::string& url, const std::string& id) {
  Json t = track(url, id);
  t["title"] = id;
  return t;
}

// The queue ran out; tracks added then wait for Play, which starts at the first of them, and the
// player reports each entry while it sounds (not the one after it).
TEST(PlaylistFlow, TracksAddedAfterTheEndWaitForPlayAndStartAtTheFirst) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  const auto alpha = rt.tone("alpha.flac", 1.0, 300);
  const std::vector<fs::path> beta = {rt.tone("b1.flac", 1.5, 500), rt.tone("b2.flac", 1.5, 700),
                                      rt.tone("b3.flac", 1.5, 900)};
  rt.at("set_playlist", {{"tracks", Json::array({entry(alpha.string(), "alpha")})}, {"index", 0}, {"autoPlay", true}});
  ASSERT_TRUE(wait_for_index(*rt.h, -1)) << rt.h->transcript();
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now() + 200ms));
  // The interface stops a player that reports playing with no current entry; a finished one says so itself.
  if (rt.state() == "PLAYING") {
    ADD_FAILURE() << "a finished playlist is reported as playing";
    rt.at("stop");
  }
  EXPECT_EQ(rt.state(), "STOPPED");
  EXPECT_EQ(rt.position(), 0.0) << "the clock runs after the end";

  Json added = Json::array();
  for (std::size_t i = 0; i < beta.size(); ++i) added.push_back(entry(beta[i].string(), "beta" + std::to_string(i + 1)));
  const auto add = rt.at("add_to_playlist", {{"tracks", added}});
  EXPECT_EQ(rt.state(), "STOPPED") << "adding started playback";
  ASSERT_TRUE(rt.rec->wait_past(add + 1200ms));
  EXPECT_FALSE(rt.rec->any_sound_between(add, add + 1200ms)) << "adding started playback by itself: "
                                                             << pitches(rt.rec->tones_between(add, add + 1200ms, 1));
  EXPECT_EQ(rt.h->ok("get_current_track")["track"]["id"], "beta1");

  Reports reports(*rt.h);
  const auto played = rt.at("play");
  EXPECT_TRUE(reports.wait_for([](const auto& s) { return s.index == -1 && s.state == "STOPPED"; }))
      << "the added tracks did not play to their end";
  reports.finish();
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now() + 200ms));
  const auto tones = rt.rec->tones_between(played, SteadyClock::now());
  EXPECT_EQ(pitch_list(tones), (std::vector<int>{500, 700, 900})) << pitches(tones);
  check_reports_against_sound(reports.samples(), tones, {{1, 500}, {2, 700}, {3, 900}});
  auto first = rt.rec->sound_after(played);
  ASSERT_TRUE(first);
  EXPECT_LE(ms(*first - played), 300.0) << "play took too long to sound";
}

// Entries that cannot be loaded (a missing file, a 404, bytes that are no audio) are passed over
// without a break in the reports: the next entry that loads plays, each skip is announced once,
// and past the last one the player stops instead of running its clock over silence.
TEST(PlaylistFlow, EntriesThatCannotLoadArePassedOverAndAnnouncedOnce) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  HttpServer server;
  const auto a = rt.tone("a.flac", 1.2, 300), b = rt.tone("b.flac", 1.2, 500), c = rt.tone("c.flac", 1.2, 700);
  const auto garbage = rt.dir / "garbage.flac";
  sh("head -c 20000 /dev/urandom > '" + garbage.string() + "'");
  const std::string missing = (rt.dir / "missing.flac").string(), gone = server.url("/gone.flac");
  const Json list = Json::array({entry(a.string(), "a"), entry(missing, "missing"), entry(b.string(), "b"),
                                 entry(gone, "gone"), entry(c.string(), "c"), entry(garbage.string(), "garbage")});
  Reports reports(*rt.h);
  const auto started = SteadyClock::now();
  const Json answer = rt.h->call("set_playlist", {{"tracks", list}, {"index", 0}, {"autoPlay", true}});
  EXPECT_EQ(answer, (Json{{"ok", nullptr}}))
      << "a later entry that cannot be loaded failed the playlist while the first one plays";
  EXPECT_TRUE(reports.wait_for([](const auto& s) { return s.index == -1; }, 15s))
      << rt.h->transcript() << "last report: entry " << reports.samples().back().index << " "
      << reports.samples().back().state << " at " << reports.samples().back().position << " s";
  EXPECT_TRUE(reports.wait_for([](const auto& s) { return s.state == "STOPPED" && s.position == 0.0; }, 2s))
      << "past its last entry the player does not stop";
  // A few more polls, so that an announcement made twice would show.
  const auto settled = SteadyClock::now();
  reports.wait_for([&](const auto& s) { return s.at > settled + 300ms; });
  reports.finish();
  ASSERT_TRUE(rt.rec->wait_past(SteadyClock::now() + 200ms));

  const auto tones = rt.rec->tones_between(started, SteadyClock::now());
  EXPECT_EQ(pitch_list(tones), (std::vector<int>{300, 500, 700})) << pitches(tones);
  check_reports_against_sound(reports.samples(), tones, {{0, 300}, {2, 500}, {4, 700}});
  check_no_clock_over_silence(rt, reports.samples());

  struct Skip {
    std::int64_t index;
    std::string id, error_prefix, url;
  };
  const std::vector<Skip> expected = {{1, "missing", "File error: No such file or directory", missing},
                                      {3, "gone", "HTTP 404 Not Found for " + gone, gone},
                                      {5, "garbage", "Decode error: ", garbage.string()}};
  const auto events = rt.h->events("player-track-skipped");
  ASSERT_EQ(events.size(), expected.size()) << rt.h->transcript();
  const auto errors = rt.h->error_lines();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(events[i]["index"], expected[i].index);
    EXPECT_EQ(events[i]["id"], expected[i].id);
    EXPECT_EQ(events[i]["title"], expected[i].id);
    EXPECT_EQ(events[i]["error"].get<std::string>().rfind(expected[i].error_prefix, 0), 0u) << events[i].dump();
    const std::string logged = "PLAYER | Skip | " + expected[i].url + " | " + events[i]["error"].get<std::string>();
    EXPECT_EQ((std::count(errors.begin(), errors.end(), logged)), 1) << rt.h->transcript();
  }
}

// The chosen entry itself cannot be loaded: the next one plays instead; when none from it on
// loads, what played before stops and the command answers why, with nothing announced (the
// answer is the one report).
TEST(PlaylistFlow, WhenTheChosenEntryCannotLoadTheNextPlaysAndWhenNoneCanTheCommandSaysWhy) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  const auto a = rt.tone("a.flac", 20, 300), b = rt.tone("b.flac", 20, 500);
  const std::string missing = (rt.dir / "missing.flac").string();
  const auto start = rt.at("set_playlist", {{"tracks", Json::array({entry(missing, "missing"), entry(a.string(), "a")})},
                                            {"index", 0}, {"autoPlay", true}});
  EXPECT_EQ(rt.index(), 1);
  EXPECT_EQ(rt.state(), "PLAYING");
  ASSERT_TRUE(rt.rec->wait_past(start + 800ms));
  EXPECT_NEAR(rt.rec->pitch_before(start + 800ms).value_or(0), 300, 15);
  const auto skipped = rt.h->events("player-track-skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["index"], 0);

  // Seeking to an entry that cannot load goes on with the one after it.
  const Json three = Json::array({entry(a.string(), "a"), entry(missing, "missing"), entry(b.string(), "b")});
  rt.at("set_playlist", {{"tracks", three}, {"index", 0}, {"autoPlay", true}});
  const auto seeked = rt.at("seek_index", {{"index", 1}});
  EXPECT_EQ(rt.index(), 2);
  ASSERT_TRUE(rt.rec->wait_past(seeked + 800ms));
  EXPECT_NEAR(rt.rec->pitch_before(seeked + 800ms).value_or(0), 500, 15);

  const auto before = rt.h->events("player-track-skipped").size();
  const Json none = Json::array({entry(missing, "missing"), entry(missing + ".2", "missing2")});
  const auto failed = SteadyClock::now();
  EXPECT_EQ(rt.h->err("set_playlist", {{"tracks", none}, {"index", 0}, {"autoPlay", true}}),
            "File error: No such file or directory");
  EXPECT_EQ(rt.state(), "STOPPED");
  EXPECT_EQ(rt.position(), 0.0);
  EXPECT_EQ(rt.h->ok("get_current_track")["index"], 0) << "the playlist stays at the chosen entry";
  ASSERT_TRUE(rt.rec->wait_past(failed + 600ms));
  const auto silent = rt.rec->silence_after(failed, 300ms);
  ASSERT_TRUE(silent) << "what played before goes on under the new playlist";
  EXPECT_LE(ms(*silent - failed), 300.0);
  EXPECT_EQ(rt.h->events("player-track-skipped").size(), before) << "a failure the answer reports was announced too";
}

// Play on a stopped player starts its current entry again from its start, a stale pause
// included; after the end with nothing added it says there is nothing to play.
TEST(PlaylistFlow, PlayAfterAStopStartsTheCurrentEntryAgain) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  const auto a = rt.tone("a.flac", 20, 300), b = rt.tone("b.flac", 1.0, 500);
  const Json list = Json::array({entry(a.string(), "a"), entry(b.string(), "b")});
  rt.at("set_playlist", {{"tracks", list}, {"index", 0}, {"autoPlay", true}});
  Reports reports(*rt.h);
  ASSERT_TRUE(reports.wait_for([](const auto& s) { return s.position > 1.0; }));
  const auto stopped = rt.at("stop");
  EXPECT_EQ(rt.state(), "STOPPED");
  ASSERT_TRUE(rt.rec->wait_past(stopped + 500ms));
  ASSERT_TRUE(rt.rec->silence_after(stopped, 300ms)) << "stop left the sound on";

  const auto played = rt.at("play");
  EXPECT_EQ(rt.state(), "PLAYING") << "play left the stopped player silent";
  EXPECT_EQ(rt.index(), 0);
  EXPECT_LT(rt.position(), 0.5) << "the entry starts again from its start";
  ASSERT_TRUE(rt.rec->wait_past(played + 800ms));
  const auto resumed = rt.rec->sound_after(played);
  ASSERT_TRUE(resumed) << "play after stop sounded nothing";
  EXPECT_LE(ms(*resumed - played), 300.0);
  EXPECT_NEAR(rt.rec->pitch_before(played + 800ms).value_or(0), 300, 15);

  // A pause while stopped is no reason to stay silent on play.
  rt.at("stop");
  rt.at("pause");
  const auto again = rt.at("play");
  EXPECT_EQ(rt.state(), "PLAYING");
  ASSERT_TRUE(rt.rec->wait_past(again + 800ms));
  EXPECT_NEAR(rt.rec->pitch_before(again + 800ms).value_or(0), 300, 15);
  const double p1 = rt.position();
  ASSERT_TRUE(reports.wait_for([&](const auto& s) { return s.position > p1 + 0.3; }, 3s)) << "the clock stands";

  // After the last entry ended, there is nothing to play until the playlist changes.
  rt.at("seek_index", {{"index", 1}});
  ASSERT_TRUE(reports.wait_for([](const auto& s) { return s.index == -1 && s.state == "STOPPED"; }));
  EXPECT_EQ(rt.h->err("play"), "Nothing to play: the playlist has ended");
  EXPECT_EQ(rt.state(), "STOPPED");
}

}  // namespace
