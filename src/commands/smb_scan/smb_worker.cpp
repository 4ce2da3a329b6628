#include "commands/smb_scan/smb_worker.hpp"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands/fs_scan/scan_records.hpp"
#include "commands/smb_scan/folder_listing.hpp"
#include "commands/smb_scan/kept_files.hpp"
#include "commands/smb_scan/share_logon.hpp"
#include "commands/smb_scan/worker_protocol.hpp"
#include "framework/launch_args.hpp"
#include "wrappers/smbclient/smb_client.hpp"

// Present only in sanitizer builds: a worker checks itself for leaks before it ends.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace velmar::smb {

namespace {

bool read_all(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Writes every byte of the pieces, in order.
bool write_all(int fd, std::vector<iovec>& pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    ssize_t r = ::writev(fd, pieces.data() + first, count);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    auto left = static_cast<std::size_t>(r);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return true;
}

// libsmbclient's own log lines, held until the next frame carries them to the program's log.
std::vector<std::pair<int, std::string>>& samba_lines() {
  static std::vector<std::pair<int, std::string>> lines;
  return lines;
}

void keep_samba_line(int level, std::string_view message) {
  constexpr std::size_t kMaxHeld = 256;  // a flood between two frames is cut, never the protocol
  if (samba_lines().size() < kMaxHeld) samba_lines().emplace_back(level, std::string(message));
}

// Every answer carries the library's lines held since the last one.
void add_held_lines(Json& header) {
  if (samba_lines().empty()) return;
  add_samba_lines(header, std::move(samba_lines()));
  samba_lines().clear();
}

// The frames on their way to the program. An answer and the frames that follow it at once (an
// open's answer, its first chunk and the stream's end) leave in one write, so the program wakes
// once for them rather than once a frame. A payload is referred to, not copied: it must stay as it
// is until the next flush.
class Output {
 public:
  void add(Json header, const std::uint8_t* payload = nullptr, std::uint32_t n = 0) {
    add_held_lines(header);
    frames_.push_back(Frame{frame_head(header, n), payload, n});
  }
  // A frame already encoded whole.
  void add_encoded(std::vector<std::uint8_t> bytes) {
    frames_.push_back(Frame{std::string(bytes.begin(), bytes.end()), nullptr, 0});
  }
  // Sends what has been added; false when the program's end of the socket is gone.
  bool flush() {
    std::vector<iovec> pieces;
    pieces.reserve(frames_.size() * 2);
    for (auto& f : frames_) {
      pieces.push_back(iovec{f.head.data(), f.head.size()});
      if (f.n) pieces.push_back(iovec{const_cast<std::uint8_t*>(f.payload), f.n});
    }
    const bool ok = pieces.empty() || write_all(kWorkerSocketFd, pieces);
    frames_.clear();
    return ok;
  }

 private:
  struct Frame {
    std::string head;
    const std::uint8_t* payload;
    std::uint32_t n;
  };
  std::vector<Frame> frames_;
};

Output& output() {
  static Output out;
  return out;
}

bool send(Json header, const std::uint8_t* payload = nullptr, std::uint32_t n = 0) {
  output().add(std::move(header), payload, n);
  return output().flush();
}

// An answer with one member written as JSON text.
bool send_with_member(Json header, std::string_view key, std::string_view json_text) {
  add_held_lines(header);
  output().add_encoded(encode_frame_with_member(header, key, json_text));
  return output().flush();
}

// The extension of an SMB name: after the last "."; the whole name when it holds none.
bool is_smb_audio_name(const std::string& name) {
  auto dot = name.rfind('.');
  return scan::is_audio_extension(dot == std::string::npos ? name : name.substr(dot + 1));
}

// A listing at its limit still fits one answer, with room for the answer's log lines.
static_assert(kMaxHeader >= kMaxScanListing + (std::size_t{1} << 20));

// The refusal of a request: thrown by an operation and answered once, by the request loop.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Depth first; each level's pending subdirectories live on the heap, one listing open at a time.
// A folder's record is complete once its listing is: it goes into the listing at once.
void walk_share(smbclient::Share& share, FolderListing& listing) {
  std::vector<std::vector<std::string>> pending{{""}};
  while (!pending.empty()) {
    if (pending.back().empty()) {
      pending.pop_back();
      continue;
    }
    std::string rel = std::move(pending.back().front());
    pending.back().erase(pending.back().begin());
    std::vector<smbclient::DirEntry> entries;
    try {
      entries = share.list(rel);
    } catch (const smbclient::Error& e) {
      if (e.phase() == smbclient::Phase::OpenDir) throw Refusal("Failed to open directory '" + rel + "': " + e.what());
      throw Refusal(std::string("Directory entry error: ") + e.what());
    }
    std::vector<std::string> subdirs;
    std::vector<scan::ScannedFile> files;
    for (auto& e : entries) {
      std::string name = scan::utf8_lossy(e.name);
      std::string child = rel.empty() ? name : rel + "/" + name;
      if (e.is_dir) subdirs.push_back(std::move(child));
      else if (is_smb_audio_name(name)) files.push_back(scan::ScannedFile{child, name, child});
    }
    if (!files.empty() && !listing.add(rel.empty() ? "." : rel, std::move(files))) throw Refusal(listing.too_large_text());
    pending.push_back(std::move(subdirs));
  }
}

// Whether the program has sent something not read yet. While a stream runs that can only be its
// "stop" (or the socket's end); it is read by the request loop afterwards.
bool request_waiting() {
  pollfd p{kWorkerSocketFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The worker's state: at most one logged-on share. Each operation answers its request, or throws
// its refusal (or the SMB library's failure) for the request loop to answer; false means the
// socket to the program is gone.
class Worker {
 public:
  bool connect(const ConnectRequest& req);
  bool scan(const ScanRequest& req);
  bool open(const OpenRequest& req);
  bool look(const LookRequest& req);
  bool read(const ReadRequest& req);
  bool stream(const StreamRequest& req);
  // Bytes [offset, end) of an open file, chunk frames and then the final one.
  bool stream_part(int handle, std::uint64_t offset, std::uint64_t end, std::uint32_t length);
  bool stop(const StopRequest& req);
  bool close(const CloseRequest& req);
  // Waits for the program's next request, closing kept files as their time runs out meanwhile.
  void wait_for_request();

 private:
  smbclient::Share& logged_on() {
    if (!share_) throw Refusal("not connected");
    return *share_;
  }

  // A failed read may have left the handle unusable: such a file is closed, not kept.
  void read_failed(int handle) {
    if (auto it = open_.find(handle); it != open_.end()) it->second.keep = false;
  }

  struct OpenEntry {
    std::string path;
    smbclient::Share::OpenFile file;
    bool keep = true;
  };
  std::unique_ptr<smbclient::Share> share_;
  std::string host_, share_name_;  // of the logon
  std::vector<std::uint8_t> buffer_;
  std::map<int, OpenEntry> open_;  // handed to the program and not yet closed
  KeptFiles kept_;
};

// The debug lines of the attempts travel back to the program, which writes them.
bool Worker::connect(const ConnectRequest& req) {
  // The old session's handles end with it.
  kept_.forget();
  open_.clear();
  share_.reset();
  host_ = req.host;
  share_name_ = req.share;
  ShareLogon logon = log_on_share(req);
  share_ = std::move(logon.share);
  Json header = share_ ? ok_answer() : failure_answer(std::move(logon.failure));
  add_log_lines(header, logon.log);
  return send(std::move(header));
}

bool Worker::scan(const ScanRequest&) {
  FolderListing listing("smb://" + host_ + "/" + share_name_);
  walk_share(logged_on(), listing);
  return send_with_member(ok_answer(), Scanned::kFoldersKey, std::move(listing).take());
}

bool Worker::open(const OpenRequest& req) {
  smbclient::Share& share = logged_on();
  std::optional<smbclient::Share::OpenFile> file = kept_.take(share, req.path, !req.checked_elsewhere);
  const bool unchecked = file && req.checked_elsewhere;
  if (!file) file = share.open(req.path);
  open_[file->handle] = OpenEntry{req.path, *file};
  Opened opened{file->handle, file->size, std::nullopt, std::nullopt};
  if (unchecked) opened.kept = protocol_state(file->state);
  if (req.then_stream && req.then_stream->start < file->size) {
    // start < size, so size - 1 is a byte of the file and the sum cannot overflow
    const std::uint64_t last = std::min(req.then_stream->last.value_or(file->size - 1), file->size - 1);
    opened.streaming = Opened::Part{req.then_stream->start, last + 1};
  }
  if (!opened.streaming) return send(opened.to_json());
  // The answer leaves with the stream's first chunk.
  output().add(opened.to_json());
  return stream_part(file->handle, opened.streaming->offset, opened.streaming->end, req.then_stream->length);
}

bool Worker::look(const LookRequest& req) {
  return send(Looked{protocol_state(logged_on().state_of(req.path))}.to_json());
}

bool Worker::read(const ReadRequest& req) {
  smbclient::Share& share = logged_on();
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(req.length, kMaxPayload)));
  std::size_t n = 0;
  try {
    n = share.read(req.handle, req.offset, buffer_.data(), buffer_.size());
  } catch (const smbclient::Error&) {
    read_failed(req.handle);
    throw;
  }
  return send(ok_answer(), buffer_.data(), static_cast<std::uint32_t>(n));
}

// The reads run ahead of the program as far as the socket buffer lets them: a full socket blocks
// the next write, so a slow reader slows the reads. A failed read's refusal is the final frame.
bool Worker::stream(const StreamRequest& req) { return stream_part(req.handle, req.offset, req.end, req.length); }

bool Worker::stream_part(int handle, std::uint64_t offset, std::uint64_t end, std::uint32_t length) {
  smbclient::Share& share = logged_on();
  while (offset < end && !request_waiting()) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, end - offset));
    buffer_.resize(want);
    std::size_t n = 0;
    try {
      n = share.read(handle, offset, buffer_.data(), want);
    } catch (const smbclient::Error&) {
      read_failed(handle);
      throw;
    }
    if (n == 0) break;  // the file became shorter than its size said
    output().add(ok_answer(), buffer_.data(), static_cast<std::uint32_t>(n));
    offset += static_cast<std::uint64_t>(n);
    // The last chunk leaves with the stream's end; any other before the next read reuses the buffer.
    if (offset < end && !output().flush()) return false;
  }
  return send(stream_done());
}

