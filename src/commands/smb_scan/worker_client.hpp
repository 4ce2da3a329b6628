// The program's side of one SMB worker process: one typed method per request, sent one at a time
// over a socket pair. Dropping the last reference ends the process, which closes its SMB session.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/smb_scan/async_gate.hpp"
#include "commands/smb_scan/worker_protocol.hpp"

namespace velmar::smb {

// The worker could not be started or its process has gone away.
struct WorkerGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The worker answered, refusing the request; what() is its error text.
struct WorkerRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Takes the chunks of a streamed read as they arrive; answering false stops the stream early.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual boost::asio::awaitable<bool> chunk(std::vector<std::uint8_t>& bytes) = 0;
};

struct StreamEnd {
  bool stopped = false;  // the sink asked to stop
  std::uint64_t bytes = 0;
};

class WorkerClient {
 public:
  // Starts /proc/self/exe as a worker; throws WorkerGone when that fails.
  static std::shared_ptr<WorkerClient> spawn(boost::asio::any_io_executor executor);
  ~WorkerClient();
  WorkerClient(const WorkerClient&) = delete;
  WorkerClient& operator=(const WorkerClient&) = delete;

  // Every request throws WorkerGone when the worker is gone, and the ones that can be refused
  // throw WorkerRefusal with the worker's text.
  boost::asio::awaitable<void> connect(ConnectRequest request);
  // The folders of the share logged on to that directly hold audio files.
  boost::asio::awaitable<Scanned> scan();
  // With then_stream, the worker starts streaming that part of the file right after its answer
  // (Opened::streaming says which bytes); the next stream() of exactly that part takes those
  // chunks instead of asking again, and any other request first stops and drains them.
  // With checked_elsewhere, a file kept from an earlier request comes back unchecked, its state in
  // Opened::kept (see OpenRequest).
  boost::asio::awaitable<Opened> open(std::string path, std::optional<StreamFrom> then_stream = std::nullopt,
                                      bool checked_elsewhere = false);
  // The state of the file the path names now.
  boost::asio::awaitable<FileState> look(std::string path);
  // One read; no bytes at the end of the file.
  boost::asio::awaitable<std::vector<std::uint8_t>> read(ReadRequest request);
  // Bytes [offset, end) of an open file in reads of at most `length` bytes. The worker reads on
  // while earlier chunks are still on their way, as far ahead as the socket between the two holds,
  // so the share's reads and the sink's sending overlap. The stream also ends early when a read
  // answers 0 bytes; a failed read throws WorkerRefusal once the stream has ended.
  boost::asio::awaitable<StreamEnd> stream(StreamRequest request, ChunkSink& sink);
  // Closes an open file; a gone worker has closed everything it held, so that is no failure. A
  // discarded file is not kept for a next request.
  boost::asio::awaitable<void> close(int handle, bool discard = false);
  bool alive() const { return alive_.load(); }
  // Whether the worker may still hold a file of the path open from an earlier request (closed here
  // less than a worker's keeping time ago, and not discarded), so that its next open of the path
  // may hand out that file. It never answers false while the worker keeps one: the worker's clock
  // starts when the close reaches it.
  bool may_keep(const std::string& path) const;

 private:
  WorkerClient(boost::asio::any_io_executor executor, int fd, pid_t pid);
  // One request and its answer, refused or not.
  boost::asio::awaitable<Frame> call(Json header);
  // call() for the requests that can be refused: throws WorkerRefusal on a refusal.
  boost::asio::awaitable<Frame> call_accepted(Json header);
  boost::asio::awaitable<Frame> read_frame();
  // The chunks of the stream under way into sink, until its final frame.
  boost::asio::awaitable<void> receive_stream(ChunkSink* sink, StreamEnd& out, std::optional<std::string>& refusal);
  // Stops and drains a stream an open started that nobody took (under the gate).
  boost::asio::awaitable<void> drop_unread_stream();
  boost::asio::awaitable<void> fill(std::size_t n);

  boost::asio::local::stream_protocol::socket socket_;
  // Held for one request and its answer.
  AsyncGate gate_;
  static constexpr std::size_t kReadBuffer = 256 * 1024;
  std::vector<std::uint8_t> rbuf_ = std::vector<std::uint8_t>(kReadBuffer);
  std::size_t begin_ = 0, have_ = 0;  // unread bytes of rbuf_
  // The stream an open started whose chunks are still to be read: [handle, offset, end).
  struct StartedStream {
    int handle = -1;
    Opened::Part part;
  };
  std::optional<StartedStream> unread_;
  pid_t pid_;
  std::atomic<bool> alive_{true};
  // The paths of the files handed out and not closed yet, and until when the files closed lately
  // may be kept.
  mutable std::mutex paths_mutex_;
  std::map<int, std::string> open_paths_;
  std::map<std::string, std::chrono::steady_clock::time_point> kept_until_;
};

}  // namespace velmar::smb
