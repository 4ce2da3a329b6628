/*
 * Counts open connections in total and per source under one lock, dropping a source's entry when
 * its count returns to zero.
 */
#include "commands/transfer/connection_budget.hpp"

namespace velmar::transfer {

std::optional<ConnectionBudget::Ticket> ConnectionBudget::admit(std::uint32_t source) {
  std::lock_guard lock(mutex_);
  auto& from_source = per_source_[source];
  if (total_ >= kMaxConnections || from_source >= kMaxConnectionsPerAddress) {
    // The lookup above created an entry for a new source.
    if (from_source == 0) per_source_.erase(source);
    return std::nullopt;
  }
  ++total_;
  ++from_source;
  // Moving the ticket out empties this temporary, so its destructor does not call release while
  // the lock is held.
  return Ticket(shared_from_this(), source);
}

void ConnectionBudget::release(std::uint32_t source) {
  std::lock_guard lock(mutex_);
  --total_;
  if (auto it = per_source_.find(source); it != per_source_.end() && --it->second == 0) per_source_.erase(it);
}

}  // namespace velmar::transfer
