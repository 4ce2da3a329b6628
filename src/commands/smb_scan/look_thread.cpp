#include "commands/smb_scan/look_thread.hpp"

#include <cstdlib>
#include <thread>

#include "commands/smb_scan/share_logon.hpp"
#include "commands/smb_scan/smb_session.hpp"
#include "framework/log.hpp"
#include "wrappers/smbclient/smb_client.hpp"

namespace velmar::smb {

namespace {
// A logon that failed is not tried again before this: looks go through the workers meanwhile.
constexpr std::chrono::seconds kRetryAfter{30};
}  // namespace

std::shared_ptr<LookThread> LookThread::of_process() {
  // Never destroyed: its thread may still be inside libsmbclient when the program ends.
  static auto* const thread = new std::shared_ptr<LookThread>(
      std::getenv("VELMAR_SMB_LOOKS_IN_WORKERS") ? nullptr : std::shared_ptr<LookThread>(new LookThread()));
  return *thread;
}

std::shared_ptr<LookSession> LookThread::session(CheckedCredentials credentials) {
  return std::make_shared<LookSession>(*this, std::move(credentials));
}

void LookThread::push_locked(Job job) {
  jobs_.push_back(std::move(job));
  if (!started_) {
    started_ = true;
    std::thread([this] { run(); }).detach();
  }
  wake_.notify_one();
}

void LookThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !jobs_.empty(); });
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    job();
    job = nullptr;  // what it held (a session's last reference) goes before the thread counts as free
    lock.lock();
    running_ = false;
  }
}

LookSession::LookSession(LookThread& thread, CheckedCredentials credentials)
    : thread_(thread), credentials_(std::move(credentials)) {}

// No job holds the session any more, so its share is free to move; it ends on the look thread.
LookSession::~LookSession() {
  if (!share_) return;
  std::lock_guard lock(thread_.mutex_);
  thread_.push_locked([share = std::shared_ptr<smbclient::Share>(std::move(share_))]() mutable { share.reset(); });
}

bool LookSession::begin(std::string path, Done done) {
  auto self = shared_from_this();
  std::lock_guard lock(thread_.mutex_);
  if (thread_.busy_locked()) return false;
  if (state_ == State::In) {
    thread_.push_locked([self, path = std::move(path), done = std::move(done)] { self->look(path, done); });
    return true;
  }
  if (state_ == State::Out && std::chrono::steady_clock::now() >= not_before_) {
    state_ = State::LoggingOn;
    thread_.push_locked([self] { self->log_on(); });
  }
  return false;
}

void LookSession::log_on() {
  const SmbCredentials& c = credentials_.credentials;
  ShareLogon logon = log_on_share(ConnectRequest{c.host, c.share, c.username, c.password, c.port});
  for (const auto& line : logon.log) log::debug(kLogTarget, "{}", line);
  share_ = std::move(logon.share);
  std::lock_guard lock(thread_.mutex_);
  if (share_) state_ = State::In;
  else logged_off_locked(true);
}

void LookSession::look(const std::string& path, const Done& done) {
  std::optional<FileState> now;
  try {
    now = protocol_state(share_->state_of(path));
  } catch (const smbclient::Error&) {
    // A file that is gone, or a session that is: either way nothing here answers for the file, and
    // the open that follows says why. The share ends, and logs on anew at the next look.
    share_.reset();
    std::lock_guard lock(thread_.mutex_);
    logged_off_locked(false);
  }
  done(now);
}

void LookSession::logged_off_locked(bool failed) {
  state_ = State::Out;
  if (failed) not_before_ = std::chrono::steady_clock::now() + kRetryAfter;
}

}  // namespace velmar::smb
