// How many connections a server that the whole LAN reaches holds at once. Every connection holds a
// descriptor of this process, which the window, the player, the other server and the network scans
// need too (the desktop's soft limit is often 1,024). The SMB proxy and the export server each keep
// one, across their restarts; a connection beyond it is closed as soon as it is accepted.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace velmar::fw {

class ConnectionBudget : public std::enable_shared_from_this<ConnectionBudget> {
 public:
  struct Limits {
    std::size_t total;        // all sources together: far below any soft limit
    std::size_t per_address;  // one source address: a host that floods leaves room for the others
  };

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

  // Made with std::make_shared: tickets keep their budget.
  explicit ConnectionBudget(Limits limits) : limits_(limits) {}

  // A place for a connection from source (IPv4, host order), or nothing when the server holds as
  // many as it may.
  std::optional<Ticket> admit(std::uint32_t source);

 private:
  void release(std::uint32_t source);
  const Limits limits_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::uint32_t, std::size_t> per_source_;
};

// The IPv4 address (host order) a connection comes from; 0 when it has none.
std::uint32_t peer_address_v4(const boost::asio::ip::tcp::socket& socket);

}  // namespace velmar::fw
