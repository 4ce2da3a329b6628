// The JSON answers and error texts of the player commands, through velmar-harness.
#include <gtest/gtest.h>

#include "pulse_sink.hpp"

using namespace player_test;

namespace {

// Sends single commands to the harness and compares their answers, mostly as dumped text, so key
// order and number formatting count as well as values. Tests that need no sound use a Harness with
// an empty path, which has no output device. Those that need a loaded track use a Session, which
// plays into a capture file. Transport states are read from a RealTime session, where a track
// lasts as long as its sound.
struct Session {
  TempDir dir;
  fs::path capture = dir / "capture.raw";
  Harness h{file_sink_config(dir, capture)};
  fs::path tone(const std::string& name, double seconds = 0.3) {
    auto f = dir / name;
    sh("ffmpeg -v error -y " + tone_input(seconds) + " -c:a flac '" + f.string() + "'");
    return f;
  }
};

TEST(CommandAnswers, BeforeAnyLoad) {
  Harness h{fs::path()};
  EXPECT_EQ(h.ok("get_position").dump(), R"({"position":0.0,"duration":0.0})");
  EXPECT_EQ(h.ok("get_volume").dump(), R"({"volume":100.0})");
  EXPECT_EQ(h.ok("get_amplify_settings").dump(), R"({"db":0.0,"normalized":1.0})");
  EXPECT_EQ(h.ok("get_transport_info").dump(), R"({"state":"STOPPED"})");
  EXPECT_EQ(h.ok("get_current_track").dump(), R"({"index":-1})");
  EXPECT_EQ(h.ok("get_playlist").dump(), R"({"tracks":[]})");
  // Without a player the volume is accepted but not kept: the next answer is still 100.
  EXPECT_EQ(h.ok("set_volume", {{"volume", 50}}), Json());
  EXPECT_EQ(h.ok("get_volume").dump(), R"({"volume":100.0})");
  EXPECT_EQ(h.err("play"), "Nothing to play: the playlist is empty");
  // Pausing with nothing loaded succeeds quietly, while play and seek in the same state are
  // errors.
  EXPECT_EQ(h.ok("pause"), Json());
  EXPECT_EQ(h.err("seek", {{"position", 1.0}}), "Seeking is not supported for this audio source");
  EXPECT_EQ(h.err("seek_index", {{"index", 0}}), "Index out of bounds");
}

TEST(CommandAnswers, NoOutputDeviceIsAnErrorNotACrash) {
  TempDir dir;
  auto f = dir / "t.flac";
  sh("ffmpeg -v error -y " + tone_input(0.2) + " -c:a flac '" + f.string() + "'");
  Harness h{fs::path()};
  EXPECT_EQ(h.err("load", {{"path", f.string()}, {"id", "x"}}), "Could not find any output device");
  // The second attempt must fail in the same way, so the first leaves nothing behind that changes
  // the answer.
  EXPECT_EQ(h.err("load", {{"path", f.string()}, {"id", "x"}}), "Could not find any output device");
  EXPECT_EQ(h.ok("get_transport_info").dump(), R"({"state":"STOPPED"})");
}

struct AmplifyCase {
  double db, normalized;
  const char* answer;
};

TEST(CommandAnswers, AmplifySettingsAreHeldToTheirRanges) {
  Harness h{fs::path()};
  // Values out of range are moved to the nearest limit, not refused: db stays within -40 to 40 and
  // normalized within 0 to 1. The last row shows that both keep double precision, as 0.1 passed
  // through a 32-bit float would come back as 0.10000000149.
  for (auto c : {AmplifyCase{60, 2, R"({"db":40.0,"normalized":1.0})"},
                 AmplifyCase{-100, -1, R"({"db":-40.0,"normalized":0.0})"},
                 AmplifyCase{5.5, 0.25, R"({"db":5.5,"normalized":0.25})"},
                 AmplifyCase{0.1, 0.3, R"({"db":0.1,"normalized":0.3})"}}) {
    h.ok("set_amplify_settings", {{"db", c.db}, {"normalized", c.normalized}});
    EXPECT_EQ(h.ok("get_amplify_settings").dump(), c.answer);
  }
}

TEST(CommandAnswers, ArgumentErrorsChangeNothing) {
  Harness h{fs::path()};
  EXPECT_EQ(h.err("set_playlist", {{"tracks", Json::array()}, {"index", 0}}),
            "invalid args `autoPlay` for command `set_playlist`: command set_playlist missing required key autoPlay");
  EXPECT_EQ(h.err("seek", {{"position", "x"}}),
            "invalid args `position` for command `seek`: invalid type: string \"x\", expected f64");
  // Only the start is compared here; the text after it, on why -1 is refused, is left open.
  EXPECT_EQ(h.err("seek_index", {{"index", -1}}).rfind("invalid args `index` for command `seek_index`: ", 0), 0u);
  EXPECT_EQ(h.err("load", {{"path", "/x"}}),
            "invalid args `id` for command `load`: command load missing required key id");
  Json no_artwork = {{"url", "u"}, {"id", "i"}, {"title", "t"}, {"artist", "a"}, {"album", "b"}};
  EXPECT_EQ(h.err("add_to_playlist", {{"tracks", Json::array({no_artwork})}}),
            "invalid args `tracks` for command `add_to_playlist`: missing field `artwork`");
  // A track may also be written as an array of its six fields in order. Too few and too many
  // elements have different messages, so 2 and 7 are both tried.
  EXPECT_EQ(h.err("add_to_playlist", {{"tracks", Json::array({Json::array({"a", "b"})})}}),
            "invalid args `tracks` for command `add_to_playlist`: invalid length 2, expected struct TrackItem with 6 "
            "elements");
  EXPECT_EQ(h.err("add_to_playlist", {{"tracks", Json::array({Json::array({"a", "b", "c", "d", "e", "f", "g"})})}}),
            "invalid args `tracks` for command `add_to_playlist`: invalid length 7, expected fewer elements in array");
  // Several of the refused commands carried tracks, and none of them may have left an entry
  // behind.
  EXPECT_EQ(h.ok("get_playlist").dump(), R"({"tracks":[]})");
}

TEST(CommandAnswers, TrackItemsComeBackWithTheirSixKeysInOrder) {
  Harness h{fs::path()};
  // The keys are sent in a different order and with an unknown one among them. The answer has to
  // drop "extra" and use the fixed order.
  Json extra = {{"artwork", "w"}, {"album", "b"}, {"extra", 1}, {"artist", "a"}, {"title", "t"}, {"id", "i"}, {"url", "u"}};
  // Nothing at position 1 follows the current entry 0, so nothing is loaded yet.
  h.ok("add_to_playlist", {{"tracks", Json::array({extra})}});
  // Adding an empty list is allowed and leaves the playlist as it was.
  h.ok("add_to_playlist", {{"tracks", Json::array()}});
  EXPECT_EQ(h.ok("get_playlist").dump(),
            R"({"tracks":[{"url":"u","id":"i","title":"t","artist":"a","album":"b","artwork":"w"}]})");
}

TEST(CommandAnswers, VolumeAnswersIn32BitArithmetic) {
  Session s;
  auto f = s.tone("t.flac");
  s.h.ok("load", {{"path", f.string()}, {"id", "x"}});
  // The volume is held as a 32-bit fraction of 1. 50 becomes 0.5, which is exact; 15 becomes 0.15,
  // slightly too large as a float, and times 100 it rounds to 15.000001. 150 stops at 100.
  for (auto [set, answer] : std::vector<std::pair<double, const char*>>{
           {50, R"({"volume":50.0})"}, {15, R"({"volume":15.000001})"}, {150, R"({"volume":100.0})"}}) {
    s.h.ok("set_volume", {{"volume", set}});
    EXPECT_EQ(s.h.ok("get_volume").dump(), answer);
  }
}

TEST(CommandAnswers, VolumeStaysOnItsScaleAndNumbersBeyondAFloatAreRefused) {
  Session s;
  auto f = s.tone("t.flac");
  s.h.ok("load", {{"path", f.string()}, {"id", "x"}});
  struct Case {
    double volume;
    const char* answer;  // get_volume afterwards
    bool refused;
  };
  // The largest 32-bit float is about 3.4028e38. 3.4e38 still fits and is cut to 100, while 3.5e38
  // does not and is refused. The rows share one session, so a refused row shows the volume left by
  // the row before it: -3.5e38 has to leave 100, where a cut to the scale would give 0.
  const Case cases[] = {
      {40, R"({"volume":40.0})", false},    {-50, R"({"volume":0.0})", false},
      {150, R"({"volume":100.0})", false},  {3.4e38, R"({"volume":100.0})", false},
      {1e308, R"({"volume":100.0})", true}, {3.5e38, R"({"volume":100.0})", true},
      {-3.5e38, R"({"volume":100.0})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    if (c.refused) {
      EXPECT_EQ(s.h.err("set_volume", {{"volume", c.volume}}).rfind("invalid args `volume` for command `set_volume`: ", 0), 0u);
    } else {
      EXPECT_EQ(s.h.ok("set_volume", {{"volume", c.volume}}), Json());
    }
    EXPECT_EQ(s.h.ok("get_volume").dump(), c.answer);
  }
}

// In real time, so that the tracks are still sounding when the states are read (a file sink
// plays them out at once, and a finished playlist reports itself stopped).
TEST(CommandAnswers, TransportStatesFollowTheCommands) {
  RealTime rt;
  REQUIRE_PULSE(rt);
  // Twenty seconds are far more than the test takes, so no track ends by itself and changes the
  // state between two checks.
  auto f = rt.tone("t.flac", 20);
  Json tracks = Json::array({track(f.string(), "a"), track(f.string(), "b")});
  // With autoPlay off the first track is loaded but held, which reports as PAUSED and not as
  // STOPPED.
  rt.h->ok("set_playlist", {{"tracks", tracks}, {"index", 0}, {"autoPlay", false}});
  EXPECT_EQ(rt.state(), "PAUSED");
  rt.h->ok("play");
  EXPECT_EQ(rt.state(), "PLAYING");
  rt.h->ok("stop");
  EXPECT_EQ(rt.state(), "STOPPED");
  EXPECT_EQ(rt.h->ok("get_position").dump(), R"({"position":0.0,"duration":0.0})");
  // Polls after a stop do not take the stopped sources for finished ones: the index stays put.
  auto index = rt.h->ok("get_current_track")["index"];
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rt.h->ok("get_current_track")["index"], index);
  EXPECT_EQ(rt.h->ok("get_position").dump(), R"({"position":0.0,"duration":0.0})");
  // stop keeps the playlist, so choosing an entry afterwards starts playback without a new
  // set_playlist.
  rt.h->ok("seek_index", {{"index", 1}});
  EXPECT_EQ(rt.state(), "PLAYING");
  // Index 0 is accepted with an empty list here, although seek_index refuses it on an empty
  // playlist. Replacing the list this way ends playback and clears the current track.
  rt.h->ok("set_playlist", {{"tracks", Json::array()}, {"index", 0}, {"autoPlay", false}});
  EXPECT_EQ(rt.state(), "STOPPED");
  EXPECT_EQ(rt.h->ok("get_current_track").dump(), R"({"index":-1})");
}

TEST(CommandAnswers, SeekIsRefusedForImpossiblePositions) {
  Session s;
  auto f = s.tone("t.flac");
  // The track is held paused so that the clock stands still; otherwise the position read after the
  // seek could not be required to equal 0.1.
  s.h.ok("set_playlist", {{"tracks", Json::array({track(f.string())})}, {"index", 0}, {"autoPlay", false}});
  EXPECT_EQ(s.h.err("seek", {{"position", -1.0}}).rfind("Seek failed: ", 0), 0u);
  EXPECT_EQ(s.h.ok("seek", {{"position", 0.1}}), Json());
  auto p = s.h.ok("get_position");
  EXPECT_DOUBLE_EQ(p["position"].get<double>(), 0.1);
  EXPECT_NEAR(p["duration"].get<double>(), 0.3, 1e-6);
  // Far past the end (but below 2^64 s): the position is the track's end, not a time it never had.
  EXPECT_EQ(s.h.ok("seek", {{"position", 1.5e19}}), Json());
  p = s.h.ok("get_position");
  EXPECT_DOUBLE_EQ(p["position"].get<double>(), p["duration"].get<double>());
}

}  // namespace
