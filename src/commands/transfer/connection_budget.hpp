// How many connections the export server holds at once. The server is reachable by the whole
// LAN, and every connection holds a descriptor of this process, which the window, the player, the
// SMB proxy and the network scans need too (the desktop's soft limit is often 1,024). A device
// syncing needs one or two connections; the excess is closed as soon as it is accepted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace velmar::transfer {

// All sources together: far below any soft limit, far above what the devices of a home use.
inline constexpr std::size_t kMaxConnections = 64;
// One source address: a host that floods the server from one address leaves room for the others.
inline constexpr std::size_t kMaxConnectionsPerAddress = 8;

class ConnectionBudget : public std::enable_shared_from_this<ConnectionBudget> {
 public:
  // One admitted connection's place; given back when the ticket goes, however the connection ends.
  class Ticket {
   public:
    Ticket(std::shared_ptr<ConnectionBudget> budget, std::uint32_t source)
        : budget_(std::move(budget)), source_(source) {}
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (budget_) budget_->release(source_);
    }

   private:
    std::shared_ptr<ConnectionBudget> budget_;
    std::uint32_t source_;
  };

  // A place for a connection from source (IPv4, host order), or nothing when the server holds as
  // many as it may.
  std::optional<Ticket> admit(std::uint32_t source);

 private:
  void release(std::uint32_t source);
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::uint32_t, std::size_t> per_source_;
};

}  // namespace velmar::transfer
