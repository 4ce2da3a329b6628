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
#include <filesystem>
#include <thread>

#include "commands/smb_scan/kept_files.hpp"
#include "commands/smb_scan/smb_session.hpp"
#include "commands/smb_scan/smb_worker.hpp"

extern char** environ;

namespace velmar::smb {

namespace asio = boost::asio;

namespace {
constexpr const char* kWorkerEnded = "the SMB worker process has ended";

// Gives the worker's gate back however the request ends, so the next request can go.
struct GateRelease {
  AsyncGate& gate;
  ~GateRelease() { gate.release(); }
};
// The worker program beside our binary, or our binary itself (which serves as a worker when
// started with the worker flag) when there is none.
const std::string& worker_program() {
  static const std::string program = [] {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const std::filesystem::path beside = self.parent_path() / kWorkerProgram;
      if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return std::string("/proc/self/exe");
  }();
  return program;
}
}  // namespace

std::shared_ptr<WorkerClient> WorkerClient::spawn(asio::any_io_executor executor) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw WorkerGone(std::string("cannot start the SMB worker: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kWorkerSocketFd);
  // Standard output carries the program's own lines; whatever the SMB library prints goes to stderr.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // Nothing else of ours reaches the worker: an inherited listening socket would keep the proxy's
  // port bound after the proxy stops, an inherited connection would keep a client's reply open.
  posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerSocketFd + 1);
  std::string program = worker_program();
  std::string flag = kWorkerFlag;
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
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
  socket_.non_blocking(true);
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

// Frames are read through a buffer of our own: one receive usually brings the rest of a chunk and
// the start of the next, instead of three receives (and three trips through the runtime) per chunk.
asio::awaitable<void> WorkerClient::fill(std::size_t n) {
  while (have_ - begin_ < n) {
    if (begin_ > 0) {
      std::memmove(rbuf_.data(), rbuf_.data() + begin_, have_ - begin_);
      have_ -= begin_;
      begin_ = 0;
    }
    if (rbuf_.size() < n) rbuf_.resize(n);
    auto room = asio::buffer(rbuf_.data() + have_, rbuf_.size() - have_);
    // What has already arrived is taken at once; only an empty socket waits through the runtime.
    boost::system::error_code ec;
    std::size_t got = socket_.read_some(room, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
      got = co_await socket_.async_read_some(room, asio::use_awaitable);
    else if (ec)
      throw boost::system::system_error(ec);
    have_ += got;
  }
}

asio::awaitable<Frame> WorkerClient::read_frame() {
  Frame frame;
  co_await fill(8);
  const FrameLengths lengths = decode_lengths(rbuf_.data() + begin_);
  if (lengths.oversized()) throw std::runtime_error("oversized answer");
  begin_ += 8;
  co_await fill(lengths.header);
  // Read where it lies (a scan's header is the whole listing), before the payload moves the buffer.
  const std::uint8_t* head = rbuf_.data() + begin_;
  frame.header = Json::parse(head, head + lengths.header);
  begin_ += lengths.header;
  co_await fill(lengths.payload);
  frame.payload.assign(rbuf_.data() + begin_, rbuf_.data() + begin_ + lengths.payload);
  begin_ += lengths.payload;
  // A large answer (a scan) does not keep its buffer.
  if (rbuf_.size() > kReadBuffer && begin_ == have_) {
    rbuf_.assign(kReadBuffer, 0);
    begin_ = have_ = 0;
  }
  // The worker's log lines go into our log.
  write_answer_lines(frame.header, kLogTarget);
  co_return frame;
}

asio::awaitable<Frame> WorkerClient::call(Json header) {
  co_await gate_.acquire();
  GateRelease release{gate_};
  if (!alive_) throw WorkerGone(kWorkerEnded);
  Frame answer;
  try {
    co_await drop_unread_stream();
    auto bytes = encode_frame(header);
    co_await asio::async_write(socket_, asio::buffer(bytes), asio::use_awaitable);
    answer = co_await read_frame();
    if (answer_ok(answer.header)) {
      const Opened opened = Opened::from_json(answer.header);
      if (opened.streaming) unread_ = StartedStream{opened.handle, *opened.streaming};
    }
  } catch (const std::exception&) {
    alive_ = false;
    throw WorkerGone(kWorkerEnded);
  }
  co_return answer;
}

asio::awaitable<Frame> WorkerClient::call_accepted(Json header) {
  Frame answer = co_await call(std::move(header));
  if (!answer_ok(answer.header)) throw WorkerRefusal(answer_error(answer.header));
  co_return answer;
}

// Requests are written into named headers before they are sent: GCC 12 destroys some temporaries
// of a co_await expression twice.
asio::awaitable<void> WorkerClient::connect(ConnectRequest request) {
  Json header = request.to_json();
  co_await call_accepted(std::move(header));
}

asio::awaitable<Scanned> WorkerClient::scan() {
  Json header = ScanRequest{}.to_json();
  Frame answer = co_await call_accepted(std::move(header));
  co_return Scanned::from_json(std::move(answer.header));
}

asio::awaitable<Opened> WorkerClient::open(std::string path, std::optional<StreamFrom> then_stream,
                                           bool checked_elsewhere) {
  Json header = OpenRequest{path, then_stream, checked_elsewhere}.to_json();
  Frame answer = co_await call_accepted(std::move(header));
  const Opened opened = Opened::from_json(answer.header);
  {
    std::lock_guard lock(paths_mutex_);
    open_paths_[opened.handle] = std::move(path);
  }
  co_return opened;
}

asio::awaitable<FileState> WorkerClient::look(std::string path) {
  Json header = LookRequest{std::move(path)}.to_json();
  Frame answer = co_await call_accepted(std::move(header));
  co_return Looked::from_json(answer.header).state;
}

bool WorkerClient::may_keep(const std::string& path) const {
  std::lock_guard lock(paths_mutex_);
  auto it = kept_until_.find(path);
  return it != kept_until_.end() && std::chrono::steady_clock::now() < it->second;
}

asio::awaitable<std::vector<std::uint8_t>> WorkerClient::read(ReadRequest request) {
  Json header = request.to_json();
  Frame answer = co_await call_accepted(std::move(header));
  co_return std::move(answer.payload);
}

// Sent without waiting for an answer (there is none): the request's client need not wait for it.
asio::awaitable<void> WorkerClient::close(int handle, bool discard) {
  {
    std::lock_guard lock(paths_mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(kept_until_, [&](const auto& k) { return k.second <= now; });
    if (auto it = open_paths_.find(handle); it != open_paths_.end()) {
      if (discard) kept_until_.erase(it->second);
      else kept_until_[it->second] = now + KeptFiles::kKeepFor;
      open_paths_.erase(it);
    }
  }
  co_await gate_.acquire();
  GateRelease release{gate_};
  if (!alive_) co_return;
  try {
    co_await drop_unread_stream();
    auto bytes = encode_frame(CloseRequest{handle, discard}.to_json());
    co_await asio::async_write(socket_, asio::buffer(bytes), asio::use_awaitable);
  } catch (const std::exception&) {
    alive_ = false;
  }
}

// Chunks until one final frame; after a stop (or without a sink) the chunks already under way are
// drained, so the channel is clean for the next request.
asio::awaitable<void> WorkerClient::receive_stream(ChunkSink* sink, StreamEnd& out,
                                                   std::optional<std::string>& refusal) {
  out.stopped = out.stopped || sink == nullptr;
  for (;;) {
    Frame frame = co_await read_frame();
    if (!answer_ok(frame.header)) {
      refusal = answer_error(frame.header);
      co_return;
    }
    if (is_stream_done(frame.header)) co_return;
    out.bytes += frame.payload.size();
    if (out.stopped) continue;
    const bool more = co_await sink->chunk(frame.payload);
    if (!more) {
      out.stopped = true;
      auto stop = encode_frame(StopRequest{}.to_json());
      co_await asio::async_write(socket_, asio::buffer(stop), asio::use_awaitable);
    }
  }
}

asio::awaitable<void> WorkerClient::drop_unread_stream() {
  if (!unread_) co_return;
  unread_.reset();
  auto stop = encode_frame(StopRequest{}.to_json());
  co_await asio::async_write(socket_, asio::buffer(stop), asio::use_awaitable);
  StreamEnd ignored;
  std::optional<std::string> refusal;
  co_await receive_stream(nullptr, ignored, refusal);
}

asio::awaitable<StreamEnd> WorkerClient::stream(StreamRequest request, ChunkSink& sink) {
  co_await gate_.acquire();
  GateRelease release{gate_};
  if (!alive_) throw WorkerGone(kWorkerEnded);
  StreamEnd out;
  std::optional<std::string> refusal;
  try {
    // The stream the open started is this one: its chunks are already on their way.
    const bool started = unread_ && unread_->handle == request.handle && unread_->part.offset == request.offset &&
                         unread_->part.end == request.end;
    if (started) {
      unread_.reset();
    } else {
      co_await drop_unread_stream();
      auto bytes = encode_frame(request.to_json());
      co_await asio::async_write(socket_, asio::buffer(bytes), asio::use_awaitable);
    }
    co_await receive_stream(&sink, out, refusal);
  } catch (const std::exception&) {
    alive_ = false;
    throw WorkerGone(kWorkerEnded);
  }
  if (refusal) throw WorkerRefusal(*refusal);
  co_return out;
}

}  // namespace velmar::smb
