// The program's side of one SMB worker process: requests go out one at a time over a socket pair.
// Dropping the last reference ends the process, which closes its SMB session.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <memory>
#include <stdexcept>

#include "commands/smb_scan/async_gate.hpp"
#include "commands/smb_scan/worker_protocol.hpp"

namespace velmar::smb {

// The worker could not be started or its process has gone away.
struct WorkerGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class WorkerClient {
 public:
  // Starts /proc/self/exe as a worker; throws WorkerGone when that fails.
  static std::shared_ptr<WorkerClient> spawn(boost::asio::any_io_executor executor);
  ~WorkerClient();
  WorkerClient(const WorkerClient&) = delete;
  WorkerClient& operator=(const WorkerClient&) = delete;

  // One request and its answer; throws WorkerGone when the worker is gone.
  boost::asio::awaitable<Frame> call(Json header);
  bool alive() const { return alive_.load(); }

 private:
  WorkerClient(boost::asio::any_io_executor executor, int fd, pid_t pid);

  boost::asio::local::stream_protocol::socket socket_;
  // Held for one request and its answer.
  AsyncGate gate_;
  pid_t pid_;
  std::atomic<bool> alive_{true};
};

}  // namespace velmar::smb
