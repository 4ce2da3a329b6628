// Test support: a `velmar-harness serve` child process driven line by line, plus small helpers
// for temporary folders and shell commands. Header-only so each test binary takes what it uses.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmar::testing {

using Json = nlohmann::ordered_json;

inline std::string harness_path() { return std::string(VELMAR_BINARY_DIR) + "/velmar-harness"; }

// Runs a shell command; answers its exit status and standard output.
inline std::pair<int, std::string> shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + cmd);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/velmar-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    shell("chmod -R u+rwx " + shell_quote(path_.string()) + " 2>/dev/null");
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One `velmar-harness serve`: requests by id, answers and channel messages collected.
class Harness {
 public:
  // prefix: words run before the harness (e.g. setpriv ...); env: extra "KEY=value" entries;
  // capture_stderr: the program's standard error is kept as lines (err_lines) instead of shown.
  explicit Harness(std::vector<std::string> env = {}, std::vector<std::string> prefix = {},
                   bool capture_stderr = false) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (capture_stderr && pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (capture_stderr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> args = prefix;
    args.push_back(harness_path());
    args.push_back("serve");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (auto& e : env) envs.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (capture_stderr) close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start the harness");
    to_ = in[1];
    from_ = out[0];
    err_from_ = err[0];
    reader_ = std::thread([this] { read_loop(); });
    if (capture_stderr) err_reader_ = std::thread([this] { read_err_loop(); });
  }

  ~Harness() {
    if (to_ >= 0) close(to_);
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    reader_.join();
    close(from_);
    if (err_reader_.joinable()) err_reader_.join();
    if (err_from_ >= 0) close(err_from_);
  }

  pid_t pid() const { return pid_; }

  // Sends one call and waits for its answer line ({"id","ok"} or {"id","err"}).
  Json call(const std::string& cmd, const Json& args = Json::object(),
            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    int id = next_id_++;
    send(cmd, args, id);
    return wait(id, timeout);
  }

  void send(const std::string& cmd, const Json& args, int id) {
    std::string line = Json{{"cmd", cmd}, {"args", args}, {"id", id}}.dump() + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("harness write failed");
  }

  // One line as it is, for requests the harness must refuse.
  void send_raw(const std::string& line) {
    std::string l = line + "\n";
    if (write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) throw std::runtime_error("harness write failed");
  }

  // The first answer line for which pred holds (taken out), waited for.
  template <class Pred>
  Json wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if (pred(*it)) {
          Json a = *it;
          answers_.erase(it);
          return a;
        }
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) throw std::runtime_error("no answer in time");
    }
  }

  Json wait(int id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if (it->value("id", -1) == id) {
          Json a = *it;
          answers_.erase(it);
          return a;
        }
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) throw std::runtime_error("no answer in time");
    }
  }

  std::vector<Json> take_channel() {
    std::lock_guard lock(mutex_);
    std::vector<Json> out(channel_.begin(), channel_.end());
    channel_.clear();
    return out;
  }
  // Lines the program wrote that are not protocol lines (its log).
  std::vector<std::string> log_lines() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int next_id() { return next_id_++; }

  // Events the program emitted ({"event","payload"}), in order; take_events empties the list.
  std::vector<Json> take_events() {
    std::lock_guard lock(mutex_);
    std::vector<Json> out(events_.begin(), events_.end());
    events_.clear();
    return out;
  }
  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
  }
  // Standard-error lines, when the harness was started with capture_stderr.
  std::vector<std::string> err_lines() {
    std::lock_guard lock(mutex_);
    return err_;
  }
  // Waits until done() holds, checked whenever the program writes anything (done runs locked).
  template <class Done>
  bool wait_until_state(Done done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return done(); });
  }
  // Waits for a standard-output line (or, with capture_stderr, a standard-error line) holding text.
  bool wait_line(const std::string& text, std::chrono::milliseconds timeout) {
    auto holds = [&](const std::vector<std::string>& lines) {
      for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
      return false;
    };
    return wait_until_state([&] { return holds(log_) || holds(err_); }, timeout);
  }
  // Waits for the n-th event (counting from 1) named name among those not yet taken.
  std::optional<Json> wait_event(const std::string& name, std::chrono::milliseconds timeout, std::size_t n = 1) {
    std::optional<Json> found;
    wait_until_state(
        [&] {
          std::size_t seen = 0;
          for (const auto& e : events_)
            if (e.value("event", "") == name && ++seen == n) {
              found = e;
              return true;
            }
          return false;
        },
        timeout);
    return found;
  }

 private:
  void read_loop() {
    std::string pending;
    char buf[65536];
    for (;;) {
      ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        std::lock_guard lock(mutex_);
        Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
          log_.push_back(line);
        } else if (j.contains("channel")) {
          channel_.push_back(j["channel"]);
        } else if (j.contains("event") && !j.contains("id")) {
          events_.push_back(j);
        } else {
          answers_.push_back(j);
        }
        cv_.notify_all();
      }
    }
  }

  void read_err_loop() {
    std::string pending;
    char buf[65536];
    for (;;) {
      ssize_t n = read(err_from_, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        err_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1, err_from_ = -1;
  std::thread reader_, err_reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Json> answers_;
  std::deque<Json> channel_;
  std::vector<std::string> log_;
  std::deque<Json> events_;
  std::vector<std::string> err_;
  int next_id_ = 1;
};

}  // namespace velmar::testing
