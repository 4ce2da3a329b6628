// The SMB proxy: an HTTP/1.1 server on every IPv4 interface serving /health, /smb/<libraryId> and
// /smb/<libraryId>/<path> with single byte ranges.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/smb_scan/smb_state.hpp"

namespace velmar::smb {

// What the routes see of SmbState: the same two maps and look thread, never the server slot.
struct SmbProxyState {
  std::shared_ptr<CredentialsMap> credentials;
  std::shared_ptr<LibraryPools> pools;
  std::shared_ptr<LookThread> looks;  // may be null: every look runs in a worker
};

class ProxyServer {
 public:
  virtual ~ProxyServer() = default;
  // Stops accepting; connections already accepted are served to their end.
  virtual void stop() = 0;
};

// The proxy's own event loop, one thread that runs every connection of the proxy and the library
// sessions they use. A request goes back and forth between its client's socket and its session's
// socket several times; on the shared runtime each of those steps was handed to another of its
// threads (a wake-up each, tens of microseconds on a busy machine), here it is a call. Made at the
// first use and kept for the life of the process, like the sessions made on it, which SmbState
// keeps across restarts of the proxy.
boost::asio::any_io_executor proxy_executor();

// Binds "0.0.0.0:" + port_text; throws AppError "Failed to bind proxy: " with why ("invalid port
// value", or the system's description with its error number) when nothing could be bound.
std::shared_ptr<ProxyServer> bind_proxy(boost::asio::any_io_executor executor, const std::string& port_text);
// Starts serving on a bound server. Every connection takes its place in budget first. Bodies are
// read in reads of at most read_size bytes (the program always uses 64 KiB; benchmarks compare
// other sizes).
void serve_smb_proxy(const std::shared_ptr<ProxyServer>& server, SmbProxyState state,
                     std::shared_ptr<fw::ConnectionBudget> budget, std::uint32_t read_size = 65536);

}  // namespace velmar::smb
