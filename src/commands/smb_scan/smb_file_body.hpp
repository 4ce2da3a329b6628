// The body of a file answer of the proxy: an open file of a library's share and the bytes of it
// still to send. The body owns the file and the session it was opened on; whoever sends it closes
// it at the end, however the sending ended.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/smb_scan/session_pool.hpp"
#include "commands/smb_scan/worker_client.hpp"

namespace velmar::smb {

class FileBody {
 public:
  // file was opened on session; [start, end) is the part of it the answer carries.
  FileBody(std::shared_ptr<SessionPool> pool, SessionLease session, std::string path, Opened file,
           std::uint64_t start, std::uint64_t end);
  FileBody(FileBody&&) noexcept = default;
  FileBody& operator=(FileBody&&) noexcept = default;

  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }

  // Streams [offset, end) of the open file into sink through its session.
  boost::asio::awaitable<StreamEnd> stream(std::uint64_t offset, std::uint32_t read_size, ChunkSink& sink);
  // Whether other requests of the library wait for a session.
  bool library_waits() const;
  // Closes the file and gives the session back to the library (its client has stopped reading).
  boost::asio::awaitable<void> give_back();
  // Opens the file again on a session of the library, after give_back(). Answers false when no
  // session can be had, or the file is gone or has changed its size.
  boost::asio::awaitable<bool> reopen();
  // Closes the file, when it is open.
  boost::asio::awaitable<void> close();

 private:
  std::shared_ptr<SessionPool> pool_;
  SessionLease session_;
  std::string path_;
  Opened file_;  // handle -1: not open
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace velmar::smb
