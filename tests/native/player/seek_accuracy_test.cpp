// Where a seek lands, measured on the decoded source against FFmpeg's decode of the whole file.
#include <gtest/gtest.h>

#include "commands/player/track_source.hpp"
#include "player_test_support.hpp"

using namespace player_test;
using velmar::player::build_track_source;
using velmar::player::Duration;

namespace {

// The frame offset in `whole` where `piece` matches best, searched near `guess`.
long best_offset(const std::vector<std::int16_t>& whole, const std::vector<std::int16_t>& piece, long guess, long radius) {
  long best = -1;
  double best_err = 1e300;
  // Offsets count frames. The clamp keeps a guess near the start from indexing before the first
  // sample: guess 0 with radius 3000 searches 0 to 3000.
  for (long off = std::max(0L, guess - radius); off <= guess + radius; ++off) {
    double err = 0;
    // Two interleaved samples make a frame, hence off * 2. The error is a plain sum, so an offset
    // cut short by the end of `whole` would score too well; the last target, 198450 + 3000 + 2048
    // frames, stays clear of it.
    for (std::size_t i = 0; i < 4096 && (off * 2 + static_cast<long>(i)) < static_cast<long>(whole.size()); ++i) {
      double d = double(whole[off * 2 + i]) - piece[i];
      err += d * d;
    }
    if (err < best_err) best_err = err, best = off;
  }
  return best;
}

struct SeekCase {
  const char* name;
  const char* encode;
  const char* file;
  // At 44100 Hz, 44 frames are just under 1 ms and 1152 about 26 ms.
  long tolerance_frames;
};

class SeekAccuracy : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekAccuracy, LandsOnTheTarget) {
  const auto& c = GetParam();
  TempDir dir;
  auto file = dir / c.file;
  // A chirp: every offset sounds different, so the match is unambiguous.
  sh("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.5*sin(2*PI*(300+200*t)*t):s=44100:d=6' " +
     std::string(c.encode) + " '" + file.string() + "'");
  auto whole = reference_pcm(file, dir / "ref.raw");
  for (double target : {0.0, 1.0, 2.345, 4.5}) {
    // Opened anew for each target, so no seek starts from where the previous one left off.
    auto track = build_track_source(nullptr, file.string(), 0.0f, 1.0f);
    ASSERT_TRUE(track.seekable) << c.name;
    ASSERT_TRUE(track.source->seek(Duration(static_cast<std::int64_t>(target * 1e9)))) << c.name;
    std::vector<float> f(4096);
    // The count is in frames: 2048 fill the 4096 floats. A short read would leave zeros to be
    // matched.
    ASSERT_EQ(track.source->read(f.data(), 2048), 2048u);
    std::vector<std::int16_t> piece(4096);
    for (std::size_t i = 0; i < f.size(); ++i) piece[i] = static_cast<std::int16_t>(std::lrintf(f[i] * 32768.0f));
    long want = std::lround(target * 44100);
    // The radius exceeds the widest tolerance, 1152, so a landing just outside it is still found
    // and fails.
    long got = best_offset(whole, piece, want, 3000);
    EXPECT_LE(std::abs(got - want), c.tolerance_frames) << c.name << " at " << target << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekAccuracy,
                         ::testing::Values(SeekCase{"flac_within_1ms", "-c:a flac", "s.flac", 44},
                                           SeekCase{"mp3_within_one_frame", "-c:a libmp3lame -b:a 192k", "s.mp3", 1152},
                                           SeekCase{"vorbis", "-c:a libvorbis", "s.ogg", 44}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
