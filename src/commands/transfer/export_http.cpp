// The export server's HTTP/1.1 handling (its one use of Beast): accept loop, the code check,
// routing, the JSON body of PUT "/album" and the answers.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <memory>
#include <vector>

#include "commands/transfer/export_server.hpp"
#include "framework/env_millis.hpp"
#include "framework/log.hpp"
#include "framework/os_error.hpp"
#include "framework/timed_connection.hpp"
#include "lib/app_error.hpp"

namespace velmar::transfer {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A PUT body larger than this is refused; an album record is a few kilobytes.
inline constexpr std::uint64_t kBodyLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr const char* kCodeHeader = "X-VELMAR-CODE";
inline constexpr const char* kLogTarget = "velmar::transfer";

// The server is reachable from the whole network, so no client may hold a connection for as long
// as it likes. VELMAR_EXPORT_REQUEST_LIMIT_MS, VELMAR_EXPORT_BODY_LIMIT_MS and
// VELMAR_EXPORT_WRITE_LIMIT_MS replace them (tests and slow networks).
struct ExportLimits {
  // Waiting for the head of a request: idle between requests, or a head that never finishes arriving.
  std::chrono::milliseconds request = fw::env_millis("VELMAR_EXPORT_REQUEST_LIMIT_MS", std::chrono::seconds(30));
  // Receiving the body of a PUT once it is wanted (2 MiB at most).
  std::chrono::milliseconds body = fw::env_millis("VELMAR_EXPORT_BODY_LIMIT_MS", std::chrono::seconds(60));
  // A client that takes no byte of its answer for this long has gone.
  std::chrono::milliseconds write = fw::env_millis("VELMAR_EXPORT_WRITE_LIMIT_MS", std::chrono::seconds(60));
};

// One accepted connection. Its requests are served one after another on its own strand (its
// socket's executor), where the server's stop and its deadlines also reach it.
struct ExportConnection : fw::TimedConnection {
  ExportConnection(tcp::socket s, std::uint32_t from, ExportLimits l, fw::ConnectionBudget::Ticket t)
      : TimedConnection(std::move(s)), source(from), limits(l), ticket(std::move(t)) {}
  const std::uint32_t source;  // the client's IPv4 address, host order
  const ExportLimits limits;
  fw::ConnectionBudget::Ticket ticket;  // the connection's place, given back when it ends
  bool ending = false;              // on the strand: the server has stopped, no further request is read
  bool awaiting_request = false;    // on the strand: idle between requests, waiting for the next head
};

class ExportListener {
 public:
  explicit ExportListener(asio::any_io_executor ex) : executor(ex), strand(asio::make_strand(ex)), acceptor(strand) {}
  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;  // every use of the acceptor and of connections runs here
  tcp::acceptor acceptor;
  const ExportLimits limits;  // read when the listener is bound
  bool stopped = false;       // on the strand
  // The connections accepted so far that may still be open, on the strand.
  std::vector<std::weak_ptr<ExportConnection>> connections;
};

namespace {

class ServerTask : public ServiceTask {
 public:
  explicit ServerTask(std::shared_ptr<ExportListener> l) : listener_(std::move(l)) {}
  asio::awaitable<void> cancel() override {
    auto listener = listener_;
    co_await asio::dispatch(asio::bind_executor(listener->strand, asio::use_awaitable));
    listener->stopped = true;
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);
    // A connection kept alive from before would otherwise go on taking this server's code after a
    // restart has made a new one: each ends now if idle, or once its request in progress has its
    // answer. Once this returns, no further request of this server has its code looked at.
    const auto connections = std::move(listener->connections);
    for (const auto& weak : connections) {
      auto connection = weak.lock();
      if (!connection) continue;
      co_await asio::dispatch(asio::bind_executor(connection->socket.get_executor(), asio::use_awaitable));
      connection->ending = true;
      if (connection->awaiting_request) connection->socket.cancel(ignored);
    }
  }

