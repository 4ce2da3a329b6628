// A TCP connection whose waits are bounded. Both servers that the whole network reaches (the SMB
// proxy, the export server) keep their connections this way, so that no client holds one, and the
// descriptor behind it, for as long as it likes.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace velmar::fw {

// Made with std::make_shared: a pending deadline keeps its connection alive until its handler has
// run. The socket's executor should be a strand, so that the handler never runs beside the
// connection's own reads and writes.
class TimedConnection : public std::enable_shared_from_this<TimedConnection> {
 public:
  explicit TimedConnection(boost::asio::ip::tcp::socket s) : socket(std::move(s)), timer_(socket.get_executor()) {}
  virtual ~TimedConnection() = default;

  // Cancels whatever the socket is waiting for once `limit` has passed, unless re-armed or cleared
  // before; the operation then ends with operation_aborted and expired() answers true.
  void deadline(std::chrono::steady_clock::duration limit) {
    expired_ = false;
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), armed = ++armed_serial_](const boost::system::error_code& ec) {
      if (ec || armed != self->armed_serial_) return;
      self->expired_ = true;
      boost::system::error_code ignored;
      self->socket.cancel(ignored);
    });
  }
  void clear_deadline() {
    ++armed_serial_;
    timer_.cancel();
  }
  // The last deadline passed before it was cleared: the wait it bounded was cut short.
  bool expired() const { return expired_; }

  boost::asio::ip::tcp::socket socket;

 private:
  boost::asio::steady_timer timer_;
  std::uint64_t armed_serial_ = 0;
  bool expired_ = false;
};

}  // namespace velmar::fw
