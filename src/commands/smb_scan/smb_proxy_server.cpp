// The proxy's HTTP side (the one place that uses Beast): accept loop, request parsing, routing,
// and the streamed bodies pulled from the share one read at a time.
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>

#include "commands/smb_scan/smb_file_route.hpp"
#include "commands/smb_scan/smb_proxy.hpp"
#include "commands/smb_scan/smb_session.hpp"
#include "commands/smb_scan/worker_client.hpp"
#include "framework/log.hpp"

namespace velmar::smb {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

class Server : public ProxyServer, public std::enable_shared_from_this<Server> {
 public:
  explicit Server(asio::any_io_executor ex) : executor(ex), acceptor(ex) {}
  void stop() override {
    auto self = shared_from_this();
    asio::post(executor, [self] {
      self->stopped = true;
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
    });
  }
  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  std::atomic<bool> stopped{false};
  std::uint32_t read_size = static_cast<std::uint32_t>(kReadSize);
};

std::string os_error(const boost::system::error_code& ec) {
  return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
}

HttpAnswer empty_answer(unsigned status) {
  HttpAnswer a;
  a.status = status;
  return a;
}

HttpAnswer status_answer(const SmbProxyState& state, const std::string& library_id) {
  Json j = Json::object();
  if (auto creds = state.credentials->find(library_id)) {
    j["host"] = creds->host;
    j["library_id"] = library_id;
    j["share"] = creds->share;
    j["status"] = "ok";
  } else {
    j["library_id"] = library_id;
    j["status"] = "unknown";
  }
  HttpAnswer a;
  a.headers.emplace_back("Content-Type", "application/json");
  a.body = j.dump();
  return a;
}

// Routes one request. Paths are matched before their segments are percent-decoded.
asio::awaitable<HttpAnswer> route(const SmbProxyState& state, http::verb method, std::string_view target,
                                  std::optional<std::string> first_range) {
  auto query = target.find('?');
  std::string_view path = target.substr(0, query);
  enum class Route { None, Health, Status, File } which = Route::None;
  std::string_view raw_id, raw_rest;
  if (path == "/health") {
    which = Route::Health;
  } else if (path.substr(0, 5) == "/smb/") {
    auto rest = path.substr(5);
    auto slash = rest.find('/');
    raw_id = rest.substr(0, slash);
    if (!raw_id.empty()) {
      if (slash == std::string_view::npos) {
        which = Route::Status;
      } else {
        raw_rest = rest.substr(slash + 1);
        if (!raw_rest.empty()) which = Route::File;
      }
    }
  }
  if (which == Route::None) co_return empty_answer(404);
  if (method != http::verb::get && method != http::verb::head) {
    HttpAnswer a = empty_answer(405);
    a.headers.emplace_back("Allow", "GET,HEAD");
    co_return a;
  }
  if (which == Route::Health) {
    HttpAnswer a = text_answer(200, "ok");
    co_return a;
  }
  auto id = percent_decode(raw_id);
  if (!id) co_return text_answer(400, "Invalid URL: the library id is not valid UTF-8 text");
  if (which == Route::Status) co_return status_answer(state, *id);
  auto rel = percent_decode(raw_rest);
  if (!rel) co_return text_answer(400, "Invalid URL: the path is not valid UTF-8 text");
  if (auto why = refuse_path(*rel)) co_return text_answer(400, "Invalid path: " + *why);
  co_return co_await proxy_smb_file(state, *id, *rel, std::move(first_range));
}

std::string head_text(const HttpAnswer& a, std::uint64_t content_length, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " +
                    std::string(http::obsolete_reason(static_cast<http::status>(a.status))) + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : a.headers) {
    out += k + ": " + v + "\r\n";
    has_length = has_length || k == "Content-Length";
  }
  if (!has_length) out += "Content-Length: " + std::to_string(content_length) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  return out + "\r\n";
}

