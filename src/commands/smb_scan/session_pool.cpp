/*
 * Shares a bounded set of logged-on workers among coroutines. A lease takes an idle worker, logs
 * on a new one while the count allows, or queues; when it ends, its worker goes to the first
 * waiter, to the idle list, or is let go. The session count covers idle and leased workers as well
 * as logons under way, and it changes, like both lists, under the one mutex, which is released
 * before a logon is awaited or a waiter is called.
 */
#include "commands/smb_scan/session_pool.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/smb_scan/smb_session.hpp"
#include "commands/smb_scan/worker_client.hpp"

namespace velmar::smb {

namespace asio = boost::asio;

SessionLease::SessionLease(std::shared_ptr<SessionPool> pool, std::shared_ptr<WorkerClient> worker)
    : pool_(std::move(pool)), worker_(std::move(worker)) {}

SessionLease& SessionLease::operator=(SessionLease&& other) noexcept {
  if (this != &other) {
    // The worker held so far goes back to its own pool before the pointers are replaced; otherwise
    // that pool would go on counting it as leased.
    give_back();
    pool_ = std::move(other.pool_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

SessionLease::~SessionLease() { give_back(); }

void SessionLease::give_back() {
  // A moved-from or already returned lease has null pointers and gives nothing back, so each
  // worker returns once.
  if (pool_ && worker_) pool_->give_back(std::move(worker_));
  pool_.reset();
  worker_.reset();
}

SessionPool::SessionPool(CheckedCredentials credentials, std::shared_ptr<WorkerClient> first,
                         std::shared_ptr<LookSession> look)
    : credentials_(std::move(credentials)), look_(std::move(look)) {
  idle_.push_back(std::move(first));
  sessions_ = 1;
}

// Called with mutex_ held. A live worker that may still have the path's file open is preferred,
// wherever it stands in the list; failing that, the most recently returned live one is taken, and
// dead ones met on the way leave the count.
std::shared_ptr<WorkerClient> SessionPool::take_idle_locked(const std::string& path) {
  if (!path.empty()) {
    auto it = std::find_if(idle_.begin(), idle_.end(),
                           [&](const auto& w) { return w->alive() && w->may_keep(path); });
    if (it != idle_.end()) {
      std::shared_ptr<WorkerClient> w = std::move(*it);
      idle_.erase(it);
      return w;
    }
  }
  while (!idle_.empty()) {
    std::shared_ptr<WorkerClient> w = std::move(idle_.back());
    idle_.pop_back();
    if (w->alive()) return w;
    --sessions_;  // its process has gone
  }
  return nullptr;
}

// A pool made without a look session answers false, just as a session that cannot look now does.
bool SessionPool::look_here(std::string path, LookSession::Done done) {
  return look_ && look_->begin(std::move(path), std::move(done));
}

// Never waits for a worker: without an idle one the caller gets nothing, and at most a background
// logon is started for later requests.
asio::awaitable<std::optional<SessionLease>> SessionPool::spare() {
  auto self = shared_from_this();
  bool log_on = false;
  std::shared_ptr<WorkerClient> idle;
  {
    std::lock_guard lock(mutex_);
    idle = take_idle_locked();
    if (!idle && sessions_ < kIdleKept && !spare_logging_on_ && std::chrono::steady_clock::now() >= spare_not_before_) {
      // Counted before the logon starts, so that concurrent requests cannot together exceed the
      // bound; a failed logon takes it off again.
      ++sessions_;
      log_on = spare_logging_on_ = true;
    }
  }
  if (idle) co_return SessionLease(self, std::move(idle));
  if (log_on) asio::co_spawn(co_await asio::this_coro::executor, log_on_spare(self), asio::detached);
  co_return std::nullopt;
}

// Holds the pool by shared pointer, since it runs detached and may outlast the request that
// started it.
asio::awaitable<void> SessionPool::log_on_spare(std::shared_ptr<SessionPool> self) {
  std::shared_ptr<WorkerClient> worker;
  try {
    worker = co_await connect_smb(self->credentials_);
  } catch (...) {  // a later request logs on again, and says why when that fails
  }
  {
    std::lock_guard lock(self->mutex_);
    self->spare_logging_on_ = false;
    if (!worker) {
      --self->sessions_;
      self->spare_not_before_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    }
  }
  // Goes through the normal return path, so a request queued meanwhile gets the new worker at
  // once.
  if (worker) self->give_back(std::move(worker));
}

// Loops until it has a worker or a logon fails with no other session counted. Being woken with
// null only means that the state has changed and is worth another look.
asio::awaitable<SessionLease> SessionPool::lease(const std::string& path) {
  auto self = shared_from_this();
  for (;;) {
    bool log_on = false;
    {
      std::lock_guard lock(mutex_);
      if (std::shared_ptr<WorkerClient> w = take_idle_locked(path)) co_return SessionLease(self, std::move(w));
      if (sessions_ < kMaxSessions) {
        ++sessions_;
        log_on = true;
      }
    }
    if (log_on) {
      std::exception_ptr failed;
      try {
        auto worker = co_await connect_smb(credentials_);
        co_return SessionLease(self, std::move(worker));
      } catch (...) {
        // Kept for later because a co_await is not allowed inside a catch block, and the failure
        // may yet lead to waiting.
        failed = std::current_exception();
      }
      bool others = false;
      {
        std::lock_guard lock(mutex_);
        --sessions_;
        others = sessions_ > 0;
      }
      // With other sessions still at work, wait for one of them rather than fail the request.
      if (!others) std::rethrow_exception(failed);
    }
    // Every session is busy: wait for the next one given back (nothing when one has ended: retry).
    std::shared_ptr<WorkerClient> handed = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::shared_ptr<WorkerClient>)>(
        [this](auto handler) {
          auto ex = asio::get_associated_executor(handler);
          // std::function needs a copyable callable and the completion handler can only be moved,
          // so it is held through a shared pointer.
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          Waiter resume = [h, ex](std::shared_ptr<WorkerClient> w) mutable {
            // Posted to the waiter's executor, so the coroutine does not resume inside give_back()
            // on the returning caller's stack.
            asio::post(ex, [h, w = std::move(w)]() mutable { (*h)(std::move(w)); });
          };
          std::unique_lock lock(mutex_);
          // Checked again under the lock that guards queueing: a worker returned since the first
          // check found no waiter and went idle, and without this the request would sleep beside
          // it.
          if (!idle_.empty() || sessions_ < kMaxSessions) {
            lock.unlock();
            resume(nullptr);  // things changed meanwhile: look again
          } else {
            waiters_.push_back(std::move(resume));
          }
        },
        asio::use_awaitable);
    if (handed) co_return SessionLease(self, std::move(handed));
  }
}

bool SessionPool::has_waiters() {
  std::lock_guard lock(mutex_);
  return !waiters_.empty();
}

// Takes back a worker the count already includes. If one of three sessions comes back dead, the
// count drops to two and the first waiter is woken with null, so it can log on in the freed place.
void SessionPool::give_back(std::shared_ptr<WorkerClient> worker) {
  Waiter next;
  std::shared_ptr<WorkerClient> ended;  // ended after the lock
  {
    std::lock_guard lock(mutex_);
    if (!worker->alive()) {
      --sessions_;
      ended = std::move(worker);
    }
    // A handed-over worker stays counted and skips the idle list, so a newcomer cannot take it
    // ahead of the waiter.
    if (!waiters_.empty()) {
      next = std::move(waiters_.front());
      waiters_.pop_front();
    } else if (worker) {
      if (idle_.size() < kIdleKept) {
        idle_.push_back(std::move(worker));
      } else {
        --sessions_;
        ended = std::move(worker);
      }
    }
  }
  if (next) next(std::move(worker));  // a null worker tells the waiter to look again
}

}  // namespace velmar::smb
