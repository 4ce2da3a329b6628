// SMB read figures on one file of a share, each beside its baseline from the same run:
//   bench_smb_reads <host> <port> <share> <file> [proxy_port library_id [worker_looks_proxy_port]]
// - raw libsmbclient reads (the baseline) vs the same reads through an SMB worker process, at the
//   proxy's 64 KiB and at 1 MiB, sequential throughput;
// - p50/p99 latency of random 64 KiB reads: raw libsmbclient vs HTTP range requests to the proxy
//   (and to a second one whose looks by name all run in workers, when given), taken in turns,
//   beside raw libsmbclient's look by name at the file (which a kept file's request waits for).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "commands/smb_scan/smb_proxy.hpp"
#include "commands/smb_scan/smb_session.hpp"
#include "commands/smb_scan/smb_worker.hpp"
#include "commands/smb_scan/worker_client.hpp"
#include "wrappers/smbclient/smb_client.hpp"

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

static double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Prints the figures and answers the p50.
static double report_latency(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  std::printf("%-44s p50 %8.1f us   p99 %8.1f us   (n=%zu)\n", what, us[us.size() / 2], us[us.size() * 99 / 100],
              us.size());
  return us[us.size() / 2];
}

static std::string http_range(int fd, const std::string& target, std::uint64_t a, std::uint64_t b) {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\nRange: bytes=" + std::to_string(a) + "-" +
                    std::to_string(b) + "\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string buf;
  char tmp[65536];
  std::size_t need = std::string::npos;
  for (;;) {
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos && need == std::string::npos) {
      auto cl = buf.find("Content-Length: ");
      need = end + 4 + std::stoull(buf.substr(cl + 16));
    }
    if (need != std::string::npos && buf.size() >= need) return buf.substr(buf.find("\r\n\r\n") + 4);
    ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return {};
    buf.append(tmp, static_cast<std::size_t>(n));
  }
}

// A whole-file GET whose body is counted and dropped; answers the body's length.
static std::uint64_t http_get_count(int fd, const std::string& target) {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string head;
  std::vector<char> tmp(1 << 20);
  std::uint64_t need = 0, got = 0;
  bool in_body = false;
  for (;;) {
    ssize_t n = recv(fd, tmp.data(), tmp.size(), 0);
    if (n <= 0) return got;
    if (in_body) {
      got += static_cast<std::uint64_t>(n);
    } else {
      head.append(tmp.data(), static_cast<std::size_t>(n));
      auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      need = std::stoull(head.substr(head.find("Content-Length: ") + 16));
      got = head.size() - end - 4;
      in_body = true;
    }
    if (got >= need) return got;
  }
}

