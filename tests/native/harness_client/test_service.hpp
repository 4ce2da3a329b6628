// Services a test starts (smbd, minidlna, a sound server) end with the test, however the test
// ends: a test killed by its time limit runs no destructor, and a service left behind keeps its
// port, its folders and its CPU for ever.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_service {

// Runs `argv` (looked up on PATH) as a child of the calling thread, its output (both streams) to
// `output`, its input empty. The kernel kills it when that thread ends, so call it from the test's
// own thread, not from a helper thread that ends first.
inline pid_t start(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  // Everything the child needs is made before the fork: after it only system calls are safe.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string out = output.string();
  const pid_t test = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed for " + argv.at(0));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test) ::_exit(127);  // the test ended before the line above
    const int in = ::open("/dev/null", O_RDONLY);
    const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || log < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Running, not a zombie waiting for whoever adopted it to reap it.
inline bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// The processes a service has started so far.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> ids;
  for (pid_t id; list >> id;) ids.push_back(id);
  return ids;
}

// For the tests of this rule: runs `start_services` in a test process of its own, which answers
// the pids to watch and waits; then kills that process as a time limit would (SIGKILL, no
// destructor runs) and answers the pids still running after `patience`.
inline std::vector<pid_t> left_after_killed_test(const std::function<std::vector<pid_t>()>& start_services,
                                                 std::chrono::milliseconds patience) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t test = ::fork();
  if (test < 0) throw std::runtime_error("fork failed");
  if (test == 0) {
    ::close(fds[0]);
    std::string answer;
    try {
      for (pid_t pid : start_services()) answer += std::to_string(pid) + " ";
    } catch (...) {
    }
    answer += "\n";
    (void)!::write(fds[1], answer.data(), answer.size());
    for (;;) ::pause();
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; answer.find('\n') == std::string::npos && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  std::vector<pid_t> watched;
  std::istringstream ids(answer);
  for (pid_t id; ids >> id;) watched.push_back(id);
  if (watched.empty()) {
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    throw std::runtime_error("the services did not start");
  }

  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  std::vector<pid_t> left;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    left.clear();
    for (pid_t pid : watched)
      if (alive(pid)) left.push_back(pid);
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  return left;
}

}  // namespace test_service
