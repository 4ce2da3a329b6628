// Helpers of the player tests: audio made by ffmpeg, the harness as a child process with a chosen
// ALSA sink, and a small HTTP server on loopback.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/json.hpp"

namespace player_test {

namespace fs = std::filesystem;
using velmar::Json;

struct TempDir {
  TempDir();
  ~TempDir();
  fs::path path;
  fs::path operator/(const std::string& name) const { return path / name; }
};

// Runs a shell command; fails the test when it exits non-zero.
void sh(const std::string& command);
std::vector<std::uint8_t> read_file(const fs::path& p);
void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes);
// Interleaved 16-bit stereo samples.
std::vector<std::int16_t> read_pcm(const fs::path& p);
// ffmpeg's own decode of a file at 44100 Hz stereo, 16-bit.
std::vector<std::int16_t> reference_pcm(const fs::path& audio, const fs::path& scratch);
// A stereo test tone: left `left_hz`, right `right_hz`.
std::string tone_input(double seconds, int left_hz = 440, int right_hz = 660, int rate = 44100);

// ALSA configuration files for the sinks.
fs::path file_sink_config(const TempDir& dir, const fs::path& capture);
fs::path pulse_sink_config(const TempDir& dir, const fs::path& socket);

// velmar-harness serve, talked to line by line.
class Harness {
 public:
  explicit Harness(const fs::path& alsa_config, std::map<std::string, std::string> env = {});
  ~Harness();
  // Sends one command and waits for its answer line: {"ok": ...} or {"err": ...}.
  Json call(const std::string& cmd, const Json& args = Json::object(),
            std::chrono::milliseconds timeout = std::chrono::seconds(30));
  Json ok(const std::string& cmd, const Json& args = Json::object());
  std::string err(const std::string& cmd, const Json& args = Json::object());
  // Diagnostic lines the harness printed that are not answers.
  std::vector<std::string> output_lines();
  // The payloads of the events named `name` the harness delivered so far, in order.
  std::vector<Json> events(const std::string& name);
  // The most memory the harness held at once, in MiB (its peak resident size).
  double peak_memory_mib();
  // What the harness wrote to its standard error.
  std::vector<std::string> error_lines();
  // Both, for a failure message.
  std::string transcript();
  int pid() const { return pid_; }

 private:
  void reader();
  void error_reader();
  int pid_ = -1, in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::thread reader_, error_reader_;
  std::mutex mutex_;
  std::map<std::int64_t, Json> answers_;
  std::vector<std::string> lines_, err_lines_;
  std::int64_t next_id_ = 1;
};

// One route of the test server: status, body, and optionally silence (accept, never answer).
struct Route {
  int status = 200;
  std::vector<std::uint8_t> body;
  bool silent = false;
  std::uint64_t bytes_per_second = 0;  // 0: as fast as possible
  // Zeros without end instead of the body, until the client lets go; with the length announced
  // when it is not 0, else with none (the body runs until the connection closes).
  bool endless = false;
  std::uint64_t announced_length = 0;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  void route(const std::string& path, Route r);
  std::string url(const std::string& path) const;

 private:
  void serve(int client);
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::thread thread_;
  std::vector<std::thread> clients_;
};

Json track(const std::string& url, const std::string& id = "t");
// Polls get_current_track until it answers the index, or the time runs out.
bool wait_for_index(Harness& h, std::int64_t index, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace player_test
