#include "commands/smb_scan/worker_client.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace velmar::smb {

namespace asio = boost::asio;

std::shared_ptr<WorkerClient> WorkerClient::spawn(asio::any_io_executor executor) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw WorkerGone(std::string("cannot start the SMB worker: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  // Standard output carries the program's own lines; whatever the SMB library prints goes to stderr.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  char exe[] = "/proc/self/exe";
  char flag[] = "--smb-worker";
  char* argv[] = {exe, flag, nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw WorkerGone(std::string("cannot start the SMB worker: ") + std::strerror(rc));
  }
  return std::shared_ptr<WorkerClient>(new WorkerClient(std::move(executor), fds[0], pid));
}

WorkerClient::WorkerClient(asio::any_io_executor executor, int fd, pid_t pid)
    : socket_(executor), pid_(pid) {
  socket_.assign(asio::local::stream_protocol(), fd);
}

WorkerClient::~WorkerClient() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  // The closed socket ends the worker, which logs off on its way out; one stuck on a hanging
  // server is killed. Reaped off the runtime's threads, which must not wait for it.
  std::thread([pid = pid_] {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

asio::awaitable<Frame> WorkerClient::call(Json header) {
  co_await gate_.acquire();
  struct Release {
    WorkerClient* self;
    ~Release() { self->gate_.release(); }
  } release{this};
  if (!alive_) throw WorkerGone("the SMB worker process has ended");
  Frame answer;
  try {
    auto bytes = encode_frame(header, nullptr, 0);
    co_await asio::async_write(socket_, asio::buffer(bytes), asio::use_awaitable);
    std::uint8_t lens[8];
    co_await asio::async_read(socket_, asio::buffer(lens), asio::use_awaitable);
    std::uint32_t hlen = 0, plen = 0;
    decode_lengths(lens, hlen, plen);
    if (hlen > kMaxHeader || plen > kMaxPayload) throw std::runtime_error("oversized answer");
    std::string head(hlen, '\0');
    co_await asio::async_read(socket_, asio::buffer(head), asio::use_awaitable);
    answer.payload.resize(plen);
    if (plen) co_await asio::async_read(socket_, asio::buffer(answer.payload), asio::use_awaitable);
    answer.header = Json::parse(head);
  } catch (const std::exception&) {
    alive_ = false;
    throw WorkerGone("the SMB worker process has ended");
  }
  co_return answer;
}

}  // namespace velmar::smb
