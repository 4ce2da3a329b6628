// The export server's shared state: four slots, each behind its own lock, all empty at start, and
// the guards of the code and of the connections.
// A lock is held for one swap or take and never while waiting, sending or starting a task, and no
// code holds two at once.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/transfer/code_guard.hpp"
#include "commands/transfer/one_shot.hpp"
#include "framework/connection_budget.hpp"

namespace velmar::transfer {

// A running task of the export service (its HTTP server, its SSDP responder). Awaiting cancel
// closes the task's socket, so its port is free again when the await returns.
class ServiceTask {
 public:
  virtual ~ServiceTask() = default;
  virtual boost::asio::awaitable<void> cancel() = 0;
};

// An optional value behind its own lock. A task that fails while holding the lock leaves the slot
// unusable for good: every later use is refused and changes nothing.
template <class T>
class Slot {
 public:
  // Puts value in and hands the previous content back through value; false when unusable.
  [[nodiscard]] bool swap(T& value) {
    Guard g(*this);
    if (unusable_) return false;
    std::swap(content_, value);
    return true;
  }
  // Moves the content into out when keep(content) is false, leaving the slot empty; the content
  // stays when keep answers true. False when unusable.
  template <class Keep>
  [[nodiscard]] bool take_unless(T& out, Keep keep) {
    Guard g(*this);
    if (unusable_) return false;
    if (!keep(content_)) {
      out = std::move(content_);
      content_ = T{};
    }
    return true;
  }
  void mark_unusable() {
    std::lock_guard lock(mutex_);
    unusable_ = true;
  }

 private:
  struct Guard {
    explicit Guard(Slot& s) : slot(s), exceptions(std::uncaught_exceptions()) { slot.mutex_.lock(); }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions) slot.unusable_ = true;
      slot.mutex_.unlock();
    }
    Slot& slot;
    int exceptions;
  };
  std::mutex mutex_;
  bool unusable_ = false;
  T content_{};
};

struct Ready {};

// The interface's answer to an album update: whether it holds the album, and, when the record it
// was sent cannot be stored, what is wrong with it.
struct AlbumUpdateAnswer {
  bool found = false;
  std::optional<std::string> invalid;
};

// The waiting album update: its sender and the album it names, if it names one by a text id.
struct PendingAlbumUpdate {
  OneShotSender<AlbumUpdateAnswer> sender;
  std::optional<std::string> album_id;
};

using SyncReadySlot = Slot<std::optional<OneShotSender<Ready>>>;
using AlbumUpdateSlot = Slot<std::optional<PendingAlbumUpdate>>;

// A device syncing needs one or two connections; a home's devices stay far below these.
inline constexpr fw::ConnectionBudget::Limits kExportConnections{64, 8};

struct AppState {
  Slot<std::shared_ptr<ServiceTask>> server_handle;
  Slot<std::shared_ptr<ServiceTask>> msearch_handle;
  // Shared with the routes of a running server: the same slots, not copies.
  std::shared_ptr<SyncReadySlot> sync_ready_tx = std::make_shared<SyncReadySlot>();
  std::shared_ptr<AlbumUpdateSlot> album_update_tx = std::make_shared<AlbumUpdateSlot>();
  // Kept across restarts of the server: a new start brings a new code, not a new count of the
  // wrong codes tried or of the connections held.
  std::shared_ptr<CodeGuard> code_guard = std::make_shared<CodeGuard>();
  std::shared_ptr<fw::ConnectionBudget> connections = std::make_shared<fw::ConnectionBudget>(kExportConnections);
};

std::shared_ptr<AppState> make_app_state();

}  // namespace velmar::transfer
