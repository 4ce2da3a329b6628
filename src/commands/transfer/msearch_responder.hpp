// The SSDP responder of the export service: answers searches for the service's target, and only
// from senders on the advertised address's own subnet (the answer is several times the size of
// the smallest search that earns it). It never announces by itself and never sends the
// verification code: a code handed to everyone who searches would protect nothing.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/transfer/app_state.hpp"

namespace velmar::transfer {

inline constexpr const char* kExportSearchTarget = "urn:velmar-org:service:export:1";
inline constexpr std::uint16_t kSsdpPort = 1900;

// A search that earns an answer: it begins with "M-SEARCH" and names the export target or
// "ssdp:all" anywhere, in exactly that case.
bool qualifies_for_answer(std::string_view datagram);
// The answer datagram, byte for byte.
std::string msearch_answer(const std::string& address, std::uint16_t port, const std::string& uuid);

// Sets up the socket at once (a failure is written to standard error and leaves a task that has
// ended) and answers searches until the task is cancelled.
std::shared_ptr<ServiceTask> start_msearch_responder(boost::asio::any_io_executor executor, std::string address,
                                                     std::uint16_t port, std::string uuid);

}  // namespace velmar::transfer