// A stream that had ended by itself before the stop arrived: nothing to answer.
bool Worker::stop(const StopRequest&) { return true; }

// A file the program is done with stays open for a moment, for the next request of it, unless the
// program found it is no longer the file its name gives.
bool Worker::close(const CloseRequest& req) {
  auto it = open_.find(req.handle);
  const bool keep = it != open_.end() && it->second.keep && !req.discard;
  if (share_ && keep) kept_.keep(*share_, std::move(it->second.path), it->second.file);
  else if (share_) share_->close(req.handle);
  if (it != open_.end()) open_.erase(it);
  return true;
}

void Worker::wait_for_request() {
  while (share_) {
    const auto due = kept_.close_expired(*share_);
    if (!due) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due).count();
    pollfd p{kWorkerSocketFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(ms, 1))) != 0) return;  // a request, or the end
  }
}

// The operations by name, each reading its own request from the header.
using Operation = bool (*)(Worker&, const Json&);
template <class Request, bool (Worker::*Serve)(const Request&)>
constexpr Operation operation() {
  return [](Worker& worker, const Json& header) { return (worker.*Serve)(Request::from_json(header)); };
}
constexpr std::pair<std::string_view, Operation> kOperations[] = {
    {ConnectRequest::kOp, operation<ConnectRequest, &Worker::connect>()},
    {ScanRequest::kOp, operation<ScanRequest, &Worker::scan>()},
    {OpenRequest::kOp, operation<OpenRequest, &Worker::open>()},
    {LookRequest::kOp, operation<LookRequest, &Worker::look>()},
    {ReadRequest::kOp, operation<ReadRequest, &Worker::read>()},
    {StreamRequest::kOp, operation<StreamRequest, &Worker::stream>()},
    {StopRequest::kOp, operation<StopRequest, &Worker::stop>()},
    {CloseRequest::kOp, operation<CloseRequest, &Worker::close>()},
};

