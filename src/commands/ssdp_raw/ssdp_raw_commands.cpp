// start_ssdp_raw_scan: one search for UPnP root devices from the primary address, five seconds of
// listening, and one "ssdp-response" event for every answer that names a description address.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>

#include "commands/local_net/local_addresses.hpp"
#include "commands/registry.hpp"
#include "commands/ssdp_raw/ssdp_search.hpp"
#include "framework/app_handle.hpp"
#include "framework/log.hpp"
#include "framework/os_error.hpp"
#include "lib/app_error.hpp"
#include "framework/utf8.hpp"

namespace velmar::commands {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr std::chrono::seconds kListeningWindow{5};
constexpr std::size_t kReceiveBuffer = 2048;

// The search's socket and the timer that ends its listening window, both used on one strand.
struct Listening {
  explicit Listening(const asio::any_io_executor& ex) : socket(ex), window(ex) {}
  udp::socket socket;
  asio::steady_timer window;
  bool ended = false;
};

void emit_or_complain(fw::AppHandle& app, const char* event, const std::string& payload) {
  try {
    app.emit(event, Json(payload));
  } catch (const std::exception& e) {
    log::print_line(stderr, std::string("Failed to emit ") + event + ": " + e.what());
  }
}

// Runs on a strand of its own, so the deadline's timer and the receives never overlap.
asio::awaitable<Json> search(fw::AppHandle& app) {
  auto executor = co_await asio::this_coro::executor;
  // Without a primary address the search leaves from any interface.
  std::string address = "0.0.0.0";
  try {
    address = local_net::primary_local_ip();
  } catch (const local_net::AddressFailure&) {
  }
  const std::string bind_text = address + ":0";
  log::print_line(stdout, "Multicast: Binding to local interface " + bind_text);

  // Bound to the primary address, the search leaves through that address's interface. The
  // socket is shared with the deadline's timer, whose handler may run after this frame is gone.
  auto listening = std::make_shared<Listening>(executor);
  udp::socket& socket = listening->socket;
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::make_address_v4(address), 0), ec);
  if (ec) throw AppError("Failed to bind socket to " + bind_text + ": " + fw::os_error_text(ec));
  socket.set_option(asio::ip::multicast::hops(2), ec);
  if (ec) log::print_line(stderr, "Multicast: Warning - Failed to set multicast TTL: " + fw::os_error_text(ec));

  const udp::endpoint group(asio::ip::make_address_v4("239.255.255.250"), 1900);
  socket.send_to(asio::buffer(ssdp_raw::kSearchDatagram.data(), ssdp_raw::kSearchDatagram.size()), group, 0, ec);
  if (ec) {
    const std::string message = "Failed to send M-SEARCH multicast packet: " + fw::os_error_text(ec);
    log::print_line(stderr, message);
    emit_or_complain(app, "ssdp-error", message);
    throw AppError(message);
  }

  const auto deadline = std::chrono::steady_clock::now() + kListeningWindow;
  listening->window.expires_at(deadline);
  listening->window.async_wait([listening](boost::system::error_code wait_ec) {
    if (wait_ec) return;
    listening->ended = true;
    boost::system::error_code ignored;
    listening->socket.cancel(ignored);
  });
  std::array<char, kReceiveBuffer> buffer;
  while (!listening->ended && std::chrono::steady_clock::now() < deadline) {
    buffer.fill(0);
    udp::endpoint sender;
    const std::size_t n = co_await socket.async_receive_from(asio::buffer(buffer), sender,
                                                              asio::redirect_error(asio::use_awaitable, ec));
    if (listening->ended) break;
    if (ec) {
      log::print_line(stderr, "Multicast socket receive error: " + fw::os_error_text(ec));
      continue;
    }
    const std::string_view text(buffer.data(), n);
    if (!fw::is_valid_utf8(text)) continue;
    auto answer = ssdp_raw::parse_ssdp_answer(text);
    if (answer.location.empty()) continue;
    emit_or_complain(app, "ssdp-response", ssdp_raw::ssdp_response_payload(answer));
  }
  listening->window.cancel();
  socket.close(ec);
  co_return nullptr;
}

asio::awaitable<Json> start_ssdp_raw_scan(fw::CommandArgs, fw::AppHandle& app) {
  auto strand = asio::make_strand(app.runtime().executor());
  co_return co_await asio::co_spawn(strand, search(app), asio::use_awaitable);
}

}  // namespace

void register_ssdp_raw_commands(fw::CommandTable& table) {
  table.add("start_ssdp_raw_scan", fw::task_command(start_ssdp_raw_scan));
}

}  // namespace velmar::commands