// Forwards each chunk of a body to the HTTP client as soon as it arrives.
class SocketSink : public ChunkSink {
 public:
  explicit SocketSink(tcp::socket& socket) : socket_(socket) {}
  asio::awaitable<bool> chunk(std::vector<std::uint8_t>& bytes) override {
    // As much as the socket takes now goes at once; only the rest waits through the runtime.
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    std::size_t sent = ec ? 0 : socket_.write_some(asio::buffer(bytes), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    if (ec) co_return false;
    if (sent < bytes.size())
      co_await asio::async_write(socket_, asio::buffer(bytes.data() + sent, bytes.size() - sent),
                                 asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

 private:
  tcp::socket& socket_;
};

// Sends bytes [start, end) of the open file in reads of at most 64 KiB. The session's worker reads
// ahead while earlier chunks are being sent, bounded by the socket between the two, so one read's
// round trip does not stall the next. Answers false when the body could not be completed: the
// connection must then end, so the client sees a cut transfer rather than a short success.
asio::awaitable<bool> send_file_body(tcp::socket& socket, HttpAnswer& a, std::uint32_t read_size) {
  const SmbClient& worker = a.session.worker();
  bool complete = false;
  try {
    SocketSink sink(socket);
    StreamEnd ended = co_await worker->stream(a.handle, a.start, a.end, read_size, sink);
    // A failed read, a client gone away, or a file that became shorter than its announced size.
    complete = ended.ok && !ended.stopped && ended.bytes == a.end - a.start;
  } catch (const WorkerGone&) {
    complete = false;
  }
  co_await close_file(worker, a.handle);
  co_return complete;
}

asio::awaitable<void> serve_connection(tcp::socket socket, SmbProxyState state, std::uint32_t read_size) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    boost::system::error_code ec;
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset) {
        std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(bad), asio::redirect_error(asio::use_awaitable, ec));
      }
      break;
    }
    auto& req = parser.get();
    const bool keep_alive = req.keep_alive();
    std::optional<std::string> first_range;
    if (auto it = req.find(http::field::range); it != req.end()) first_range = std::string(it->value());
    HttpAnswer answer;
    try {
      answer = co_await route(state, req.method(), req.target(), std::move(first_range));
    } catch (const std::exception& e) {
      log::error(kLogTarget, "SMB PROXY | Request failed | {}", e.what());
      answer = text_answer(500, "Internal error");
    }
    const bool head = req.method() == http::verb::head;
    std::string header = head_text(answer, answer.body.size(), keep_alive);
    co_await asio::async_write(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !head && !answer.streamed && !answer.body.empty())
      co_await asio::async_write(socket, asio::buffer(answer.body), asio::redirect_error(asio::use_awaitable, ec));
    bool complete = !ec;
    if (answer.streamed) {
      if (complete && !head) complete = co_await send_file_body(socket, answer, read_size);
      else co_await close_file(answer.session.worker(), answer.handle);
    }
    if (!complete || !keep_alive) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server, SmbProxyState state) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await server->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (server->stopped || !server->acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      asio::steady_timer pause(server->executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Each body chunk ends in a short segment; Nagle would hold it for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(server->executor, serve_connection(std::move(socket), state, server->read_size), asio::detached);
  }
}

std::optional<unsigned short> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<unsigned short>(v);
}

}  // namespace

std::variant<std::shared_ptr<ProxyServer>, std::string> bind_proxy(asio::any_io_executor executor,
                                                                   const std::string& port_text) {
  auto port = parse_port(port_text);
  if (!port) return std::string("invalid port value");
  auto server = std::make_shared<Server>(executor);
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::any(), *port);
  server->acceptor.open(ep.protocol(), ec);
  if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(ep, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return os_error(ec);
  return std::shared_ptr<ProxyServer>(server);
}

void serve_smb_proxy(const std::shared_ptr<ProxyServer>& server, SmbProxyState state, std::uint32_t read_size) {
  auto s = std::static_pointer_cast<Server>(server);
  s->read_size = read_size;
  asio::co_spawn(s->executor, accept_loop(s, std::move(state)), asio::detached);
}

std::variant<std::string, std::string> pick_lan_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    int e = errno;
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                  std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
  }
  std::vector<std::uint32_t> addrs;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    std::uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    if ((a >> 24) == 127 || (a >> 16) == 0xA9FE) continue;
    addrs.push_back(a);
  }
  freeifaddrs(list);
  std::sort(addrs.begin(), addrs.end());
  auto pick = [&](std::uint32_t net, std::uint32_t mask) -> std::optional<std::uint32_t> {
    for (auto a : addrs)
      if ((a & mask) == net) return a;
    return std::nullopt;
  };
  auto chosen = pick(0xC0A80000u, 0xFFFF0000u);
  if (!chosen) chosen = pick(0xAC100000u, 0xFFF00000u);
  if (!chosen) chosen = pick(0x0A000000u, 0xFF000000u);
  if (!chosen) return std::variant<std::string, std::string>(std::in_place_index<1>, "No LAN IP found");
  auto a = *chosen;
  return std::variant<std::string, std::string>(
      std::in_place_index<0>, std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                                  std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255));
}

}  // namespace velmar::smb
