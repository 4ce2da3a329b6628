// Plays real audio through velmar-harness into ALSA's file sink and compares what was captured
// with FFmpeg's own decode of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "player_test_support.hpp"

using namespace player_test;

namespace {

// Every test makes its audio with ffmpeg, has the harness play it to the end, and compares the
// 16-bit samples that reached the capture file with reference_pcm's decode of the same files. A
// Session holds one harness and one capture for the length of a test. play_all must have returned
// before captured() is read, as it waits for the playlist to finish. The capture grows with every
// playback in a Session, so a test that plays twice has to skip or expect the earlier samples.
struct Session {
  // The order of these members matters: capture is built from dir, and h from both. Destruction
  // runs backwards, so the harness goes before the folder its sink writes to.
  TempDir dir;
  fs::path capture = dir / "capture.raw";
  Harness h{file_sink_config(dir, capture)};

  // Plays the tracks as a playlist and waits until the player has gone past the last one.
  void play_all(const std::vector<fs::path>& files) {
    // Track ids are the positions in the list, "0", "1" and so on, so the transcript of a failed
    // run shows which entry was current.
    Json tracks = Json::array();
    for (std::size_t i = 0; i < files.size(); ++i) tracks.push_back(track(files[i].string(), std::to_string(i)));
    ASSERT_EQ(h.ok("set_playlist", {{"tracks", tracks}, {"index", 0}, {"autoPlay", true}}), Json());
    if (!wait_for_index(h, -1))
      FAIL() << "playlist did not finish; current " << h.call("get_current_track").dump() << "\n" << h.transcript();
  }
  std::vector<std::int16_t> captured() { return read_pcm(capture); }
};

// Compares b.size() samples, with b[0] against a[offset], so the caller must make sure that a
// holds at least offset + b.size() samples. Widening to int first keeps the largest possible
// difference, 65535, from overflowing.
int max_abs_diff(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t offset = 0) {
  int worst = 0;
  for (std::size_t i = 0; i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[offset + i]) - int(b[i])));
  return worst;
}

// Loudest sample in the half-open range from..to, cut to the size of s; an empty range gives 0. As
// an int, the magnitude of -32768 is a valid 32768.
int peak(const std::vector<std::int16_t>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  int p = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::abs(int(s[i])));
  return p;
}

// The file's extension makes ffmpeg pick the container, while encode names the codec, so both have
// to fit each other.
struct FormatCase {
  const char* name;
  const char* file;
  const char* encode;  // ffmpeg output options
  int tolerance;       // in 16-bit steps
};

class FormatCapture : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCapture, CaptureMatchesFfmpegDecode) {
  const auto& c = GetParam();
  Session s;
  auto file = s.dir / c.file;
  sh("ffmpeg -v error -y " + tone_input(1.5) + " " + c.encode + " '" + file.string() + "'");
  // The reference is decoded from the encoded file, not taken from the original tone. What the
  // encoder lost is therefore missing on both sides, and the tolerance has to cover only the
  // difference between two decoders.
  auto reference = reference_pcm(file, s.dir / "ref.raw");
  s.play_all({file});
  auto got = s.captured();
  // Equal length shows that no encoder padding was played and no tail was lost. It also has to
  // hold before max_abs_diff, which indexes got by the size of reference.
  ASSERT_EQ(got.size(), reference.size()) << c.name;
  EXPECT_LE(max_abs_diff(got, reference), c.tolerance) << c.name;
  // Two silent streams would match as well. The tone peaks near 4096 (1/8 of 32768), so 3000
  // proves that it was really heard.
  EXPECT_GT(peak(got), 3000) << c.name;
}

