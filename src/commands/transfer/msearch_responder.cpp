/*
 * Answers SSDP searches over one UDP socket. A start builds a Responder, sets up its socket on the
 * calling thread and then spawns the receive loop on the Responder's strand; the returned task
 * holds the same Responder. Each datagram passes a text check, a search check and a subnet check
 * before the prepared answer goes back to its sender. Cancelling hops onto the strand, raises the
 * stop flag and closes the socket, which ends the loop.
 */
#include "commands/transfer/msearch_responder.hpp"

#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <optional>

#include "commands/local_net/local_addresses.hpp"
#include "framework/log.hpp"
#include "framework/os_error.hpp"
#include "framework/utf8.hpp"

namespace velmar::transfer {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

const asio::ip::address_v4 kSsdpGroup = asio::ip::make_address_v4("239.255.255.250");
// A longer datagram is cut to this size, so a search target beyond the first 2048 bytes is not
// seen.
constexpr std::size_t kReceiveBuffer = 2048;

// Shared by the receive loop and the task handle, so it lives until both have let go. The strand
// is declared before the socket because the socket is constructed from it.
struct Responder {
  explicit Responder(asio::any_io_executor ex) : strand(asio::make_strand(ex)), socket(strand) {}
  asio::strand<asio::any_io_executor> strand;  // every use of the socket runs here
  udp::socket socket;
  bool stopped = false;
  std::string answer;
  std::optional<local_net::Ipv4Subnet> subnet;  // nothing: no interface carries the address
  std::array<char, kReceiveBuffer> buffer{};    // zeroed once, reused for every datagram
};

class ResponderTask : public ServiceTask {
 public:
  explicit ResponderTask(std::shared_ptr<Responder> r) : responder_(std::move(r)) {}
  asio::awaitable<void> cancel() override {
    // The local copy keeps the Responder alive across the suspension, even if the task object is
    // destroyed meanwhile.
    auto r = responder_;
    co_await asio::dispatch(asio::bind_executor(r->strand, asio::use_awaitable));
    // Set before the close: the close completes the pending receive with an error, and the loop
    // must find the flag then, or it would log the error and receive again.
    r->stopped = true;
    boost::system::error_code ignored;
    r->socket.close(ignored);
  }

 private:
  std::shared_ptr<Responder> responder_;
};

// Answers false, having written why, when the socket cannot serve.
bool set_up(Responder& r, const std::string& address) {
  boost::system::error_code ec;
  r.socket.open(udp::v4(), ec);
  if (ec) {
    log::print_line(stderr, "MSearch: socket failed: " + fw::os_error_text(ec));
    return false;
  }
  // Port 1900 is shared with the machine's other SSDP programs (a DLNA server, say).
  r.socket.set_option(udp::socket::reuse_address(true), ec);
  int one = 1;
  // Both sharing options have to be in place before the bind, which is where the system checks
  // them.
  setsockopt(r.socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  r.socket.bind(udp::endpoint(asio::ip::address_v4::any(), kSsdpPort), ec);
  if (ec) {
    // Written before the close, which overwrites ec.
    log::print_line(stderr, "MSearch: bind failed: " + fw::os_error_text(ec));
    r.socket.close(ec);
    return false;
  }
  auto advertised = asio::ip::make_address_v4(address, ec);
  // An address that does not parse skips the join, and setup carries on.
  if (!ec) r.socket.set_option(asio::ip::multicast::join_group(kSsdpGroup, advertised), ec);
  // A refused membership still leaves searches sent to this machine directly.
  r.socket.non_blocking(true, ec);

  // On a failed parse or lookup the subnet stays empty: the loop still runs, but drops every
  // search.
  if (auto parsed = local_net::IpAddress::parse(address)) {
    try {
      r.subnet = local_net::subnet_of(*parsed);
    } catch (const local_net::AddressFailure&) {
    }
  }
  if (!r.subnet) log::print_line(stderr, "MSearch: " + address + " is on no interface; no search will be answered");
  log::print_line(stdout, "MSearch: listening on 0.0.0.0:1900");
  return true;
}

asio::awaitable<void> answer_searches(std::shared_ptr<Responder> r) {
  for (;;) {
    udp::endpoint sender;
    boost::system::error_code ec;
    const std::size_t n = co_await r->socket.async_receive_from(asio::buffer(r->buffer), sender,
                                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (r->stopped) co_return;
    if (ec) {
      log::print_line(stderr, "MSearch: recv error: " + fw::os_error_text(ec));
      continue;
    }
    // A view into the shared buffer, valid only until the next receive; the loop is done with it
    // by then.
    const std::string_view datagram(r->buffer.data(), n);
    if (!fw::is_valid_utf8(datagram) || !qualifies_for_answer(datagram)) continue;
    if (!r->subnet || !sender.address().is_v4() || !r->subnet->contains(sender.address().to_v4().to_uint()))
      continue;
    // The socket is non-blocking, so a full send buffer gives an error here instead of holding up
    // the strand.
    r->socket.send_to(asio::buffer(r->answer), sender, 0, ec);  // a failed send is not retried
  }
}

}  // namespace

bool qualifies_for_answer(std::string_view datagram) {
  // On a datagram shorter than 8 bytes substr returns what there is, so the comparison simply
  // fails.
  return datagram.substr(0, 8) == "M-SEARCH" && (datagram.find(kExportSearchTarget) != std::string_view::npos ||
                                                 datagram.find("ssdp:all") != std::string_view::npos);
}

std::string msearch_answer(const std::string& address, std::uint16_t port, const std::string& uuid) {
  // LOCATION has the same form as the URL start_export_server returns. The empty line after EXT
  // ends the headers.
  return std::string("HTTP/1.1 200 OK\r\n") + "CACHE-CONTROL: max-age=60\r\n" + "LOCATION: http://" + address + ":" +
         std::to_string(port) + "/download/db\r\n" + "ST: " + kExportSearchTarget + "\r\n" + "USN: uuid:" + uuid +
         "::" + kExportSearchTarget + "\r\n" + "EXT:\r\n\r\n";
}

std::shared_ptr<ServiceTask> start_msearch_responder(asio::any_io_executor executor, std::string address,
                                                     std::uint16_t port, std::string uuid) {
  auto r = std::make_shared<Responder>(executor);
  r->answer = msearch_answer(address, port, uuid);
  // The answer and the socket are ready before the loop starts, so setup needs no strand. If setup
  // fails no loop is spawned, and cancelling the task merely closes a closed socket.
  if (set_up(*r, address)) asio::co_spawn(r->strand, answer_searches(r), asio::detached);
  return std::make_shared<ResponderTask>(std::move(r));
}

}  // namespace velmar::transfer
