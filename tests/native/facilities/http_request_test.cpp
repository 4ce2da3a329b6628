// The HTTP requests of the interface's facility over libcurl, against a loopback server of the
// test's own: connections are reused between requests, a body can be held back and resumed, a
// body held back too long and a server that stops sending end the transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wrappers/curl/http_request.hpp"

using namespace std::chrono_literals;
namespace curl = velmar::curl;

namespace {

// A keep-alive HTTP/1.1 server on loopback. "/small" answers 11 bytes; "/big" answers 8 MiB;
// "/stall" sends its head and 5 bytes of 100 and then nothing. It counts the connections it
// accepted, and tells when a "/big" answer found the connection full (its reader not reading).
class LoopbackServer {
 public:
  // The port stays 0 in the zeroed address, so the system picks a free one and getsockname reads
  // it back. listen() comes before the thread starts, so a client that connects early waits in the
  // queue instead of being refused.
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Shutting down the listening socket wakes a blocked accept() on Linux, which ends accept_loop.
  // clients_ is walked only after the join, when no further connection can be added, and each
  // shutdown makes a worker waiting in recv() return.
  ~LoopbackServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int c : clients_) shutdown(c, SHUT_RDWR);
    for (auto& t : workers_) t.detach();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return connections_; }
  bool big_blocked() const { return big_blocked_; }

 private:
  // Gives each connection a thread of its own. The count goes up before that thread starts, so a
  // client that has its answer is already counted.
  void accept_loop() {
    while (!stopping_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::lock_guard lock(mutex_);
      clients_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  // send() may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a connection closed by the client into an error return instead of a SIGPIPE that would
  // end the test process.
  static bool send_all(int c, const char* data, std::size_t n) {
    while (n > 0) {
      auto sent = ::send(c, data, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      n -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  // Answers requests on one connection until the client closes it. A request ends at its blank
  // line, so only requests without a body are understood.
  void serve(int c) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      auto end = buffer.find("\r\n\r\n");
      while (end == std::string::npos) {
        auto n = recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        end = buffer.find("\r\n\r\n");
      }
      std::string request = buffer.substr(0, end);
      // The 4 bytes are the blank line's "\r\n\r\n". Bytes after them belong to the next request
      // and stay in the buffer.
      buffer.erase(0, end + 4);
      // Takes what stands between the first two spaces: "GET /small HTTP/1.1" gives "/small".
      std::string path = request.substr(request.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      if (path == "/small") {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
        if (!send_all(c, answer.data(), answer.size())) return;
      } else if (path == "/big") {
        constexpr std::size_t size = 8 * 1024 * 1024;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        if (!send_all(c, head.data(), head.size())) return;
        std::vector<char> block(size, 'x');
        std::size_t sent = 0;
        while (sent < size) {
          // MSG_DONTWAIT makes a full connection visible as EAGAIN; a blocking send would wait
          // there without big_blocked_ ever being set.
          auto n = ::send(c, block.data() + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) {
            sent += static_cast<std::size_t>(n);
          } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            big_blocked_ = true;
            pollfd p{c, POLLOUT, 0};
            // Waits without limit until there is room. poll also returns when the connection
            // breaks, and the next send then fails and ends the worker.
            poll(&p, 1, -1);
          } else {
            return;
          }
        }
      } else if (path == "/stall") {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabcde";
        send_all(c, answer.data(), answer.size());
        // Keeps the connection open and silent until the client gives up. Returning at once would
        // also leave it open, but this way the worker ends with its client.
        while (recv(c, chunk, sizeof chunk, 0) > 0) {
        }
        return;
      } else {
        const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        if (!send_all(c, answer.data(), answer.size())) return;
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  // Once set it stays set, so a test that polls it cannot miss a short blockage.
  std::atomic<bool> big_blocked_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
};

struct Collected {
  curl::RequestOutcome outcome;
  int status = 0;
  std::string body;
};

// Runs one request to its end on the calling thread. The callbacks write into the local result by
// reference; status stays 0 when no head arrives.
Collected fetch(const curl::RequestSpec& spec) {
  Collected out;
  curl::RequestCallbacks cb;
  cb.on_head = [&](const curl::ResponseHead& head) {
    out.status = head.status;
    return true;
  };
  cb.on_body = [&](const std::uint8_t* data, std::size_t n) {
    out.body.append(reinterpret_cast<const char*>(data), n);
    return true;
  };
  out.outcome = curl::perform_request(spec, cb);
  return out;
}

TEST(HttpRequest, RequestsToOneServerShareOneConnection) {
  LoopbackServer server;
  curl::RequestSpec spec;
  spec.url = server.url("/small");
  for (int i = 0; i < 20; ++i) {
    auto got = fetch(spec);
    ASSERT_TRUE(got.outcome.ok) << got.outcome.error;
    EXPECT_EQ(got.body, "hello world");
  }
  EXPECT_EQ(server.connections(), 1);

  // Requests on several threads at once each get a connection and give it back for the next.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (fetch(spec).body == "hello world") ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 40);
  // At most the one connection left from the sequential requests plus one for each of the four
  // threads.
  EXPECT_LE(server.connections(), 5);
}

TEST(HttpRequest, AHeldBodyPausesTheTransferUntilReleased) {
  LoopbackServer server;
  std::atomic<bool> hold{false};
  std::atomic<bool> released{false};
  std::atomic<std::size_t> received{0};
  curl::RequestSpec spec;
  spec.url = server.url("/big");
  spec.hold = &hold;
  curl::RequestCallbacks cb;
  cb.on_head = [](const curl::ResponseHead&) { return true; };
  cb.on_body = [&](const std::uint8_t*, std::size_t n) {
    received += n;
    // Holds once 256 KiB have arrived. The check of released keeps later pieces from setting the
    // hold again after the test has let go.
    if (!released && received >= 256 * 1024) hold = true;  // the reader is busy from here on
    return true;
  };
  curl::RequestOutcome outcome;
  // perform_request returns only when the transfer is over, so it needs its own thread while this
  // one watches the server and lifts the hold.
  std::thread transfer([&] { outcome = curl::perform_request(spec, cb); });

  // Held, the transfer takes nothing more: the server finds the connection full.
  for (int i = 0; i < 1000 && !server.big_blocked(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(server.big_blocked());
  // The hold was set at 256 KiB; the other 256 KiB leave room for data delivered before the pause
  // takes effect.
  EXPECT_LT(received.load(), 512u * 1024);

  // released must be set before hold is cleared. The other way round, a piece arriving in between
  // would set hold again, and nothing would clear it.
  released = true;
  hold = false;
  transfer.join();
  EXPECT_TRUE(outcome.ok) << outcome.error;
  // The exact total shows that the pause neither lost nor repeated data.
  EXPECT_EQ(received.load(), 8u * 1024 * 1024);
}

TEST(HttpRequest, ABodyHeldTooLongEndsAsCancelled) {
  LoopbackServer server;
  // Held from the start, so the limit of 300 ms runs out before any of the body is handed over.
  std::atomic<bool> hold{true};
  curl::RequestSpec spec;
  spec.url = server.url("/big");
  spec.hold = &hold;
  spec.hold_limit = 300ms;
  auto got = fetch(spec);
  EXPECT_FALSE(got.outcome.ok);
  EXPECT_EQ(got.outcome.error, "Request cancelled");
  EXPECT_TRUE(got.body.empty());
}

TEST(HttpRequest, AServerThatStopsSendingFailsTheRequestAsTimedOut) {
  LoopbackServer server;
  curl::RequestSpec spec;
  spec.url = server.url("/stall");
  spec.stall_timeout = 400ms;
  auto t0 = std::chrono::steady_clock::now();
  auto got = fetch(spec);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(got.outcome.ok);
  // The head and the 5 bytes sent before the silence still reach the callbacks, although the
  // request as a whole fails.
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "abcde");
  EXPECT_EQ(got.outcome.error, "request to " + spec.url + " failed: timed out: no data for 400 ms");
  // The lower bound shows that the timeout was waited out; the upper one is wide so that a busy
  // machine does not fail the test.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
}

TEST(HttpRequest, WithoutAStallBoundASlowBodyIsWaitedFor) {
  LoopbackServer server;
  curl::RequestSpec spec;
  spec.url = server.url("/big");
  spec.stall_timeout = 2s;
  auto got = fetch(spec);
  EXPECT_TRUE(got.outcome.ok) << got.outcome.error;
  // All 8 MiB arrive with a stall bound of 2 s in force, since data keeps coming.
  EXPECT_EQ(got.body.size(), 8u * 1024 * 1024);
}

}  // namespace

namespace {

// Transfers started on the process's transfer thread, waited for here.
class Started {
 public:
  // The callbacks keep the slot's index rather than a reference, because the vector may move its
  // slots as it grows. They also use this object, so it has to outlive its transfers.
  void start(const curl::RequestSpec& spec) {
    auto index = slots_.size();
    slots_.emplace_back();
    curl::RequestCallbacks cb;
    cb.on_body = [this, index](const std::uint8_t* data, std::size_t n) {
      std::lock_guard lock(mutex_);
      slots_[index].body.append(reinterpret_cast<const char*>(data), n);
      return true;
    };
    curl::start_request(spec, cb, [this, index](const curl::RequestOutcome& outcome) {
      std::lock_guard lock(mutex_);
      slots_[index].outcome = outcome;
      // Counted instead of flagged, so that a transfer reported as ended twice shows up.
      ++slots_[index].ends;
      cv_.notify_all();
    });
  }
  // Returns false when the limit passes with a transfer still unfinished. With no transfers
  // started it returns true at once.
  bool wait_all(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (auto& s : slots_) if (s.ends == 0) return false;
      return true;
    });
  }
  struct Slot {
    std::string body;
    curl::RequestOutcome outcome;
    int ends = 0;
  };
  // Returns a copy made under the lock, so a test can look at it while transfers are still adding
  // to the originals.
  std::vector<Slot> slots() {
    std::lock_guard lock(mutex_);
    return slots_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
};

TEST(HttpRequest, TransfersOnTheSharedThreadRunSideBySideAndEndOnceEach) {
  LoopbackServer server;
  Started started;
  std::atomic<bool> cancel{false};
  curl::RequestSpec small, stall, big;
  small.url = server.url("/small");
  stall.url = server.url("/stall");
  stall.stall_timeout = 300ms;
  big.url = server.url("/big");
  big.cancel = &cancel;
  std::atomic<bool> hold{true};
  big.hold = &hold;  // held, so it is still running when it is cancelled
  // The order of starting fixes the slots the checks rely on: 0 is the stalled transfer, 1 the
  // held one, 2 to 21 the small ones.
  started.start(stall);
  started.start(big);
  for (int i = 0; i < 20; ++i) started.start(small);
  // The small ones end although a stalled and a held transfer share their thread.
  auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    auto slots = started.slots();
    bool smalls = std::all_of(slots.begin() + 2, slots.end(), [](auto& s) { return s.ends == 1; });
    if (smalls || std::chrono::steady_clock::now() - t0 > 10s) break;
    std::this_thread::sleep_for(5ms);
  }
  // The flag is set before the wake-up, so that whatever wakes finds the cancellation already
  // there.
  cancel = true;
  curl::wake_requests();
  ASSERT_TRUE(started.wait_all(10s));
  auto slots = started.slots();
  EXPECT_EQ(slots[0].outcome.error, "request to " + stall.url + " failed: timed out: no data for 300 ms");
  EXPECT_EQ(slots[1].outcome.error, "Request cancelled");
  for (std::size_t i = 2; i < slots.size(); ++i) {
    EXPECT_TRUE(slots[i].outcome.ok) << slots[i].outcome.error;
    EXPECT_EQ(slots[i].body, "hello world");
  }
  for (auto& s : slots) EXPECT_EQ(s.ends, 1);
}

}  // namespace
