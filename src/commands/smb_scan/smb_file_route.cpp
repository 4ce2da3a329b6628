#include "commands/smb_scan/smb_file_route.hpp"

// GCC 12 takes asio's coroutine frames, which asio's own operators allocate and free, for mismatched
// allocations once enough of them are inlined into one function: a false report.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <cctype>
#include <chrono>
#include <exception>
#include <limits>

#include "commands/smb_scan/look_thread.hpp"
#include "commands/smb_scan/smb_session.hpp"
#include "commands/smb_scan/worker_client.hpp"
#include "framework/log.hpp"
#include "framework/utf8.hpp"

namespace velmar::smb {

namespace {

std::optional<std::uint64_t> parse_position(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string ids_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", \"" : "\"") + ids[i] + "\"";
  return out + "]";
}

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

std::optional<RequestedRange> parse_range_header(std::optional<std::string_view> first_range) {
  if (!first_range) return std::nullopt;
  std::string_view v = *first_range;
  for (char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  if (v.substr(0, 6) != "bytes=") return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  auto start = parse_position(v.substr(0, dash));
  if (!start) return std::nullopt;
  if (dash == std::string_view::npos) return RequestedRange{*start, std::nullopt};
  auto rest = v.substr(dash + 1);
  auto next = rest.find('-');
  return RequestedRange{*start, parse_position(rest.substr(0, next))};
}

void mark_unreadable_ranges(std::span<char> head) {
  constexpr std::string_view kName = "range:";
  std::size_t line = 0;
  while (line < head.size()) {
    std::size_t end = line;
    while (end < head.size() && head[end] != '\n') ++end;
    const std::size_t value_end = end > line && head[end - 1] == '\r' ? end - 1 : end;
    bool is_range = value_end - line >= kName.size();
    for (std::size_t i = 0; is_range && i < kName.size(); ++i)
      is_range = static_cast<char>(std::tolower(static_cast<unsigned char>(head[line + i]))) == kName[i];
    if (is_range)
      for (std::size_t i = line + kName.size(); i < value_end; ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) head[i] = static_cast<char>(0x80);
      }
    line = end + 1;
  }
}

std::string content_type_for_path(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
  // Every extension of the table is ASCII; a non-ASCII letter never lower-cases into one of them.
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::pair<const char*, const char*> kTypes[] = {
      {"wv", "audio/x-wavpack"}, {"mp3", "audio/mpeg"},     {"ogg", "audio/ogg"},    {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},      {"aac", "audio/mp4"},      {"wma", "audio/x-ms-wma"}, {"ape", "audio/x-ape"},
      {"flac", "audio/flac"},    {"opus", "audio/opus"}};
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view raw) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  if (!fw::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> refuse_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::string("a NUL character in the path");
  if (path.find('\\') != std::string::npos) return std::string("a backslash in the path");
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    auto seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty()) return std::string("an empty path segment");
    if (seg == "." || seg == "..") return "a '" + seg + "' path segment";
    if (slash == std::string::npos) return std::nullopt;
    start = slash + 1;
  }
}

HttpAnswer text_answer(unsigned status, std::string body) {
  HttpAnswer a;
  a.status = status;
  a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  a.body = std::move(body);
  return a;
}

