/*
 * Runs the player harness as a child process and serves it files over loopback HTTP, so that tests
 * can drive it and compare what it plays. A command goes to the child's stdin as one JSON line;
 * one thread sorts its stdout into answers, kept by id, and other lines, while a second collects
 * stderr. Callers poll those stores under the mutex both threads take. The HTTP server accepts on
 * one thread and serves each connection on another, all ended by one quit flag.
 */
#include "player_test_support.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace player_test {

TempDir::TempDir() {
  std::random_device rd;
  path = fs::temp_directory_path() / ("velmar-player-" + std::to_string(rd()) + std::to_string(::getpid()));
  fs::create_directories(path);
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path, ec);
}

void sh(const std::string& command) {
  int rc = std::system(command.c_str());
  // A fatal assertion returns from this function only: the test is marked failed, but its caller
  // runs on.
  ASSERT_EQ(rc, 0) << command;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as empty, like one of no bytes.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::int16_t> read_pcm(const fs::path& p) {
  auto bytes = read_file(p);
  // An odd last byte is dropped: 7 bytes give 3 samples, and 6 bytes are copied.
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::vector<std::int16_t> reference_pcm(const fs::path& audio, const fs::path& scratch) {
  // Rate, channels and sample format match what file_sink_config forces on the sink, so a capture
  // and this decode compare sample by sample.
  sh("ffmpeg -v error -y -threads 1 -i '" + audio.string() + "' -map 0:a:0 -f s16le -acodec pcm_s16le -ar 44100 -ac 2 '" +
     scratch.string() + "'");
  return read_pcm(scratch);
}

std::string tone_input(double seconds, int left_hz, int right_hz, int rate) {
  std::ostringstream s;
  // Gives only the input half of an ffmpeg command; the caller adds codec and output. The quotes
  // keep the shell from reading the brackets and semicolons of the filter graph.
  s << "-f lavfi -i 'sine=frequency=" << left_hz << ":duration=" << seconds << ":sample_rate=" << rate
    << "' -f lavfi -i 'sine=frequency=" << right_hz << ":duration=" << seconds << ":sample_rate=" << rate
    << "' -filter_complex '[0:a][1:a]amerge=inputs=2[a]' -map '[a]'";
  return s.str();
}

fs::path file_sink_config(const TempDir& dir, const fs::path& capture) {
  auto p = dir / "asound-file.conf";
  // The file plugin writes what is played to the capture and passes it to the null device, so no
  // sound card is needed. The temporary stream closes at the end of the statement, before the path
  // is returned.
  std::ofstream(p) << "pcm.!default { type plug slave { pcm { type file slave.pcm \"null\" file \"" << capture.string()
                   << "\" format \"raw\" } format S16_LE rate 44100 channels 2 } }\n";
  return p;
}

fs::path pulse_sink_config(const TempDir& dir, const fs::path& socket) {
  auto p = dir / "asound-pulse.conf";
  std::ofstream(p) << "pcm.!default { type pulse server \"unix:" << socket.string() << "\" }\n"
                   << "ctl.!default { type pulse server \"unix:" << socket.string() << "\" }\n";
  return p;
}

Harness::Harness(const fs::path& alsa_config, std::map<std::string, std::string> env) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  // If exec fails, _exit ends the child without running the exit handlers or flushing the stdio
  // buffers it copied from the test process.
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    // With a configuration given, the system's file loads first and the test's second, so that its
    // "!default" replaces the stock device.
    if (alsa_config.empty()) ::setenv("ALSA_CONFIG_PATH", "/nonexistent/velmar-no-alsa.conf", 1);
    else ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + alsa_config.string()).c_str(), 1);
    // Applied last, so an entry here also overrides the ALSA path set above.
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::string bin = std::string(VELMAR_BINARY_DIR) + "/velmar-harness";
    ::execl(bin.c_str(), bin.c_str(), "serve", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  // The readers start once the descriptors are stored, since they use them at once.
  reader_ = std::thread([this] { reader(); });
  error_reader_ = std::thread([this] { error_reader(); });
}

Harness::~Harness() {
  ::close(in_fd_);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Killing the child closes its pipe ends, which gives both readers end of file. Their
  // descriptors are closed only after the joins.
  if (reader_.joinable()) reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
  ::close(out_fd_);
  ::close(err_fd_);
}

void Harness::error_reader() {
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    // One read may hold several lines or end inside one; the unfinished rest stays in buf for the
    // next read.
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      err_lines_.push_back(buf.substr(0, nl));
      buf.erase(0, nl + 1);
    }
  }
  std::lock_guard lock(mutex_);
  // Keeps a last line without a newline, such as a message cut off when the child died.
  if (!buf.empty()) err_lines_.push_back(buf);
}

void Harness::reader() {
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      std::lock_guard lock(mutex_);
      Json j = Json::parse(line, nullptr, false);
      // An object with a top-level id is an answer; events and plain diagnostics stay in lines_ in
      // order of arrival.
      if (!j.is_discarded() && j.is_object() && j.contains("id")) answers_[j["id"].get<std::int64_t>()] = j;
      else lines_.push_back(line);
    }
  }
}