void serve() {
  Worker worker;
  std::vector<std::uint8_t> payload;
  for (;;) {
    worker.wait_for_request();
    std::uint8_t lens[8];
    if (!read_all(kWorkerSocketFd, lens, sizeof lens)) return;
    const FrameLengths lengths = decode_lengths(lens);
    if (lengths.oversized()) return;
    std::string head(lengths.header, '\0');
    if (!read_all(kWorkerSocketFd, head.data(), lengths.header)) return;
    payload.resize(lengths.payload);
    if (lengths.payload && !read_all(kWorkerSocketFd, payload.data(), lengths.payload)) return;
    Json req = Json::parse(head, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return;
    const std::string op = request_op(req);
    auto it = std::find_if(std::begin(kOperations), std::end(kOperations), [&](const auto& e) { return e.first == op; });
    bool ok = false;
    try {
      if (it == std::end(kOperations)) throw Refusal("unknown operation " + op);
      ok = it->second(worker, req);
    } catch (const std::exception& e) {
      // The one place a refusal becomes the request's answer.
      ok = send(failure_answer(e.what()));
    }
    if (!ok) return;
  }
}

}  // namespace

bool run_worker_if_requested() {
  const auto args = fw::launch_args();
  if (args.size() < 2 || args[1] != kWorkerFlag) return false;
  run_worker();
}

void run_worker() {
  // A worker never outlives the program, and a closed socket is an error, not a signal.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_IGN);
  smbclient::set_log_sink(&keep_samba_line);
  serve();
  if (__lsan_do_leak_check) __lsan_do_leak_check();
  _exit(0);
}

}  // namespace velmar::smb
