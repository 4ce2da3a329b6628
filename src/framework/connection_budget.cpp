/*
 * Counts open connections in total and by source under one mutex. admit raises both counts and
 * returns a Ticket, whose destructor calls release to lower them.
 */
#include "framework/connection_budget.hpp"

namespace velmar::fw {

std::optional<ConnectionBudget::Ticket> ConnectionBudget::admit(std::uint32_t source) {
  std::lock_guard lock(mutex_);
  auto& from_source = per_source_[source];
  if (total_ >= limits_.total || from_source >= limits_.per_address) {
    // operator[] above created a zero entry; without this, refused sources would pile up in the
    // map.
    if (from_source == 0) per_source_.erase(source);
    return std::nullopt;
  }
  ++total_;
  ++from_source;
  return Ticket(shared_from_this(), source);
}

void ConnectionBudget::release(std::uint32_t source) {
  std::lock_guard lock(mutex_);
  --total_;
  if (auto it = per_source_.find(source); it != per_source_.end() && --it->second == 0) per_source_.erase(it);
}

std::uint32_t peer_address_v4(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  // Peers without an IPv4 address all yield 0, so in admit they would share one per_address limit.
  if (ec || !ep.address().is_v4()) return 0;
  return ep.address().to_v4().to_uint();
}

}  // namespace velmar::fw
