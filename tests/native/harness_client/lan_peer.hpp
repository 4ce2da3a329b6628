// Another host of the test's LAN and what it sends: a network namespace of its own joined by a
// veth pair, curl run there, raw TCP connections from any of its addresses.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>
#include <future>

#include "harness_client.hpp"

namespace velmar::testing {

// One exchange as curl saw it.
struct CurlAnswer {
  int status = 0;
  double seconds = 0;   // curl's own total time
  std::string headers;  // the status line and headers of the final answer
  std::string body;

  // The value of the first header named name (any case), or nothing.
  std::optional<std::string> header(const std::string& name) const {
    std::istringstream lines(headers);
    std::string line;
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos || lower(line.substr(0, colon)) != lower(name)) continue;
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
    return std::nullopt;
  }
};

// Runs curl with args (quoted by the caller) and splits what it printed; prefix: words run
// before it (PeerHost::prefix runs it on another host).
inline CurlAnswer curl(const std::string& args, const std::string& prefix = "") {
  TempDir dir;
  const auto headers = (dir.path() / "h").string(), body = (dir.path() / "b").string();
  auto [rc, out] = shell(prefix + "curl -s -H 'Expect:' -D " + shell_quote(headers) + " -o " + shell_quote(body) +
                         " -w '%{http_code} %{time_total}' " + args);
  CurlAnswer a;
  std::istringstream figures(out);
  figures >> a.status >> a.seconds;
  a.headers = read_file(headers);
  a.body = read_file(body);
  return a;
}

// A TCP connection to address:port (from the local address `from` when one is given): its
// descriptor, or -1.
inline int connect_tcp(const std::string& address, int port, const std::string& from = "") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (!from.empty()) inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  if ((!from.empty() && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends request bytes over one TCP connection and answers everything read until the server
// closes it (or timeout passes).
inline std::string raw_exchange(const std::string& address, int port, const std::string& request,
                                std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                const std::string& from = "") {
  int fd = connect_tcp(address, port, from);
  std::string out;
  if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) close(fd);
  return out;
}

// Another host of the LAN: a network namespace of its own, joined to the test's namespace by the
// veth pair p<N>a (here) and p<N>b (there). Its addresses are 10.200.0.<first> onwards on h1, each reached
// from here through p<N>a by a route of its own. A child process holds the namespace; it is killed by
// pid when the host goes, and by the kernel should the test itself die first.
class PeerHost {
 public:
  PeerHost(int first, int count) {
    for (int i = 0; i < count; ++i) addresses_.push_back("10.200.0." + std::to_string(first + i));
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {  // only system calls from here on: the test process has threads
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent || unshare(CLONE_NEWNET) != 0) _exit(1);
      char one = 1;
      if (write(ready[1], &one, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char got = 0;
    const bool up = read(ready[0], &got, 1) == 1;
    close(ready[0]);
    if (!up) throw std::runtime_error("the other host's namespace could not be made");
    // Names of their own: the veth of an earlier host may still be going away.
    static int made = 0;
    const std::string link = "p" + std::to_string(++made), here_end = link + "a", there_end = link + "b";
    std::string there = "ip link set lo up; ip link set " + there_end + " up; ", routes;
    for (const auto& a : addresses_) {
      there += "ip addr add " + a + "/24 dev " + there_end + "; ";
      routes += "route add " + a + "/32 dev " + here_end + "\n";
    }
    there += "ip route add default dev " + there_end + "; ip route add 239.0.0.0/8 dev " + there_end;
    auto [rc, out] = shell("set -e; ip link add " + here_end + " type veth peer name " + there_end + "; ip link set " +
                           there_end + " netns " + std::to_string(pid_) + "; ip link set " + here_end +
                           " up; printf '" + routes + "' | ip -batch -; " + prefix() + "sh -ec " +
                           shell_quote(there) + " 2>&1");
    if (rc != 0) {
      stop();
      throw std::runtime_error("the other host's network could not be set up: " + out);
    }
  }
  ~PeerHost() { stop(); }
  PeerHost(const PeerHost&) = delete;
  PeerHost& operator=(const PeerHost&) = delete;

  const std::vector<std::string>& addresses() const { return addresses_; }
  const std::string& address(std::size_t i) const { return addresses_.at(i); }
  // Words that run a command on this host.
  std::string prefix() const { return "nsenter --net=/proc/" + std::to_string(pid_) + "/ns/net "; }
  CurlAnswer curl(const std::string& args) const { return velmar::testing::curl(args, prefix()); }
  std::future<CurlAnswer> curl_async(std::string args) const {
    return std::async(std::launch::async, [this, args] { return curl(args); });
  }
  // Runs f on a thread that has entered this host's namespace and answers its result; sockets made
  // there keep belonging to this host.
  template <class F>
  auto within(F f) const {
    const std::string ns = "/proc/" + std::to_string(pid_) + "/ns/net";
    return std::async(std::launch::async, [ns, f]() mutable {
             int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
             if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
               throw std::runtime_error("cannot enter the other host's namespace: " + std::string(std::strerror(errno)));
             close(fd);
             return f();
           })
        .get();
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::vector<std::string> addresses_;
  pid_t pid_ = -1;
};

// Checks done() until it holds or limit passes.
template <class Done>
bool until(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// count connections to address:port from the local address `from`, held open; every other one has
// sent `half` (the start of a request head that never ends). Answers their descriptors (fewer when
// a connect failed).
inline std::vector<int> hold_connections(const std::string& from, const std::string& address, int port,
                                         std::size_t count, const std::string& half) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < count; ++i) {
    int fd = connect_tcp(address, port, from);
    if (fd < 0) break;
    if (i % 2) send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  return fds;
}

// How many of the connections the other end has closed (or answered) by now.
inline std::size_t closed_by_server(const std::vector<int>& fds) {
  std::size_t n = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    n += poll(&p, 1, 0) > 0 ? 1 : 0;
  }
  return n;
}

// Raises this process's soft limit of descriptors to its hard one, which must reach `needed`: the
// test itself holds the other host's connections. Answers whether it could.
inline bool raise_descriptor_limit(rlim_t needed) {
  rlimit own{};
  if (getrlimit(RLIMIT_NOFILE, &own) != 0 || own.rlim_max < needed) return false;
  own.rlim_cur = own.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &own) == 0;
}

// The descriptors a process holds open.
inline std::size_t descriptors_of(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

}  // namespace velmar::testing
