// The proxy's HTTP side (the one place that uses Beast): accept loop, request parsing, routing,
// and the streamed bodies pulled from the share one read at a time.
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/smb_scan/smb_file_route.hpp"
#include "commands/smb_scan/smb_proxy.hpp"
#include "commands/smb_scan/smb_session.hpp"
#include "commands/smb_scan/worker_client.hpp"
#include "framework/connection_budget.hpp"
#include "framework/env_millis.hpp"
#include "framework/log.hpp"
#include "framework/os_error.hpp"
#include "framework/timed_connection.hpp"

namespace velmar::smb {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The proxy is reachable from the whole network, so no client may hold a connection (or the
// library session behind it) for as long as it likes. VELMAR_SMB_PROXY_REQUEST_LIMIT_MS and
// VELMAR_SMB_PROXY_WRITE_LIMIT_MS replace the first two (tests and slow networks).
struct Limits {
  // Waiting for a request, or for the rest of one that was begun: an idle or half-sent request ends.
  std::chrono::milliseconds request = fw::env_millis("VELMAR_SMB_PROXY_REQUEST_LIMIT_MS", std::chrono::seconds(30));
  // A client that takes no byte of its answer for this long has gone; its connection ends.
  std::chrono::milliseconds write = fw::env_millis("VELMAR_SMB_PROXY_WRITE_LIMIT_MS", std::chrono::seconds(120));
  // How long a body waits for a client that has stopped reading before it looks whether other
  // requests of the library wait for a session; if they do, it gives its session back.
  std::chrono::milliseconds patience = std::chrono::seconds(2);
};

// One accepted connection. Its work runs on a strand of its own, so the deadline's timer and the
// connection's reads and writes never run at the same time.
struct Connection : fw::TimedConnection {
  Connection(tcp::socket s, Limits l, fw::ConnectionBudget::Ticket t)
      : TimedConnection(std::move(s)), limits(l), ticket(std::move(t)) {}
  const Limits limits;
  fw::ConnectionBudget::Ticket ticket;  // the connection's place, given back when it ends
};

class Server : public ProxyServer, public std::enable_shared_from_this<Server> {
 public:
  explicit Server(asio::any_io_executor ex) : executor(ex), acceptor(ex) {}
  // Closes the listening socket before it returns, so that the port is free for the next start.
  void stop() override {
    std::lock_guard lock(mutex);
    stopped = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  // The acceptor is touched only under the mutex: by stop() and by the start of each accept.
  void accept_next() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    acceptor.async_accept(asio::any_io_executor(asio::make_strand(executor)),
                          [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
                            self->accepted(ec, std::move(socket));
                          });
  }
  void accepted(const boost::system::error_code& ec, tcp::socket socket);

  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  std::mutex mutex;
  bool stopped = false;
  SmbProxyState state;
  std::shared_ptr<fw::ConnectionBudget> budget;
  std::uint32_t read_size = static_cast<std::uint32_t>(kReadSize);
  const Limits limits;  // read when the proxy is bound
};

HttpAnswer empty_answer(unsigned status) {
  HttpAnswer a;
  a.status = status;
  return a;
}

HttpAnswer status_answer(const SmbProxyState& state, const std::string& library_id) {
  Json j = Json::object();
  if (auto creds = state.credentials->find(library_id)) {
    j["host"] = creds->credentials.host;
    j["library_id"] = library_id;
    j["share"] = creds->credentials.share;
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
                                  std::optional<std::string> first_range, std::uint32_t read_size) {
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
  if (!id) throw ProxyRefusal(400, "Invalid URL: the library id is not valid UTF-8 text");
  if (which == Route::Status) co_return status_answer(state, *id);
  auto rel = percent_decode(raw_rest);
  if (!rel) throw ProxyRefusal(400, "Invalid URL: the path is not valid UTF-8 text");
  if (auto why = refuse_path(*rel)) throw ProxyRefusal(400, "Invalid path: " + *why);
  // A HEAD answer sends no body: its file is opened without starting to read it.
  const std::optional<std::uint32_t> body_reads =
      method == http::verb::get ? std::optional<std::uint32_t>(read_size) : std::nullopt;
  co_return co_await proxy_smb_file(state, *id, *rel, std::move(first_range), body_reads);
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

// Writes all of head and then all of data unless the client takes nothing for the write limit, or
// (when give_way is given and answers true after a pause of the patience) stops to let the
// library's session go. Answers how many bytes went out, head and data together.
enum class WriteEnd { Done, Failed, Stalled };

asio::awaitable<std::pair<WriteEnd, std::size_t>> write_patiently(Connection& conn, std::string_view head,
                                                                  const std::uint8_t* data, std::size_t size,
                                                                  const std::function<bool()>* give_way) {
  const std::size_t total = head.size() + size;
  // What is left of both from `from` on, as one gather.
  auto rest = [&](std::size_t from) {
    return std::array<asio::const_buffer, 2>{
        asio::buffer(head.data(), head.size()) + from,
        asio::buffer(data, size) + (from > head.size() ? from - head.size() : 0)};
  };
  std::size_t sent = 0;
  // As much as the socket takes now goes at once; only the rest waits through the runtime.
  boost::system::error_code ec;
  if (!conn.socket.non_blocking()) conn.socket.non_blocking(true, ec);
  if (!ec) sent = conn.socket.write_some(rest(0), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
  if (ec) co_return std::pair{WriteEnd::Failed, sent};
  auto last_progress = std::chrono::steady_clock::now();
  while (sent < total) {
    conn.deadline(conn.limits.patience);
    std::size_t n = co_await asio::async_write(conn.socket, rest(sent), asio::redirect_error(asio::use_awaitable, ec));
    conn.clear_deadline();
    sent += n;
    if (!ec) break;
    if (!conn.expired()) co_return std::pair{WriteEnd::Failed, sent};
    const auto now = std::chrono::steady_clock::now();
    if (n > 0) last_progress = now;
    if (now - last_progress >= conn.limits.write) co_return std::pair{WriteEnd::Failed, sent};
    if (give_way && (*give_way)()) co_return std::pair{WriteEnd::Stalled, sent};
  }
  co_return std::pair{WriteEnd::Done, sent};
}

asio::awaitable<std::pair<WriteEnd, std::size_t>> write_patiently(Connection& conn, std::string_view bytes) {
  return write_patiently(conn, bytes, nullptr, 0, nullptr);
}

// Forwards each chunk of a body to the HTTP client as soon as it arrives, after what is left of the
// answer's head (the head leaves with the first chunk: one write, and one wake-up of the client). A
// client that stops reading while other requests of its library wait for a session ends the stream
// early (stalled), keeping the unsent rest of the chunk's place in the file.
class SocketSink : public ChunkSink {
 public:
  SocketSink(Connection& conn, std::string_view& head, std::function<bool()> give_way)
      : conn_(conn), head_(head), give_way_(std::move(give_way)) {}
  asio::awaitable<bool> chunk(std::vector<std::uint8_t>& bytes) override {
    auto [end, sent] = co_await write_patiently(conn_, head_, bytes.data(), bytes.size(), &give_way_);
    const std::size_t of_head = std::min(sent, head_.size());
    head_.remove_prefix(of_head);
    written_ += sent - of_head;
    stalled_ = end == WriteEnd::Stalled;
    failed_ = end == WriteEnd::Failed;
    co_return end == WriteEnd::Done;
  }
  std::uint64_t written() const { return written_; }
  bool stalled() const { return stalled_; }
  bool failed() const { return failed_; }

 private:
  Connection& conn_;
  std::string_view& head_;
  std::function<bool()> give_way_;
  std::uint64_t written_ = 0;
  bool stalled_ = false, failed_ = false;
};

// Waits until the client takes bytes again, at most the write limit.
asio::awaitable<bool> wait_writable(Connection& conn) {
  boost::system::error_code ec;
  conn.deadline(conn.limits.write);
  co_await conn.socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
  conn.clear_deadline();
  co_return !ec;
}

// Sends the file's bytes in reads of at most read_size bytes. The session's worker reads ahead
// while earlier chunks are being sent, bounded by the socket between the two, so one read's round
// trip does not stall the next. A client that stops reading gives the session back while others
// of its library wait, and the file is opened again where it left off once it reads on.
// The answer's head goes out with the first bytes. Answers false when the body could not be
// completed: the connection must then end, so the client sees a cut transfer rather than a short
// success.
asio::awaitable<bool> send_file_body(Connection& conn, FileBody& body, std::uint32_t read_size,
                                     std::string_view head) {
  std::uint64_t offset = body.start();
  for (;;) {
    SocketSink sink(conn, head, [&body] { return body.library_waits(); });
    bool complete = false;
    // A failed read (refused or the worker gone), a client gone away, or a file that became
    // shorter than its announced size leaves the body incomplete.
    try {
      StreamEnd ended = co_await body.stream(offset, read_size, sink);
      offset += sink.written();
      complete = !ended.stopped && offset == body.end();
      if (sink.stalled()) {
        co_await body.give_back();  // back to the library while this client does not read
        if (!co_await wait_writable(conn) || !co_await body.reopen()) co_return false;
        continue;
      }
    } catch (const WorkerGone&) {
      complete = false;
    } catch (const WorkerRefusal&) {
      complete = false;
    }
    co_await body.close();
    // No chunk took the head along (an empty file, or a read that failed at once).
    if (!head.empty() && !sink.failed())
      complete = (co_await write_patiently(conn, head)).first == WriteEnd::Done && complete;
    co_return complete;
  }
}

constexpr std::size_t kHeaderLimit = 16 * 1024;

// Reads until the buffer holds a whole request head and mends its Range lines (see
// mark_unreadable_ranges). A head longer than the limit, or a socket that fails first, is left to
// the parser, which meets the same end.
asio::awaitable<void> read_head(tcp::socket& socket, boost::beast::flat_buffer& buffer) {
  for (;;) {
    const auto data = buffer.data();
    const std::string_view have(static_cast<const char*>(data.data()), data.size());
    if (auto end = have.find("\r\n\r\n"); end != std::string_view::npos) {
      mark_unreadable_ranges(std::span<char>(static_cast<char*>(data.data()), end + 4));
      co_return;
    }
    if (have.size() >= kHeaderLimit) co_return;
    boost::system::error_code ec;
    const std::size_t n = co_await socket.async_read_some(buffer.prepare(kHeaderLimit),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    if (ec) co_return;
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn, SmbProxyState state,
                                       std::uint32_t read_size) {
  tcp::socket& socket = conn->socket;
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    boost::system::error_code ec;
    conn->deadline(conn->limits.request);
    co_await read_head(socket, buffer);
    if (!conn->expired())
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    conn->clear_deadline();
    if (conn->expired()) break;  // idle, or a request that never finished arriving
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset) {
        const std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await write_patiently(*conn, bad);
      }
      break;
    }
    auto& req = parser.get();
    const bool keep_alive = req.keep_alive();
    std::optional<std::string> first_range;
    if (auto it = req.find(http::field::range); it != req.end()) first_range = std::string(it->value());
    // The one place a failure of the request becomes its answer.
    HttpAnswer answer;
    try {
      answer = co_await route(state, req.method(), req.target(), std::move(first_range), read_size);
    } catch (const ProxyRefusal& refusal) {
      answer = text_answer(refusal.status, refusal.message);
    } catch (const AppError& error) {
      answer = text_answer(500, error.message);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "SMB PROXY | Request failed | {}", log::escape_control(e.what()));
      answer = text_answer(500, "Internal error");
    }
    const bool head = req.method() == http::verb::head;
    std::string header = head_text(answer, answer.body.size(), keep_alive);
    if (!head && !answer.file) header += answer.body;
    bool complete = false;
    if (answer.file && !head) {
      complete = co_await send_file_body(*conn, *answer.file, read_size, header);
    } else {
      complete = (co_await write_patiently(*conn, header)).first == WriteEnd::Done;
      if (answer.file) co_await answer.file->close();
    }
    if (!complete || !keep_alive) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void Server::accepted(const boost::system::error_code& ec, tcp::socket socket) {
  {
    std::lock_guard lock(mutex);
    if (stopped) return;
  }
  if (ec) {
    // Out of descriptors and the like: wait a moment rather than spin.
    auto pause = std::make_shared<asio::steady_timer>(executor, std::chrono::milliseconds(50));
    pause->async_wait([self = shared_from_this(), pause](const boost::system::error_code&) { self->accept_next(); });
    return;
  }
  boost::system::error_code ignored;
  auto ticket = budget->admit(fw::peer_address_v4(socket));
  if (!ticket) {
    // Over the budget: closed at once, so its descriptor is free again before the next accept.
    socket.close(ignored);
    accept_next();
    return;
  }
  // Each body chunk ends in a short segment; Nagle would hold it for the client's delayed ACK.
  socket.set_option(tcp::no_delay(true), ignored);
  auto strand = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket), limits, std::move(*ticket));
  asio::co_spawn(strand, serve_connection(std::move(connection), state, read_size), asio::detached);
  accept_next();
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

asio::any_io_executor proxy_executor() {
  static asio::io_context* const loop = [] {
    auto* io = new asio::io_context(1);  // never destroyed: sessions on it may live until the end
    std::thread([io] {
      auto busy = asio::make_work_guard(*io);
      io->run();
    }).detach();
    return io;
  }();
  return loop->get_executor();
}

std::shared_ptr<ProxyServer> bind_proxy(asio::any_io_executor executor, const std::string& port_text) {
  auto port = parse_port(port_text);
  if (!port) throw make_app_error("Failed to bind proxy: invalid port value", kErrorContext);
  auto server = std::make_shared<Server>(executor);
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::any(), *port);
  server->acceptor.open(ep.protocol(), ec);
  if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(ep, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw make_app_error("Failed to bind proxy: " + fw::os_error_text(ec), kErrorContext);
  return server;
}

void serve_smb_proxy(const std::shared_ptr<ProxyServer>& server, SmbProxyState state,
                     std::shared_ptr<fw::ConnectionBudget> budget, std::uint32_t read_size) {
  auto s = std::static_pointer_cast<Server>(server);
  s->read_size = read_size;
  s->state = std::move(state);
  s->budget = std::move(budget);
  s->accept_next();
}

}  // namespace velmar::smb