namespace {

// The library's pool, made by a first logon at its first request.
boost::asio::awaitable<std::shared_ptr<SessionPool>> library_pool(SmbProxyState state, std::string library_id) {
  if (auto pool = state.pools->find(library_id)) co_return pool;
  auto creds = state.credentials->find(library_id);
  if (!creds) {
    log::error(kLogTarget, "SMB PROXY | Unknown library | requested={} available={}", log::escape_control(library_id),
               log::escape_control(ids_list(state.credentials->ids())));
    throw ProxyRefusal(404, "Unknown library");
  }
  auto first = co_await connect_smb(*creds);
  auto look = state.looks ? state.looks->session(*creds) : nullptr;
  auto pool = std::make_shared<SessionPool>(std::move(*creds), std::move(first), std::move(look));
  state.pools->insert(library_id, pool);
  log::debug(kLogTarget, "SMB PROXY | Cached client for library_id={}", log::escape_control(library_id));
  co_return pool;
}

// What one of two exchanges run side by side came to: a failure is held, not thrown, so that each
// is awaited to its end (one cut off halfway would leave its worker's channel mid-answer).
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

boost::asio::awaitable<Outcome<Opened>> try_open(std::shared_ptr<WorkerClient> worker, std::string path,
                                                 std::optional<StreamFrom> then_stream) {
  Outcome<Opened> out;
  try {
    out.value = co_await worker->open(std::move(path), then_stream, true);
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

boost::asio::awaitable<Outcome<FileState>> try_look(std::shared_ptr<WorkerClient> worker, std::string path) {
  Outcome<FileState> out;
  try {
    out.value = co_await worker->look(std::move(path));
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// The look at a file by name that runs beside its open, awaited after it. Its end comes on the
// request's executor (its connection's strand), so the flag and the timer are never touched at the
// same time.
class LookBeside {
 public:
  explicit LookBeside(boost::asio::any_io_executor ex) : ended_(ex, boost::asio::steady_timer::time_point::max()) {}
  void end(Outcome<FileState> now) {
    now_ = std::move(now);
    done_ = true;
    ended_.cancel();
  }
  boost::asio::awaitable<Outcome<FileState>> wait() {
    if (!done_) {
      boost::system::error_code cancelled;
      co_await ended_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    }
    co_return std::move(now_);
  }

 private:
  boost::asio::steady_timer ended_;  // cancelled when the look has ended
  bool done_ = false;
  Outcome<FileState> now_;
};

// Opens the file on the request's session. A file that session still holds open from an earlier
// request is handed out only after the server has said by name that it is still that file. That
// look runs beside the open and its first read, so the request waits for the longer of the two
// instead of both: on the program's own look thread, or while that is busy on another idle session
// of the library; with neither, the session's worker looks by itself first. A session that keeps
// no file of the path needs no look, and a file that has changed is dropped and opened anew.
boost::asio::awaitable<Opened> open_checked(SessionPool& pool, const SessionLease& session, const std::string& path,
                                            std::optional<StreamFrom> then_stream) {
  const std::shared_ptr<WorkerClient> worker = session.worker();
  if (!worker->may_keep(path)) {
    Opened opened = co_await worker->open(path, then_stream);  // should it keep one after all, it looks
    co_return opened;
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  auto beside = std::make_shared<LookBeside>(executor);
  LookSession::Done looked_here = [beside, executor](std::optional<FileState> now) {
    boost::asio::post(executor, [beside, now] { beside->end(Outcome<FileState>{now, nullptr}); });
  };
  std::optional<SessionLease> looker;
  if (!pool.look_here(path, std::move(looked_here))) {
    looker = co_await pool.spare();
    if (!looker) {
      Opened opened = co_await worker->open(path, then_stream);
      co_return opened;
    }
    auto looked_there = [beside](std::exception_ptr, Outcome<FileState> now) { beside->end(std::move(now)); };
    boost::asio::co_spawn(executor, try_look(looker->worker(), path), looked_there);
  }
  Outcome<Opened> opened = co_await try_open(worker, path, then_stream);
  const Outcome<FileState> now = co_await beside->wait();
  looker.reset();  // back to the library
  if (opened.failure) std::rethrow_exception(opened.failure);
  if (!opened.value->kept || (now.value && *now.value == *opened.value->kept)) co_return *opened.value;
  co_await worker->close(opened.value->handle, true);
  Opened again = co_await worker->open(path, then_stream);
  co_return again;
}

}  // namespace

boost::asio::awaitable<HttpAnswer> proxy_smb_file(SmbProxyState state, std::string library_id, std::string path,
                                                  std::optional<std::string> first_range,
                                                  std::optional<std::uint32_t> body_reads) {
  const auto began = std::chrono::steady_clock::now();
  // The id and the path come from the request line of any host: every line escapes them, so none
  // can end a line of the log and forge one of its own.
  log::debug(kLogTarget, "SMB PROXY | Request | library_id={} path={}", log::escape_control(library_id),
             log::escape_control(path));

  // A session of its own for this request, so that concurrent requests of a library run in parallel.
  std::shared_ptr<SessionPool> pool = co_await library_pool(state, library_id);
  SessionLease session = co_await pool->lease(path);
  log::debug(kLogTarget, "SMB PROXY | Connect: {}ms | {}", elapsed_ms(began), log::escape_control(path));

  // The file's address always comes from the record registered now.
  auto creds = state.credentials->find(library_id);
  if (!creds) throw ProxyRefusal(404, "Unknown library");
  const SmbCredentials& login = creds->credentials;
  if (creds->address_error) {
    log::error(kLogTarget, "SMB PROXY | Invalid UNC | host={} share={} path={} err={}", log::escape_control(login.host),
               log::escape_control(login.share), log::escape_control(path), log::escape_control(*creds->address_error));
    throw ProxyRefusal(400, *creds->address_error);
  }
  std::string wire_path = path;
  for (auto& c : wire_path)
    if (c == '/') c = '\\';
  const std::string file_unc = unc_text(login.host, login.share) + "\\" + wire_path;

  auto range = parse_range_header(first_range ? std::optional<std::string_view>(*first_range) : std::nullopt);
  if (range && range->end && *range->end < range->start) range.reset();  // an inverted range is ignored
  // The part of the file the body carries, held to the file's size by the worker as below.
  std::optional<StreamFrom> then_stream;
  if (body_reads) then_stream = StreamFrom{range ? range->start : 0, range ? range->end : std::nullopt, *body_reads};

  // A session whose worker has died since it was last used is dropped, and the open is tried once
  // more on another.
  std::optional<Opened> opened;
  std::string refusal;
  for (int attempt = 0; attempt < 2 && !opened; ++attempt) {
    if (attempt > 0) {
      session = SessionLease();
      session = co_await pool->lease(path);
    }
    try {
      opened = co_await open_checked(*pool, session, path, then_stream);
    } catch (const WorkerGone& e) {
      refusal = e.what();
    } catch (const WorkerRefusal& e) {
      refusal = e.what();
      break;
    }
  }
  if (!opened) {
    log::error(kLogTarget, "SMB PROXY | File not found | unc={} err={}", log::escape_control(file_unc),
               log::escape_control(refusal));
    throw ProxyRefusal(404, "File not found: " + refusal);
  }
  const std::uint64_t size = opened->size;
  const std::string type = content_type_for_path(path);
  log::debug(kLogTarget, "SMB PROXY | Open: {}ms | {} ({} bytes)", elapsed_ms(began), log::escape_control(path), size);

  HttpAnswer a;
  if (!range) {
    a.headers = {{"Content-Type", type}, {"Content-Length", std::to_string(size)}, {"Accept-Ranges", "bytes"}};
    a.file.emplace(pool, std::move(session), path, *opened, 0, size);
    co_return a;
  }
  if (range->start >= size) {
    co_await session.worker()->close(opened->handle);
    a.status = 416;
    a.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
    co_return a;
  }
  const std::uint64_t last = size - 1;
  const std::uint64_t end = range->end ? std::min(*range->end, last) : last;
  a.status = 206;
  a.headers = {{"Content-Type", type},
               {"Content-Range", "bytes " + std::to_string(range->start) + "-" + std::to_string(end) + "/" +
                                     std::to_string(size)},
               {"Content-Length", std::to_string(end - range->start + 1)}};
  a.file.emplace(pool, std::move(session), path, *opened, range->start, end + 1);
  co_return a;
}

}  // namespace velmar::smb
