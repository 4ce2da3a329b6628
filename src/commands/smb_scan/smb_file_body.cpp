/*
 * Sends an open file through the session it was opened on, and can let go of both midway and take
 * them up again: after give_back() and a successful reopen(), stream() goes on from the offset its
 * caller passes.
 */
#include "commands/smb_scan/smb_file_body.hpp"

#include "lib/app_error.hpp"

namespace velmar::smb {

namespace asio = boost::asio;

FileBody::FileBody(std::shared_ptr<SessionPool> pool, SessionLease session, std::string path, Opened file,
                   std::uint64_t start, std::uint64_t end)
    : pool_(std::move(pool)), session_(std::move(session)), path_(std::move(path)), file_(file), start_(start),
      end_(end) {}

asio::awaitable<StreamEnd> FileBody::stream(std::uint64_t offset, std::uint32_t read_size, ChunkSink& sink) {
  StreamRequest request{file_.handle, offset, end_, read_size};
  StreamEnd ended = co_await session_.worker()->stream(request, sink);
  co_return ended;
}

bool FileBody::library_waits() const { return pool_ && pool_->has_waiters(); }

asio::awaitable<void> FileBody::give_back() {
  // Must come before the lease is dropped: without a session close() returns at once and the
  // handle would stay open.
  co_await close();
  session_ = SessionLease();
}

asio::awaitable<bool> FileBody::reopen() {
  try {
    session_ = co_await pool_->lease();
    Opened again = co_await session_.worker()->open(path_);
    // The answer's range was worked out from the old size.
    if (again.size == file_.size) {
      file_ = again;
      co_return true;
    }
    co_await session_.worker()->close(again.handle);
  } catch (const AppError&) {  // no session could be had
  } catch (const WorkerGone&) {
  } catch (const WorkerRefusal&) {  // the file is gone
  }
  co_return false;
}

asio::awaitable<void> FileBody::close() {
  if (!session_ || file_.handle < 0) co_return;
  // Set to -1 before the wait, so a second close() does nothing.
  const int handle = std::exchange(file_.handle, -1);
  co_await session_.worker()->close(handle);
}

}  // namespace velmar::smb
