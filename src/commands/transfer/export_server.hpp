// The export server's HTTP side: a listener on every IPv4 interface and the router of its two
// routes. Every request shows the start's verification code before anything else happens.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/transfer/app_state.hpp"
#include "commands/transfer/export_routes.hpp"

namespace velmar::transfer {

inline constexpr std::uint16_t kExportPort = 41235;

class ExportListener;

// Binds 0.0.0.0:port without port sharing, so a second server on the port is refused; throws
// AppError with the system's error text when nothing could be bound.
std::shared_ptr<ExportListener> bind_export_listener(boost::asio::any_io_executor executor, std::uint16_t port);

// Serves the routes on a bound listener until the answered task is cancelled. The cancel ends the
// server's connections too: an idle one at once, one with a request in progress once that request
// has its answer (sent with "Connection: close"). Every connection takes its place in budget
// first, and every wait of a connection (its next request, a body, a client taking the answer) is
// bounded in time.
std::shared_ptr<ServiceTask> serve_export_server(std::shared_ptr<ExportListener> listener, ExportRouteState state,
                                                 std::shared_ptr<fw::ConnectionBudget> budget);

}  // namespace velmar::transfer