// FLAC, ALAC and plain PCM must match bit for bit, so their tolerance is 0. AAC has the widest
// one, 32 steps, about 0.1% of full scale. The names become part of the test names, so they must
// be unique and use letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatCapture,
    ::testing::Values(FormatCase{"mp3", "t.mp3", "-c:a libmp3lame -b:a 192k", 1},
                      FormatCase{"flac", "t.flac", "-c:a flac", 0},
                      FormatCase{"vorbis", "t.ogg", "-c:a libvorbis", 1},
                      FormatCase{"opus", "t.opus", "-c:a libopus", 1},
                      FormatCase{"wav", "t.wav", "-c:a pcm_s16le", 0},
                      FormatCase{"aac_mp4", "t.m4a", "-c:a aac", 32},
                      FormatCase{"alac_mp4", "t_alac.m4a", "-c:a alac", 0},
                      FormatCase{"matroska", "t.mka", "-c:a flac", 0},
                      FormatCase{"caf", "t.caf", "-c:a pcm_s16le", 0},
                      FormatCase{"adpcm", "t_adpcm.wav", "-c:a adpcm_ms", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CapturePlayback, TwoHalvesOfOneFlacJoinSampleExact) {
  Session s;
  auto whole_wav = s.dir / "whole.wav";
  sh("ffmpeg -v error -y " + tone_input(2.0, 523, 311) + " -c:a pcm_s16le '" + whole_wav.string() + "'");
  // Cut at a sample count that is no multiple of any codec block size.
  sh("ffmpeg -v error -y -i '" + whole_wav.string() + "' -af atrim=end_sample=44101 -c:a flac '" +
     (s.dir / "a.flac").string() + "'");
  // end_sample is exclusive: a.flac holds samples 0 to 44100 and b.flac starts at 44101, so
  // nothing is lost or doubled at the cut.
  sh("ffmpeg -v error -y -i '" + whole_wav.string() + "' -af atrim=start_sample=44101 -c:a flac '" +
     (s.dir / "b.flac").string() + "'");
  sh("ffmpeg -v error -y -i '" + whole_wav.string() + "' -c:a flac '" + (s.dir / "whole.flac").string() + "'");
  auto reference = reference_pcm(s.dir / "whole.flac", s.dir / "ref.raw");
  s.play_all({s.dir / "a.flac", s.dir / "b.flac"});
  // FLAC is lossless, so the two halves in a row equal the whole. A single sample of silence,
  // overlap or loss at the join would shift the rest and fail here.
  EXPECT_EQ(s.captured(), reference);
}

struct PlaylistCase {
  const char* name;
  int tracks;
  double seconds;
};

class WholePlaylist : public ::testing::TestWithParam<PlaylistCase> {};

// The file sink plays instantly, so a short track ends while the next one still loads: the player
// must keep going whichever of the two comes first.
TEST_P(WholePlaylist, PlaysEveryTrackInOrder) {
  const auto& c = GetParam();
  Session s;
  std::vector<fs::path> files;
  std::vector<std::int16_t> expected;
  for (int i = 0; i < c.tracks; ++i) {
    files.push_back(s.dir / ("t" + std::to_string(i) + ".flac"));
    // Each track has its own pitch, 300 Hz for the first up to 800 Hz for the sixth, so a swapped,
    // skipped or repeated track changes the captured samples.
    const int hz = 300 + 100 * i;
    sh("ffmpeg -v error -y " + tone_input(c.seconds, hz, hz) + " -c:a flac '" + files.back().string() + "'");
    auto r = reference_pcm(files.back(), s.dir / "ref.raw");
    expected.insert(expected.end(), r.begin(), r.end());
  }
  s.play_all(files);
  EXPECT_EQ(s.captured(), expected) << c.name;
  // The whole object is compared: after the last track the index is -1 and no track is given along
  // with it.
  EXPECT_EQ(s.h.ok("get_current_track"), Json::parse(R"({"index":-1})")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Playlists, WholePlaylist,
                         ::testing::Values(PlaylistCase{"three_tracks", 3, 0.7}, PlaylistCase{"six_short_tracks", 6, 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

// One pass with the settings, after a first pass that opens the device (volume needs a player).
struct LevelCase {
  const char* name;
  double volume;
  double db;
  double normalized;
  // Factor from a reference sample to a captured one, written out as a number so that the test
  // does not repeat the player's own calculation.
  double expected_factor;
};

class Levels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Levels, CapturedAmplitudeFollowsTheCurve) {
  const auto& c = GetParam();
  Session s;
  auto file = s.dir / "tone.wav";
  // sine's default amplitude is 1/8 of full scale
  sh("ffmpeg -v error -y " + tone_input(0.5, 1000, 1000) + " -c:a pcm_s16le '" + file.string() + "'");
  auto reference = reference_pcm(file, s.dir / "ref.raw");
  s.play_all({file});
  s.h.ok("set_volume", {{"volume", c.volume}});
  s.h.ok("set_amplify_settings", {{"db", c.db}, {"normalized", c.normalized}});
  s.play_all({file});
  auto got = s.captured();
  ASSERT_EQ(got.size(), 2 * reference.size());
  // The first playback, at the default settings, fills the first reference.size() samples; the one
  // under test starts right behind it.
  std::size_t second = reference.size();
  int worst = 0;
  bool sign_kept = true;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    // Values beyond 16 bits are expected to stop at the limits: 4096 at a gain of +40 dB would be
    // about 409600 and must arrive as 32767. The allowed difference of 1 below leaves room for
    // rounding, as when 4095 * 0.5 = 2047.5.
    double want = std::clamp(std::round(reference[i] * c.expected_factor), -32768.0, 32767.0);
    worst = std::max(worst, static_cast<int>(std::abs(want - got[second + i])));
    // A positive sample that overflows instead of clipping turns up negative. A captured 0 counts
    // as kept, which volume 0 needs.
    if ((reference[i] > 0 && got[second + i] < 0) || (reference[i] < 0 && got[second + i] > 0)) sign_kept = false;
  }
  EXPECT_LE(worst, 1) << c.name;
  EXPECT_TRUE(sign_kept) << c.name << ": samples wrapped around";
}

// Volume is linear, and gain is 10^(db/20), so -40 dB gives 0.01. The normalized values follow
// 1000^(n-1): 0.5 gives 0.0316. At 0.05 that formula gives 0.0014125, and the expected factor is
// half of it, 0.00070627, so the curve falls faster near zero.
INSTANTIATE_TEST_SUITE_P(
    Curve, Levels,
    ::testing::Values(LevelCase{"volume100", 100, 0, 1, 1.0000001}, LevelCase{"volume50", 50, 0, 1, 0.5},
                      LevelCase{"volume0", 0, 0, 1, 0.0}, LevelCase{"normalized_half", 100, 0, 0.5, 0.031622779},
                      LevelCase{"normalized_0_05", 100, 0, 0.05, 0.0007062688},
                      LevelCase{"gain_minus40", 100, -40, 1, 0.010000001},
                      LevelCase{"gain_0", 100, 0, 1, 1.0000001},
                      LevelCase{"gain_plus40_clips", 100, 40, 1, 99.99999 * 1.0000001}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadInput {
  const char* name;
  const char* make;  // shell, run in the temp folder; creates "in"
  // Only the start of the message is compared, as several of these errors go on with further
  // details.
  const char* answer_prefix;
};

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, AnswerTheErrorAndLeaveThePlayerUsable) {
  const auto& c = GetParam();
  Session s;
  sh("cd '" + s.dir.path.string() + "' && " + c.make);
  auto good = s.dir / "good.flac";
  sh("ffmpeg -v error -y " + tone_input(0.3) + " -c:a flac '" + good.string() + "'");
  auto bad = (s.dir / "in").string();
  std::string e = s.h.err("load", {{"path", bad}, {"id", "x"}});
  // rfind with position 0 can match only at the very start, so this reads as "starts with".
  EXPECT_EQ(e.rfind(c.answer_prefix, 0), 0u) << c.name << ": " << e;
  e = s.h.err("set_playlist", {{"tracks", Json::array({track(bad)})}, {"index", 0}, {"autoPlay", true}});
  EXPECT_EQ(e.rfind(c.answer_prefix, 0), 0u) << c.name << ": " << e;
  s.play_all({good});
  // The capture holds the good track and nothing else, so neither failed command let a sample
  // through to the output.
  EXPECT_EQ(s.captured(), reference_pcm(good, s.dir / "ref.raw")) << c.name;
}

// Cutting the FLAC at 60 bytes keeps its marker and STREAMINFO block (42 bytes), so it is still
// recognised as FLAC and fails later than the empty file does. For missing_file the command
// creates nothing.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputs,
    ::testing::Values(
        BadInput{"empty", ": > in", "Decode error: The format of the data has not been recognized."},
        BadInput{"random_bytes", "head -c 20000 /dev/urandom > in", "Decode error: "},
        BadInput{"png", "ffmpeg -v error -f lavfi -i color=c=red:s=16x16 -frames:v 1 -f image2 in",
                 "Decode error: No streams were found by the decoder."},
        BadInput{"video_only", "ffmpeg -v error -f lavfi -i testsrc=d=1:s=64x64 -c:v mpeg4 -an -f mp4 in",
                 "Decode error: No streams were found by the decoder."},
        BadInput{"truncated_flac",
                 "ffmpeg -v error -f lavfi -i sine=d=1 -c:a flac x.flac && head -c 60 x.flac > in",
                 "Decode error: The stream contained malformed data and could not be decoded or demuxed: "},
        BadInput{"missing_file", "true", "File error: No such file or directory"},
        BadInput{"directory", "mkdir in", "File error: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A seek that arrives while the current entry still downloads is meant for it: the track starts
// there, and meanwhile the clock reads the target. The player here has sounded a track before,
// so there is an output and a seekable track that the seek could have gone to instead (the clock
// alone used to move, and the track then sounded from its start).
TEST(CapturePlayback, ASeekWhileTheTrackDownloadsStartsItThere) {
  Session s;
  HttpServer server;
  auto before = s.dir / "before.flac";
  auto chirp = s.dir / "chirp.flac";
  sh("ffmpeg -v error -y " + tone_input(0.5) + " -c:a flac '" + before.string() + "'");
  // Every offset of a chirp sounds different.
  sh("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.5*sin(2*PI*(300+200*t)*t):s=44100:d=6' -c:a flac '" +
     chirp.string() + "'");
  const auto bytes = read_file(chirp);
  server.route("/chirp.flac", Route{200, bytes, false, bytes.size() / 2});  // two seconds to arrive
  s.play_all({before});
  const std::size_t sounded_before = s.captured().size();

  Json answer;
  // set_playlist does not answer until the track has loaded, so it runs on a thread of its own
  // while this one sends the seek. answer belongs to that thread until join().
  std::thread command([&] {
    answer = s.h.call("set_playlist", {{"tracks", Json::array({track(server.url("/chirp.flac"), "chirp")})}, {"index", 0}, {"autoPlay", true}});
  });
  // The seek may go out only once the new playlist is in place; sent earlier, it would meet the
  // state left by the first track. The playlist is polled every 5 ms for up to 10 seconds.
  bool placed = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); !placed && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    const Json list = s.h.ok("get_playlist")["tracks"];
    placed = list.size() == 1 && list[0]["id"] == "chirp";
  }
  ASSERT_TRUE(placed);
  EXPECT_EQ(s.h.ok("seek", {{"position", 3.0}}), Json());
  EXPECT_NEAR(s.h.ok("get_position")["position"].get<double>(), 3.0, 0.01) << "the clock reads the target while the track loads";
  command.join();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  ASSERT_TRUE(wait_for_index(s.h, -1)) << s.h.transcript();

  const auto got = s.captured();
  const auto reference = reference_pcm(chirp, s.dir / "ref.raw");
  const std::size_t sounded = got.size() - sounded_before;
  // Three seconds of 44100 frames with two channels: 264600 samples that must not be heard.
  const std::size_t skipped = 3 * 44100 * 2;
  // FLAC seeks land within a millisecond (44 frames) of the target.
  ASSERT_NEAR(double(reference.size() - sounded), double(skipped), 2 * 44.0) << "sounded " << sounded / 2 << " of " << reference.size() / 2 << " frames";
  const std::vector<std::int16_t> head(got.begin() + static_cast<long>(sounded_before), got.begin() + static_cast<long>(sounded_before) + 8192);
  // The comparison starts where the sound really began, reference.size() - sounded, not at the
  // exact target, so the millisecond allowed above does not count as an error. The 8192 samples
  // are 4096 frames, about 93 ms of the chirp.
  EXPECT_LE(max_abs_diff(reference, head, reference.size() - sounded), 2) << "what sounded is the chirp from where it started";
}

TEST(CapturePlayback, HttpTracksDownloadWholeAndErrorsNameTheAddress) {
  Session s;
  HttpServer server;
  auto file = s.dir / "t.flac";
  sh("ffmpeg -v error -y " + tone_input(0.5) + " -c:a flac '" + file.string() + "'");
  server.route("/ok.flac", Route{200, read_file(file)});
  // A 206 answer that carries the whole file has to play just like a 200.
  server.route("/partial.flac", Route{206, read_file(file)});
  server.route("/empty", Route{200, {}});
  const auto missing = server.url("/missing.flac");
  EXPECT_EQ(s.h.err("load", {{"path", missing}, {"id", "x"}}), "HTTP 404 Not Found for " + missing);
  EXPECT_EQ(s.h.err("load", {{"path", server.url("/empty")}, {"id", "x"}}),
            "Decode error: The format of the data has not been recognized.");
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
  // fails and no HTTP status exists to report.
  EXPECT_EQ(s.h.err("load", {{"path", "http://127.0.0.1:1/refused.flac"}, {"id", "x"}}).rfind("Network error: ", 0), 0u);
  s.play_all({server.url("/ok.flac"), server.url("/partial.flac")});
  auto reference = reference_pcm(file, s.dir / "ref.raw");
  auto twice = reference;
  twice.insert(twice.end(), reference.begin(), reference.end());
  EXPECT_EQ(s.captured(), twice);
  bool fetched_line = false, status_line = false;
  for (const auto& line : s.h.output_lines()) {
    // The logged byte count has to equal the size of the file, which shows that the body arrived
    // whole.
    if (line == "PLAYER | Fetched | " + std::to_string(read_file(file).size()) + " bytes | " + server.url("/ok.flac"))
      fetched_line = true;
    if (line.rfind("PLAYER | Load | " + missing, 0) == 0) status_line = true;
  }
  EXPECT_TRUE(fetched_line);
  EXPECT_FALSE(status_line) << "a failed download must not be reported as loaded";
}

}  // namespace
