// A real-time sink for the player tests: a private PulseAudio server with a null sink, and a
// recording of that sink's monitor that remembers when each piece of sound arrived.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player_test_support.hpp"

namespace player_test {

using SteadyClock = std::chrono::steady_clock;

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  bool ready() const { return ready_; }
  // Ends the server (its clients lose their streams) and starts a fresh one on the same socket.
  void stop();
  bool start();
  fs::path socket() const { return dir_ / "pa.sock"; }
  std::string server() const { return "unix:" + socket().string(); }
  std::string log() const;
  int pid() const { return pid_; }

 private:
  TempDir dir_;
  int pid_ = -1;
  bool ready_ = false;
};

// parec of the null sink's monitor. Every block of kBlockFrames frames is sound or silence, and
// carries the time its last frame reached us (an upper bound of when it was played).
class MonitorRecording {
 public:
  static constexpr std::size_t kBlockFrames = 220;  // 5 ms at 44100 Hz
  explicit MonitorRecording(const PulseServer& server);
  ~MonitorRecording();
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  struct Block {
    bool sound;
    SteadyClock::time_point at;
    int peak = 0;       // the largest sample, in 16-bit steps
    int crossings = 0;  // sign changes of the left channel, the one before the block's first frame included
  };
  std::vector<Block> blocks();
  // Waits until a block that arrived after t is there, so later questions about t have answers.
  bool wait_past(SteadyClock::time_point t, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The arrival of the first sound block after t.
  std::optional<SteadyClock::time_point> sound_after(SteadyClock::time_point t);
  // The arrival of the first silent block after t that starts a silence of at least `run`.
  std::optional<SteadyClock::time_point> silence_after(SteadyClock::time_point t, std::chrono::milliseconds run);
  // Sound heard up to t, in seconds.
  double sound_seconds_until(SteadyClock::time_point t);
  bool any_sound_between(SteadyClock::time_point from, SteadyClock::time_point to);
  // The arrival of the first sound block after t whose peak is at most `level`.
  std::optional<SteadyClock::time_point> quieter_after(SteadyClock::time_point t, int level);
  // Breaks in the sound: runs of at least `run` frames of digital silence between sound, each
  // with the arrival of the block where it ended, for breaks ending after `from` and up to `to`.
  struct Break {
    SteadyClock::time_point at;
    std::size_t frames;
  };
  std::vector<Break> breaks_between(SteadyClock::time_point from, SteadyClock::time_point to, std::size_t run);

  // The pitch of a sine tone over 100 ms windows: which of the test's tracks sounded. A run is
  // one pitch (within 15 Hz) over at least `least` consecutive sounding windows; windows across a
  // change of track fall between two pitches and are left out.
  struct Tone {
    int hz;
    SteadyClock::time_point from, to;  // arrivals of the run's first and last windows
  };
  std::vector<Tone> tones_between(SteadyClock::time_point from, SteadyClock::time_point to, int least = 3);
  // The pitch of the last 100 ms that arrived by t; none when any of it was silent.
  std::optional<int> pitch_before(SteadyClock::time_point t);

 private:
  void reader();
  int pid_ = -1, fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::vector<Break> breaks_;  // every run of silence of 1 ms or more that ended
};

// The harness sounding into a fresh sound server, and the recording of it.
struct RealTime {
  TempDir dir;
  PulseServer pulse;
  std::unique_ptr<MonitorRecording> rec;
  std::unique_ptr<Harness> h;
  bool recording = false;

  explicit RealTime(std::map<std::string, std::string> env = {});
  void record();
  // A stereo FLAC tone: 440 and 660 Hz, or `hz` on both sides (a pitch that names the track).
  fs::path tone(const std::string& name, double seconds, int hz = 0);
  std::string state();
  double position();
  std::int64_t index();
  // Runs the command and answers the time just before it was sent.
  SteadyClock::time_point at(const std::string& cmd, const Json& args = Json::object());
};

inline double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

#define REQUIRE_PULSE(rt)                                                                 \
  ASSERT_TRUE((rt).pulse.ready()) << "pulseaudio did not start:\n" << (rt).pulse.log(); \
  ASSERT_TRUE((rt).recording) << "parec delivered nothing"

}  // namespace player_test