Json Harness::call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
  std::int64_t id;
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock because a sampling thread and the test may call at the same time, and
    // each needs its own id.
    id = next_id_++;
  }
  std::string line = Json{{"cmd", cmd}, {"args", args}, {"id", id}}.dump() + "\n";
  if (::write(in_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return Json{{"err", "write"}};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      auto it = answers_.find(id);
      if (it != answers_.end()) {
        Json a = it->second;
        // Without the id, tests can compare the whole answer, for instance with {"ok": null}.
        a.erase("id");
        return a;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A late answer stays stored under its own id, so no later call can take it for its own.
  return Json{{"err", "timeout waiting for " + cmd}};
}

Json Harness::ok(const std::string& cmd, const Json& args) {
  Json a = call(cmd, args);
  EXPECT_TRUE(a.contains("ok")) << cmd << " " << args.dump() << " -> " << a.dump();
  return a.value("ok", Json());
}

std::string Harness::err(const std::string& cmd, const Json& args) {
  Json a = call(cmd, args);
  EXPECT_TRUE(a.contains("err")) << cmd << " -> " << a.dump();
  return a.contains("err") && a["err"].is_string() ? a["err"].get<std::string>() : a.dump();
}

std::vector<std::string> Harness::output_lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<Json> Harness::events(const std::string& name) {
  std::vector<Json> out;
  for (const auto& line : output_lines()) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.value("event", "") == name) out.push_back(j["payload"]);
  }
  return out;
}

double Harness::peak_memory_mib() {
  // VmHWM is the peak, which does not fall when memory is freed, so tests compare readings before
  // and after. 204800 kB gives 200 MiB; -1 means the line was not found.
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // in kB
  return -1;
}

std::vector<std::string> Harness::error_lines() {
  std::lock_guard lock(mutex_);
  return err_lines_;
}

std::string Harness::transcript() {
  // Reads both lists directly: calling output_lines() here would lock the same non-recursive mutex
  // twice.
  std::lock_guard lock(mutex_);
  std::string out = "--- harness stdout\n";
  for (auto& l : lines_) out += l + "\n";
  out += "--- harness stderr\n";
  for (auto& l : err_lines_) out += l + "\n";
  return out;
}

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one, which getsockname then reads back for url().
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!quit_) {
      int c = ::accept(listen_fd_, nullptr, nullptr);
      if (c < 0) return;
      if (quit_) {
        ::close(c);
        return;
      }
      clients_.emplace_back([this, c] { serve(c); });
    }
  });
}

HttpServer::~HttpServer() {
  // The flag is set before shutdown wakes accept. The accepting thread is joined before the
  // clients because it is the one that adds to clients_.
  quit_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  thread_.join();
  for (auto& t : clients_) t.join();
}

void HttpServer::route(const std::string& path, Route r) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(r);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::serve(int client) {
  std::string req;
  char buf[2048];
  while (req.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
  }
  // "GET /a.flac HTTP/1.1" has its spaces at 3 and 11, which gives the 7 characters "/a.flac". A
  // query string would count as part of the path.
  auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
  std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
  Route r;
  {
    // The route is copied so that the lock is not held during a slow or endless response.
    std::lock_guard lock(mutex_);
    auto it = routes_.find(path);
    if (it == routes_.end()) r.status = 404;
    else r = it->second;
  }
  if (r.silent) {
    while (!quit_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(client);
    return;
  }
  if (r.endless) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n" +
                       (r.announced_length ? "Content-Length: " + std::to_string(r.announced_length) + "\r\n" : "") +
                       "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    const std::vector<char> zeros(1 << 16, 0);
    // Runs past any announced length, until the client closes or the server quits. MSG_NOSIGNAL
    // turns a closed connection into a failed send instead of a SIGPIPE that would end the test.
    while (!quit_ && ::send(client, zeros.data(), zeros.size(), MSG_NOSIGNAL) > 0) {
    }
    ::close(client);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " + std::to_string(r.body.size()) +
                     "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
  std::size_t sent = 0;
  // A limited body goes out in hundredths of a second: 4000 bytes per second gives steps of 40.
  // The minimum of 1 keeps rates under 100 moving.
  const std::size_t step = r.bytes_per_second ? std::max<std::size_t>(1, r.bytes_per_second / 100) : r.body.size();
  auto start = std::chrono::steady_clock::now();
  while (sent < r.body.size() && !quit_) {
    std::size_t k = std::min(step, r.body.size() - sent);
    ssize_t n = ::send(client, r.body.data() + sent, k, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
    if (r.bytes_per_second) {
      // Due times count from the start, so oversleeping does not add up: 40 bytes at 4000 per
      // second are due at 10000 microseconds, 80 at 20000.
      auto due = start + std::chrono::microseconds(sent * 1000000 / r.bytes_per_second);
      std::this_thread::sleep_until(due);
    }
  }
  ::close(client);
}

Json track(const std::string& url, const std::string& id) {
  return Json{{"url", url}, {"id", id}, {"title", "T " + id}, {"artist", "A"}, {"album", "B"}, {"artwork", ""}};
}

bool wait_for_index(Harness& h, std::int64_t index, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is checked between calls only, so a call that hangs can outlast it by its own
  // timeout.
  while (std::chrono::steady_clock::now() < deadline) {
    Json a = h.call("get_current_track");
    if (a.contains("ok") && a["ok"]["index"] == index) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace player_test