 private:
  std::shared_ptr<ExportListener> listener_;
};

enum class Route { None, Download, Album };

Route route_of(std::string_view path) {
  if (path == "/download/db") return Route::Download;
  if (path == "/album") return Route::Album;
  return Route::None;
}

bool method_allowed(Route route, http::verb method) {
  if (route == Route::Download) return method == http::verb::get || method == http::verb::head;
  return method == http::verb::put;
}

// Percent-decoded text; nothing for a malformed escape.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The code the request offers: the X-VELMAR-CODE header, else the query parameter "code".
std::optional<std::string> offered_code(const http::request_header<>& header, std::string_view target) {
  if (auto it = header.find(kCodeHeader); it != header.end()) return std::string(it->value());
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != "code") continue;
    return percent_decoded(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// "application/json" or any "application/<name>+json", parameters allowed.
bool is_json_content_type(std::string_view value) {
  auto semi = value.find(';');
  std::string mime(value.substr(0, semi));
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.pop_back();
  for (auto& c : mime) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mime == "application/json") return true;
  return mime.rfind("application/", 0) == 0 && mime.size() > 17 && mime.substr(mime.size() - 5) == "+json";
}

struct Outgoing {
  RouteAnswer answer;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and Content-Length
  bool close = false;                                          // end the connection after this answer
};

// Writes a whole message unless the client takes no byte of it for the write limit.
template <class Body>
asio::awaitable<bool> write_message(ExportConnection& conn, http::response<Body>& message) {
  http::response_serializer<Body> serializer(message);
  boost::system::error_code ec;
  while (!serializer.is_done()) {
    conn.deadline(conn.limits.write);
    co_await http::async_write_some(conn.socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
    conn.clear_deadline();
    if (ec) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> send(ExportConnection& conn, Outgoing out, bool head, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(out.answer.status), version};
  if (!out.answer.content_type.empty()) res.set(http::field::content_type, out.answer.content_type);
  for (auto& [k, v] : out.headers) res.set(k, v);
  const auto length = out.answer.body.size();
  if (!head) res.body() = std::move(out.answer.body);
  res.content_length(length);
  res.keep_alive(keep_alive && !out.close);
  const bool written = co_await write_message(conn, res);
  co_return written && keep_alive && !out.close;
}

std::string address_text(std::uint32_t source) { return asio::ip::address_v4(source).to_string(); }

// One request: answers what to send, reading the body only once the code has been accepted.
asio::awaitable<std::optional<Outgoing>> handle(ExportConnection& conn, boost::beast::flat_buffer& buffer,
                                                http::request_parser<http::string_body>& parser,
                                                const ExportRouteState& state) {
  auto& header = parser.get();
  const std::string_view target = header.target();
  const Route route = route_of(target.substr(0, target.find('?')));
  // A request whose body is not read leaves the connection out of step: it ends after the answer.
  const bool unread_body = !parser.is_done();
  if (route == Route::None) co_return Outgoing{RouteAnswer{404, "", ""}, {}, unread_body};
  if (!method_allowed(route, header.method()))
    co_return Outgoing{RouteAnswer{405, "", ""}, {{"Allow", route == Route::Download ? "GET,HEAD" : "PUT"}},
                       unread_body};

  const auto offered = offered_code(header, target);
  const auto decision = state.code_guard->check(conn.source, offered, state.code, CodeGuard::Clock::now());
  switch (decision.verdict) {
    case CodeGuard::Verdict::Accepted: break;
    case CodeGuard::Verdict::LockedOut:
      co_return Outgoing{text_answer(429, "Too many wrong verification codes; try again later"),
                         {{"Retry-After", std::to_string(decision.retry_after.count())}},
                         unread_body};
    case CodeGuard::Verdict::Wrong:
      if (decision.locked_now)
        log::warn(kLogTarget, "EXPORT SERVER | Too many wrong verification codes from {}; refused for {} s",
                  address_text(conn.source), kLockout.count());
      if (decision.network_locked_now)
        log::warn(kLogTarget, "EXPORT SERVER | Too many wrong verification codes from the network; every code "
                              "refused for {} s", kCodeWindow.count());
      [[fallthrough]];
    case CodeGuard::Verdict::Missing:
      co_return Outgoing{text_answer(403, "Verification code required"), {}, unread_body};
  }

  if (route == Route::Download) {
    auto answer = co_await sync_data_download(state);
    if (!answer) co_return std::nullopt;
    co_return Outgoing{std::move(*answer), {}, unread_body};
  }

  auto ct = header.find(http::field::content_type);
  if (ct == header.end() || !is_json_content_type(ct->value()))
    co_return Outgoing{text_answer(415, "Expected request with `Content-Type: application/json`"), {}, unread_body};
  // The body's size is judged here, once the code has been accepted, so a length beyond the
  // limit gets the same answer whether it was announced (Content-Length) or met while reading.
  const Outgoing too_large{text_answer(413, "Failed to buffer the request body: length limit exceeded"), {}, true};
  if (auto length = parser.content_length(); length && *length > kBodyLimit) co_return too_large;
  if (unread_body) {
    parser.body_limit(kBodyLimit);
    // A client that waits for leave to send its body gets it now that the body is wanted.
    if (auto expect = header.find(http::field::expect);
        expect != header.end() && boost::beast::iequals(expect->value(), "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, header.version()};
      if (!co_await write_message(conn, go_on)) co_return std::nullopt;
    }
    boost::system::error_code ec;
    conn.deadline(conn.limits.body);
    co_await http::async_read(conn.socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    conn.clear_deadline();
    if (conn.expired()) co_return std::nullopt;  // a body that never finished arriving
    if (ec == http::error::body_limit) co_return too_large;
    if (ec) co_return std::nullopt;
  }
  Json body;
  std::string why;
  try {
    // Bounded depth: every later copy and print of the body on its way to the interface recurses.
    body = parse_bounded_json(parser.get().body());
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!why.empty()) co_return Outgoing{text_answer(400, "Failed to parse the request body as JSON: " + why), {}, false};
  auto answer = co_await put_album(state, body);
  if (!answer) co_return std::nullopt;
  co_return Outgoing{std::move(*answer), {}, false};
}

// A client still sending a body that was refused would get a reset on the close, and a reset can
// wipe out the answer it has not read yet: what it sends is read and dropped for a moment first.
asio::awaitable<void> drop_unread_input(ExportConnection& conn) {
  boost::system::error_code ec;
  conn.socket.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 16384> dropped;
  conn.deadline(std::chrono::seconds(2));
  while (!ec) co_await conn.socket.async_read_some(asio::buffer(dropped), asio::redirect_error(asio::use_awaitable, ec));
  conn.clear_deadline();
}

// Runs on the connection's strand.
asio::awaitable<void> serve_connection(std::shared_ptr<ExportConnection> connection, ExportRouteState state) {
  ExportConnection& conn = *connection;
  boost::beast::flat_buffer buffer;
  while (!conn.ending) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // judged once the head is read (see handle)
    boost::system::error_code ec;
    conn.awaiting_request = true;
    conn.deadline(conn.limits.request);
    co_await http::async_read_header(conn.socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    conn.clear_deadline();
    conn.awaiting_request = false;
    // A head that arrived as the server stopped is served by no one: the client asks again.
    if (conn.ending || conn.expired()) break;  // or idle, or a head that never finished arriving
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset) {
        http::response<http::empty_body> bad{http::status::bad_request, 11};
        bad.keep_alive(false);
        bad.content_length(0);
        co_await write_message(conn, bad);
      }
      break;
    }
    const bool head = parser.get().method() == http::verb::head;
    const unsigned version = parser.get().version();
    const bool keep_alive = parser.get().keep_alive();
    std::optional<Outgoing> out;
    try {
      out = co_await handle(conn, buffer, parser, state);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "EXPORT SERVER | Request failed | {}", log::escape_control(e.what()));
      out = Outgoing{text_answer(500, "Internal error"), {}, true};
    }
    if (!out) break;  // no answer: the connection closes
    const bool unread_input = out->close;
    if (!co_await send(conn, std::move(*out), head, version, keep_alive && !conn.ending)) {
      if (unread_input) co_await drop_unread_input(conn);
      break;
    }
  }
  boost::system::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn.socket.close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ExportListener> listener, ExportRouteState state,
                                  std::shared_ptr<fw::ConnectionBudget> budget) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await listener->acceptor.async_accept(
        asio::make_strand(listener->executor), asio::redirect_error(asio::use_awaitable, ec));
    if (listener->stopped || !listener->acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      asio::steady_timer pause(listener->strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    const std::uint32_t source = fw::peer_address_v4(socket);
    auto ticket = budget->admit(source);
    if (!ticket) {
      // Over the budget: closed at once, so its descriptor is free again before the next accept.
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<ExportConnection>(std::move(socket), source, listener->limits, std::move(*ticket));
    std::erase_if(listener->connections, [](const auto& weak) { return weak.expired(); });
    listener->connections.push_back(connection);
    auto strand = connection->socket.get_executor();
    asio::co_spawn(strand, serve_connection(std::move(connection), state), asio::detached);
  }
}

}  // namespace

std::shared_ptr<ExportListener> bind_export_listener(asio::any_io_executor executor, std::uint16_t port) {
  auto listener = std::make_shared<ExportListener>(executor);
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::any(), port);
  listener->acceptor.open(ep.protocol(), ec);
  // Address reuse only lets a restart bind past connections of the previous start still closing;
  // it never lets two listeners share the port (no SO_REUSEPORT).
  if (!ec) listener->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener->acceptor.bind(ep, ec);
  if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw AppError(fw::os_error_text(ec));
  return listener;
}

std::shared_ptr<ServiceTask> serve_export_server(std::shared_ptr<ExportListener> listener, ExportRouteState state,
                                                 std::shared_ptr<fw::ConnectionBudget> budget) {
  asio::co_spawn(listener->strand, accept_loop(listener, std::move(state), std::move(budget)), asio::detached);
  return std::make_shared<ServerTask>(std::move(listener));
}

}  // namespace velmar::transfer
