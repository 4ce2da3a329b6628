// Looks by name from the program itself. A kept file is served only once the server has said by
// name that it is still that file (kept_files.hpp), and that look (three round trips to the server)
// decides how long the request takes. Asked through a worker it also pays a hop to another process
// and back; here it runs on a thread of the program: the one thread of the program that ever calls
// libsmbclient, which is not safe across threads (every worker is a process of its own). Its first
// logon is what opens the library in the program's process: until a kept file is looked at, the
// program maps none of it. The thread takes one look at a time; a request that finds it busy looks
// through a worker as before.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/smb_scan/smb_state.hpp"
#include "commands/smb_scan/worker_protocol.hpp"

namespace velmar::smbclient {
class Share;
}

namespace velmar::smb {

class LookSession;

class LookThread {
 public:
  // The program's one (its thread starts with the first logon), or nothing when
  // VELMAR_SMB_LOOKS_IN_WORKERS is set (tests of the workers' looks).
  static std::shared_ptr<LookThread> of_process();
  // A session of this thread for one library's logon; it logs on at its first look.
  std::shared_ptr<LookSession> session(CheckedCredentials credentials);

 private:
  friend class LookSession;
  using Job = std::function<void()>;
  LookThread() = default;
  // Under mutex_: a job runs or waits.
  bool busy_locked() const { return running_ || !jobs_.empty(); }
  void push_locked(Job job);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool running_ = false;
  bool started_ = false;
};

// A logged-on share of the look thread for one library's credentials. Made with the library's
// pool and ended with it (new credentials, a removed library); its share is touched on the thread
// only.
class LookSession : public std::enable_shared_from_this<LookSession> {
 public:
  // Called on the look thread: the state the path names now, nothing when the look failed.
  using Done = std::function<void(std::optional<FileState>)>;

  LookSession(LookThread& thread, CheckedCredentials credentials);
  ~LookSession();
  LookSession(const LookSession&) = delete;
  LookSession& operator=(const LookSession&) = delete;

  // Starts a look at path and answers true when the thread is free and the session logged on;
  // done follows. Otherwise answers false at once, and the caller looks elsewhere; a session not
  // logged on starts its logon then, in the background.
  bool begin(std::string path, Done done);

 private:
  // On the look thread.
  void log_on();
  void look(const std::string& path, const Done& done);
  // Under the thread's mutex: the share is gone (a failed logon is not tried again for a while).
  void logged_off_locked(bool failed);

  LookThread& thread_;
  const CheckedCredentials credentials_;
  std::unique_ptr<smbclient::Share> share_;  // on the look thread
  // Under the thread's mutex.
  enum class State { Out, LoggingOn, In } state_ = State::Out;
  std::chrono::steady_clock::time_point not_before_{};
};

}  // namespace velmar::smb
