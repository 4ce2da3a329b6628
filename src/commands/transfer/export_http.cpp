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
#include <memory>
#include <vector>

#include "commands/transfer/export_server.hpp"
#include "framework/log.hpp"
#include "framework/os_error.hpp"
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

// One accepted connection. Its requests are served one after another on its own strand, where the
// server's stop also reaches it.
struct ExportConnection {
  explicit ExportConnection(asio::any_io_executor ex) : strand(asio::make_strand(ex)), socket(strand) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::socket socket;
  bool ending = false;            // on the strand: the server has stopped, no further request is read
  bool awaiting_request = false;  // on the strand: idle between requests, waiting for the next head
};

class ExportListener {
 public:
  explicit ExportListener(asio::any_io_executor ex) : executor(ex), strand(asio::make_strand(ex)), acceptor(strand) {}
  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;  // every use of the acceptor and of connections runs here
  tcp::acceptor acceptor;
  bool stopped = false;  // on the strand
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
      co_await asio::dispatch(asio::bind_executor(connection->strand, asio::use_awaitable));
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

asio::awaitable<bool> send(tcp::socket& socket, Outgoing out, bool head, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(out.answer.status), version};
  if (!out.answer.content_type.empty()) res.set(http::field::content_type, out.answer.content_type);
  for (auto& [k, v] : out.headers) res.set(k, v);
  const auto length = out.answer.body.size();
  if (!head) res.body() = std::move(out.answer.body);
  res.content_length(length);
  res.keep_alive(keep_alive && !out.close);
  boost::system::error_code ec;
  co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && keep_alive && !out.close;
}

// The source address as the code guard counts it (the listener is IPv4 only).
std::uint32_t source_of(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec || !ep.address().is_v4()) return 0;
  return ep.address().to_v4().to_uint();
}

// One request: answers what to send, reading the body only once the code has been accepted.
asio::awaitable<std::optional<Outgoing>> handle(tcp::socket& socket, boost::beast::flat_buffer& buffer,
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
  const auto decision = state.code_guard->check(source_of(socket), offered, CodeGuard::Clock::now());
  switch (decision.verdict) {
    case CodeGuard::Verdict::Accepted: break;
    case CodeGuard::Verdict::LockedOut:
      co_return Outgoing{text_answer(429, "Too many wrong verification codes; try again later"),
                         {{"Retry-After", std::to_string(decision.retry_after.count())}},
                         unread_body};
    case CodeGuard::Verdict::Wrong:
      if (decision.locked_now)
        log::warn(kLogTarget, "EXPORT SERVER | Too many wrong verification codes from {}; refused for {} s",
                  socket.remote_endpoint().address().to_string(), kLockout.count());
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
  if (unread_body) {
    // A client that waits for leave to send its body gets it now that the body is wanted.
    if (auto expect = header.find(http::field::expect);
        expect != header.end() && boost::beast::iequals(expect->value(), "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, header.version()};
      boost::system::error_code ec;
      co_await http::async_write(socket, go_on, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return std::nullopt;
    }
    boost::system::error_code ec;
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit)
      co_return Outgoing{text_answer(413, "Failed to buffer the request body: length limit exceeded"), {}, true};
    if (ec) co_return std::nullopt;
  }
  Json body;
  std::string why;
  try {
    body = Json::parse(parser.get().body());
  } catch (const Json::exception& e) {
    why = e.what();
  }
  if (!why.empty()) co_return Outgoing{text_answer(400, "Failed to parse the request body as JSON: " + why), {}, false};
  auto answer = co_await put_album(state, body);
  if (!answer) co_return std::nullopt;
  co_return Outgoing{std::move(*answer), {}, false};
}

// Runs on the connection's strand.
asio::awaitable<void> serve_connection(std::shared_ptr<ExportConnection> connection, ExportRouteState state) {
  tcp::socket& socket = connection->socket;
  boost::beast::flat_buffer buffer;
  while (!connection->ending) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    boost::system::error_code ec;
    connection->awaiting_request = true;
    co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    connection->awaiting_request = false;
    // A head that arrived as the server stopped is served by no one: the client asks again.
    if (connection->ending) break;
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset) {
        http::response<http::empty_body> bad{http::status::bad_request, 11};
        bad.keep_alive(false);
        bad.content_length(0);
        co_await http::async_write(socket, bad, asio::redirect_error(asio::use_awaitable, ec));
      }
      break;
    }
    const bool head = parser.get().method() == http::verb::head;
    const unsigned version = parser.get().version();
    const bool keep_alive = parser.get().keep_alive();
    std::optional<Outgoing> out;
    try {
      out = co_await handle(socket, buffer, parser, state);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "EXPORT SERVER | Request failed | {}", e.what());
      out = Outgoing{text_answer(500, "Internal error"), {}, true};
    }
    if (!out) break;  // no answer: the connection closes
    if (!co_await send(socket, std::move(*out), head, version, keep_alive && !connection->ending)) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ExportListener> listener, ExportRouteState state) {
  for (;;) {
    boost::system::error_code ec;
    auto connection = std::make_shared<ExportConnection>(listener->executor);
    co_await listener->acceptor.async_accept(connection->socket, asio::redirect_error(asio::use_awaitable, ec));
    if (listener->stopped || !listener->acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      asio::steady_timer pause(listener->strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    connection->socket.set_option(tcp::no_delay(true), ec);
    std::erase_if(listener->connections, [](const auto& weak) { return weak.expired(); });
    listener->connections.push_back(connection);
    auto strand = connection->strand;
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

std::shared_ptr<ServiceTask> serve_export_server(std::shared_ptr<ExportListener> listener, ExportRouteState state) {
  asio::co_spawn(listener->strand, accept_loop(listener, std::move(state)), asio::detached);
  return std::make_shared<ServerTask>(std::move(listener));
}

}  // namespace velmar::transfer
