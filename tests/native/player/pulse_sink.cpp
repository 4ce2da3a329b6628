/*
 * Runs a private PulseAudio server and a parec child, and turns the recorded bytes into timed
 * blocks and breaks that tests can query. One thread reads the pipe and appends under mutex_; the
 * queries work on a copy or hold the same mutex. Times are arrivals on the steady clock, so a test
 * calls wait_past before asking about a recent moment. RealTime brings the parts up in order:
 * server, recording, then the harness that plays into the socket.
 */
#include "pulse_sink.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../harness_client/test_service.hpp"

namespace player_test {


PulseServer::PulseServer() { start(); }

bool PulseServer::start() {
  ready_ = false;
  std::error_code ec;
  // A leftover socket file would satisfy the exists() check below before the new server is up. The
  // error_code form keeps a missing file from throwing.
  fs::remove(socket(), ec);
  const std::string run = dir_.path.string();
  // It never ends by itself: it goes with the test, however the test ends (a timeout's SIGKILL too).
  pid_ = test_service::start({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + run, "HOME=" + run,
                              "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--disallow-exit", "-L", "module-null-sink sink_name=vsink rate=44100 channels=2", "-L",
                              "module-native-protocol-unix auth-anonymous=1 socket=" + run + "/pa.sock"},
                             dir_.path / "pa.log");
  // Ready once a client can talk to it.
  auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  while (SteadyClock::now() < deadline) {
    if (fs::exists(socket())) {
      // The socket file alone does not prove that the server answers, so a real client has to
      // succeed as well.
      std::string probe = "PULSE_SERVER='" + server() + "' pactl info > /dev/null 2>&1";
      if (std::system(probe.c_str()) == 0) {
        ready_ = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready_;
}

void PulseServer::stop() {
  // kill with -1 would signal every process we may signal. The guard also lets the destructor
  // follow an explicit stop().
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  ready_ = false;
}

PulseServer::~PulseServer() { stop(); }

std::string PulseServer::log() const {
  std::ifstream in(dir_ / "pa.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

MonitorRecording::MonitorRecording(const PulseServer& server) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  // Built before the fork, so the child only has to read the finished string.
  const std::string address = server.server();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execlp("parec", "parec", "-s", address.c_str(), "-d", "vsink.monitor", "--raw", "--format=s16le", "--rate=44100",
             "--channels=2", "--latency-msec=5", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // With the write end closed in the parent, read() reports end of file once parec is gone, and
  // that is what ends reader().
  fd_ = out[0];
  thread_ = std::thread([this] { reader(); });
}

// The order matters: ending parec closes the pipe, which lets the reader return, and only then can
// the thread be joined and the descriptor closed.
MonitorRecording::~MonitorRecording() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void MonitorRecording::reader() {
  // A frame is two 16-bit samples, 4 bytes, so a block is 880 bytes.
  constexpr std::size_t kBlockBytes = kBlockFrames * 4;
  // Reads do not respect block borders: a full 8192-byte chunk holds 9 blocks (7920 bytes), and
  // the other 272 wait here for the next read.
  std::vector<std::uint8_t> pending;
  std::uint8_t chunk[8192];
  std::size_t quiet_run = 0;  // silent frames just before the next one
  bool negative = false;      // the sign of the last left sample
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return;
    // Every block completed by one read shares this time.
    auto now = SteadyClock::now();
    pending.insert(pending.end(), chunk, chunk + n);
    std::size_t whole = pending.size() / kBlockBytes;
    // Collected locally so that the mutex is held only for the append.
    std::vector<Block> got;
    std::vector<Break> ended;
    for (std::size_t b = 0; b < whole; ++b) {
      int peak = 0, crossings = 0;
      for (std::size_t i = 0; i < kBlockFrames; ++i) {
        const std::uint8_t* p = pending.data() + b * kBlockBytes + i * 4;
        const std::int16_t left = static_cast<std::int16_t>(p[0] | (p[1] << 8));
        if ((left < 0) != negative) ++crossings;
        negative = left < 0;
        // abs works on int here, so a sample of -32768 gives 32768 without overflow.
        int l = std::abs(left);
        int r = std::abs(static_cast<std::int16_t>(p[2] | (p[3] << 8)));
        peak = std::max({peak, l, r});
        // A tone passes zero in one or two frames; a break is a run of true silence.
        if (l <= 1 && r <= 1) {
          ++quiet_run;
        } else {
          // 44 frames are about 1 ms. A silence is stored only when sound returns, so one that is
          // still running is not in breaks_.
          if (quiet_run >= 44) ended.push_back({now, quiet_run});
          quiet_run = 0;
        }
      }
      // Sound needs a peak above 300, a coarser test than the one for breaks: a block peaking at
      // 200 counts as silent, yet its louder samples still end a quiet run.
      got.push_back({peak > 300, now, peak, crossings});
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole * kBlockBytes));
    std::lock_guard lock(mutex_);
    blocks_.insert(blocks_.end(), got.begin(), got.end());
    breaks_.insert(breaks_.end(), ended.begin(), ended.end());
  }
}

std::vector<MonitorRecording::Block> MonitorRecording::blocks() {
  std::lock_guard lock(mutex_);
  return blocks_;
}

// Arrival times never decrease, so looking at the newest block is enough.
bool MonitorRecording::wait_past(SteadyClock::time_point t, std::chrono::milliseconds timeout) {
  auto deadline = SteadyClock::now() + timeout;
  while (SteadyClock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (!blocks_.empty() && blocks_.back().at > t) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::optional<SteadyClock::time_point> MonitorRecording::sound_after(SteadyClock::time_point t) {
  for (const auto& b : blocks())
    if (b.at > t && b.sound) return b.at;
  return std::nullopt;
}

std::optional<SteadyClock::time_point> MonitorRecording::silence_after(SteadyClock::time_point t,
                                                                       std::chrono::milliseconds run) {
  auto all = blocks();
  // In whole blocks, rounded down: 300 ms is 13230 frames, so 60 blocks.
  const std::size_t need = static_cast<std::size_t>(run.count() * 44100 / 1000 / kBlockFrames);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A silence already running at t is measured from its first block after t.
    if (all[i].at <= t || all[i].sound) continue;
    std::size_t j = i;
    while (j < all.size() && !all[j].sound) ++j;
    if (j - i >= need) return all[i].at;
    // Block j is sound or the end of the list, so the loop's ++i may step over it.
    i = j;
  }
  return std::nullopt;
}

double MonitorRecording::sound_seconds_until(SteadyClock::time_point t) {
  std::size_t n = 0;
  for (const auto& b : blocks())
    if (b.at <= t && b.sound) ++n;
  // For example, 200 sounding blocks are 44000 frames, about 0.998 s.
  return static_cast<double>(n * kBlockFrames) / 44100.0;
}

bool MonitorRecording::any_sound_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  for (const auto& b : blocks())
    if (b.at > from && b.at <= to && b.sound) return true;
  return false;
}

// Silent blocks are passed over, or a gap would count as a lower volume.
std::optional<SteadyClock::time_point> MonitorRecording::quieter_after(SteadyClock::time_point t, int level) {
  for (const auto& b : blocks())
    if (b.at > t && b.sound && b.peak <= level) return b.at;
  return std::nullopt;
}

std::vector<MonitorRecording::Break> MonitorRecording::breaks_between(SteadyClock::time_point from,
                                                                      SteadyClock::time_point to, std::size_t run) {
  // Reads breaks_ in place, so it takes the mutex itself instead of going through blocks().
  std::lock_guard lock(mutex_);
  std::vector<Break> out;
  for (const auto& b : breaks_)
    if (b.at > from && b.at <= to && b.frames >= run) out.push_back(b);
  return out;
}

namespace {

constexpr std::size_t kWindowBlocks = 20;  // 100 ms

// The pitch of blocks [from, from + kWindowBlocks), or none when any is silent.
std::optional<int> window_pitch(const std::vector<MonitorRecording::Block>& all, std::size_t from) {
  // The caller guarantees that a full window exists from `from` on.
  int crossings = 0;
  for (std::size_t i = from; i < from + kWindowBlocks; ++i) {
    if (!all[i].sound) return std::nullopt;
    crossings += all[i].crossings;
  }
  const double seconds = static_cast<double>(kWindowBlocks * MonitorRecording::kBlockFrames) / 44100.0;
  // A sine crosses zero twice per cycle: 88 crossings in 4400 frames give 441 Hz. One crossing
  // more or less shifts the result by about 5 Hz, well within the 15 Hz tolerance used below.
  return static_cast<int>(std::lround(crossings / 2.0 / seconds));
}

}  // namespace

std::vector<MonitorRecording::Tone> MonitorRecording::tones_between(SteadyClock::time_point from,
                                                                    SteadyClock::time_point to, int least) {
  const auto all = blocks();
  struct Run {
    Tone tone;
    int windows;
  };
  std::vector<Run> runs;
  std::size_t i = 0, last = SIZE_MAX;  // the window that extended the last run
  while (i < all.size() && all[i].at <= from) ++i;
  for (; i + kWindowBlocks <= all.size() && all[i + kWindowBlocks - 1].at <= to; i += kWindowBlocks) {
    const auto hz = window_pitch(all, i);
    const auto at = all[i + kWindowBlocks - 1].at;
    if (!hz) continue;
    // A silent window leaves last behind, so the run cannot continue across it. The pitch is
    // compared with the run's first window, so a slow drift cannot stretch a run without limit.
    if (!runs.empty() && last + kWindowBlocks == i && std::abs(runs.back().tone.hz - *hz) <= 15) {
      runs.back().tone.to = at;
      ++runs.back().windows;
    } else {
      runs.push_back({{*hz, at, at}, 1});
    }
    last = i;
  }
  std::vector<Tone> out;
  // Short runs are dropped before joining: with least 3, five windows at 440 Hz, one at 520 and
  // four at 440 become one tone.
  for (const auto& r : runs)
    if (r.windows >= least) {
      // Two runs of one pitch broken by a window between pitches are one stretch of it.
      if (!out.empty() && std::abs(out.back().hz - r.tone.hz) <= 15) out.back().to = r.tone.to;
      else out.push_back(r.tone);
    }
  return out;
}

RealTime::RealTime(std::map<std::string, std::string> env) {
  // h stays null and recording false here, so a test has to pass REQUIRE_PULSE before it uses
  // either.
  if (!pulse.ready()) return;
  // Recording starts before the harness exists, so the first sound it plays is captured.
  record();
  h = std::make_unique<Harness>(pulse_sink_config(dir, pulse.socket()), std::move(env));
}

// Also used after a server restart, when the old parec has lost its stream.
void RealTime::record() {
  rec = std::make_unique<MonitorRecording>(pulse);
  // parec takes most of a second before the first block arrives.
  recording = rec->wait_past(SteadyClock::now(), std::chrono::seconds(10));
}

fs::path RealTime::tone(const std::string& name, double seconds, int hz) {
  auto f = dir / name;
  sh("ffmpeg -v error -y " + (hz ? tone_input(seconds, hz, hz) : tone_input(seconds)) + " -c:a flac '" + f.string() +
     "'");
  return f;
}

std::string RealTime::state() { return h->ok("get_transport_info")["state"].get<std::string>(); }
double RealTime::position() { return h->ok("get_position")["position"].get<double>(); }
std::int64_t RealTime::index() { return h->ok("get_current_track")["index"].get<std::int64_t>(); }

SteadyClock::time_point RealTime::at(const std::string& cmd, const Json& args) {
  // Taken before the command is sent, so delays measured from it include the command's own round
  // trip.
  auto t = SteadyClock::now();
  EXPECT_EQ(h->ok(cmd, args), Json()) << cmd;
  return t;
}

std::optional<int> MonitorRecording::pitch_before(SteadyClock::time_point t) {
  const auto all = blocks();
  std::size_t end = 0;
  while (end < all.size() && all[end].at <= t) ++end;
  // Too few blocks for a window; the subtraction below would wrap around.
  if (end < kWindowBlocks) return std::nullopt;
  return window_pitch(all, end - kWindowBlocks);
}

}  // namespace player_test