int main(int argc, char** argv) {
  if (velmar::smb::run_worker_if_requested()) return 0;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s host port share file [proxy_port library_id]\n", argv[0]);
    return 2;
  }
  velmar::smbclient::Logon logon{argv[1], argv[3], static_cast<std::uint16_t>(std::stoi(argv[2])), "", ""};
  const std::string file = argv[4];
  std::string error;
  // The same reads through a worker process, as the proxy's body streams make them.
  std::uint64_t file_size = 0;
  asio::io_context io;
  struct NullSink : velmar::smb::ChunkSink {
    asio::awaitable<bool> chunk(std::vector<std::uint8_t>&) override { co_return true; }
  };
  auto worker_run = [&](std::size_t chunk, bool streamed) -> asio::awaitable<double> {
    velmar::smb::SmbCredentials creds{argv[1], argv[3], "", "", static_cast<std::uint16_t>(std::stoi(argv[2]))};
    auto checked = velmar::smb::check_credentials(creds);
    auto client = co_await velmar::smb::connect_smb(std::move(checked));
    auto opened = co_await client->open(file);
    int handle = opened.handle;
    file_size = opened.size;
    auto t0 = Clock::now();
    std::uint64_t off = 0;
    if (streamed) {
      NullSink sink;
      auto ended = co_await client->stream({handle, 0, file_size, static_cast<std::uint32_t>(chunk)}, sink);
      co_return ended.bytes / secs(Clock::now() - t0) / 1e6;
    }
    for (;;) {
      auto bytes = co_await client->read({handle, off, chunk});
      if (bytes.empty()) break;
      off += bytes.size();
    }
    co_return off / secs(Clock::now() - t0) / 1e6;
  };
  for (bool streamed : {false, true})
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{1} << 20}) {
      auto fut = asio::co_spawn(io, worker_run(chunk, streamed), asio::use_future);
      io.restart();
      io.run();
      std::printf("%s, %7zu B reads:   %8.1f MB/s\n",
                  streamed ? "streamed by an SMB worker  " : "one by one through a worker", chunk, fut.get());
    }

  // One whole file through proxies of this process that differ only in their read size.
  {
    boost::asio::thread_pool runtime(4);
    velmar::smb::SmbState state;
    velmar::smb::store_credentials(state, "X", velmar::smb::check_credentials(velmar::smb::SmbCredentials{
                                                   argv[1], argv[3], "", "", static_cast<std::uint16_t>(std::stoi(argv[2]))}));
    int port = 41390;
    for (std::uint32_t read_size : {65536u, 1u << 20}) {
      std::shared_ptr<velmar::smb::ProxyServer> server;
      try {
        server = velmar::smb::bind_proxy(runtime.get_executor(), std::to_string(++port));
      } catch (const velmar::AppError&) {
        continue;
      }
      // No look thread: this process reads with libsmbclient itself below, and libsmbclient takes
      // one thread per process.
      velmar::smb::serve_smb_proxy(server, velmar::smb::SmbProxyState{state.credentials, state.pools, nullptr},
                                   state.connections, read_size);
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
      double best = 0;
      for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        std::uint64_t got = http_get_count(fd, "/smb/X/" + file);
        double mbps = got / secs(Clock::now() - t0) / 1e6;
        if (got == file_size) best = std::max(best, mbps);
      }
      close(fd);
      server->stop();
      std::printf("whole file through the proxy, %7u B reads:   %8.1f MB/s (best of 3)\n", read_size, best);
    }
    state.pools->remove("X");
    runtime.join();
  }

  std::mt19937_64 rng(42);
  const std::uint64_t blocks = file_size / 65536;
  std::vector<char> buf(1 << 20);
  // The guest logons in the program's order: with no password, the "Guest" logon is refused on the
  // client side (NT_STATUS_WRONG_CREDENTIAL_HANDLE, reported as EINVAL) and "anonymous" is the one
  // that gets in.
  std::unique_ptr<velmar::smbclient::Share> share;
  for (const char* user : {"Guest", "anonymous", ""}) {
    logon.username = user;
    try {
      share = velmar::smbclient::Share::connect(logon);
      break;
    } catch (const velmar::smbclient::Error& e) {
      error = e.what();
    }
  }
  std::optional<int> h;
  try {
    if (share) h = share->open(file).handle;
  } catch (const velmar::smbclient::Error& e) {
    error = e.what();
  }
  if (!h) std::printf("raw libsmbclient in this process: %s (no raw figures)\n", error.c_str());
  if (h) for (std::size_t chunk : {std::size_t{65536}, std::size_t{1} << 20}) {
    auto t0 = Clock::now();
    std::uint64_t off = 0;
    for (;;) {
      std::size_t n = share->read(*h, off, buf.data(), chunk);
      if (n == 0) break;
      off += n;
    }
    std::printf("raw libsmbclient sequential, %7zu B reads:   %8.1f MB/s\n", chunk, off / secs(Clock::now() - t0) / 1e6);
  }
  // The proxy's range requests and the raw reads in turns, 200 at a time, so that both meet the
  // same load of the machine.
  struct Proxy {
    const char* what;
    int fd = -1;
    std::vector<double> us;
  };
  std::vector<Proxy> proxies;
  const std::string target = argc >= 7 ? "/smb/" + std::string(argv[6]) + "/" + file : "";
  std::vector<std::pair<const char*, const char*>> ports;  // what, port
  if (argc >= 7) ports.emplace_back("random 64 KiB range reads, SMB proxy:", argv[5]);
  if (argc >= 8) ports.emplace_back("  the same, every look in a worker:", argv[7]);
  for (const auto& [what, port] : ports) {
    Proxy p{what};
    p.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
    http_range(p.fd, target, 0, 0);  // the first request connects the library's session
    proxies.push_back(std::move(p));
  }
  std::vector<double> raw_us, look_us;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; h && i < 200; ++i) {
      std::uint64_t off = (rng() % blocks) * 65536;
      auto t0 = Clock::now();
      share->read(*h, off, buf.data(), 65536);
      raw_us.push_back(secs(Clock::now() - t0) * 1e6);
    }
    // The look by name that a kept file's request waits for, as raw libsmbclient makes it: the
    // floor under the proxy's figure while that look takes three round trips.
    for (int i = 0; h && i < 200; ++i) {
      auto t0 = Clock::now();
      share->state_of(file);
      look_us.push_back(secs(Clock::now() - t0) * 1e6);
    }
    for (auto& p : proxies)
      for (int i = 0; i < 200; ++i) {
        std::uint64_t off = (rng() % blocks) * 65536;
        auto t0 = Clock::now();
        auto body = http_range(p.fd, target, off, off + 65535);
        p.us.push_back(secs(Clock::now() - t0) * 1e6);
        if (body.size() != 65536) {
          std::fprintf(stderr, "short range answer\n");
          return 1;
        }
      }
  }
  double raw_p50 = 0;
  if (h) {
    raw_p50 = report_latency("random 64 KiB reads, raw libsmbclient:", raw_us);
    const double look_p50 = report_latency("  a look by name, raw libsmbclient:", look_us);
    std::printf("%-44s %.1fx the raw read\n", "  the look's p50:", look_p50 / raw_p50);
  }
  for (auto& p : proxies) {
    const double proxy_p50 = report_latency(p.what, p.us);
    if (raw_p50 > 0) std::printf("%-44s %.1fx the raw read\n", "  the proxy's p50:", proxy_p50 / raw_p50);
    close(p.fd);
  }
  if (h) share->close(*h);
  return 0;
}
