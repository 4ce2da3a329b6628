// The pool of one library: its logged-on worker sessions. Each request of the proxy takes
// one session for itself until its body has been sent, so concurrent streams of a library read in
// parallel (one SMB connection and one worker process each) instead of queueing on one channel.
// Sequential requests reuse an idle session and pay for no new logon. A look at a file by name runs
// on the program's own look thread (look_here()) or, while that is busy, on an idle session borrowed
// for the moment (spare()).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/smb_scan/look_thread.hpp"
#include "commands/smb_scan/smb_state.hpp"

namespace velmar::smb {

class SessionPool;
class WorkerClient;

// One session taken from a pool; it goes back when the lease is dropped.
class SessionLease {
 public:
  SessionLease() = default;
  SessionLease(std::shared_ptr<SessionPool> pool, std::shared_ptr<WorkerClient> worker);
  SessionLease(SessionLease&&) noexcept = default;
  SessionLease& operator=(SessionLease&& other) noexcept;
  SessionLease(const SessionLease&) = delete;
  SessionLease& operator=(const SessionLease&) = delete;
  ~SessionLease();

  const std::shared_ptr<WorkerClient>& worker() const { return worker_; }
  explicit operator bool() const { return static_cast<bool>(worker_); }

 private:
  void give_back();
  std::shared_ptr<SessionPool> pool_;
  std::shared_ptr<WorkerClient> worker_;
};

class SessionPool : public std::enable_shared_from_this<SessionPool> {
 public:
  // At most this many sessions per library; further requests wait for one to come back.
  static constexpr std::size_t kMaxSessions = 8;
  // Sessions kept logged on while nobody uses them; more are ended when they come back. The
  // import reads a folder's files four at a time with pauses between requests (while it parses):
  // fewer kept would end and log on sessions all the time.
  static constexpr std::size_t kIdleKept = 4;

  // first: the session whose logon made the library's pool; look: the look thread's session for the
  // library (none: every look runs on a session of the pool).
  SessionPool(CheckedCredentials credentials, std::shared_ptr<WorkerClient> first,
              std::shared_ptr<LookSession> look = nullptr);

  // An idle session (one that may still hold `path` open, when there is one), a new one when all
  // are busy, or (at the limit) the next one given back. Throws the logon's AppError only when no
  // session is left and a new logon fails.
  boost::asio::awaitable<SessionLease> lease(const std::string& path = {});
  // Starts a look at path on the look thread when it is free (done follows there), else answers false.
  bool look_here(std::string path, LookSession::Done done);
  // A second session for a short look beside a request's own, when one is idle now. Without one,
  // and with fewer sessions than are kept idle, one logs on in the background for later requests.
  boost::asio::awaitable<std::optional<SessionLease>> spare();
  // Whether a request is waiting for a session to come back.
  bool has_waiters();

 private:
  friend class SessionLease;
  using Waiter = std::function<void(std::shared_ptr<WorkerClient>)>;
  void give_back(std::shared_ptr<WorkerClient> worker);
  std::shared_ptr<WorkerClient> take_idle_locked(const std::string& path = {});
  static boost::asio::awaitable<void> log_on_spare(std::shared_ptr<SessionPool> self);

  std::mutex mutex_;
  CheckedCredentials credentials_;
  const std::shared_ptr<LookSession> look_;
  std::vector<std::shared_ptr<WorkerClient>> idle_;
  std::size_t sessions_ = 0;  // idle, leased or logging on
  std::deque<Waiter> waiters_;
  bool spare_logging_on_ = false;
  // A spare logon that failed is not tried again before this (a server that takes no more sessions
  // would otherwise start a worker process per request).
  std::chrono::steady_clock::time_point spare_not_before_{};
};

}  // namespace velmar::smb
