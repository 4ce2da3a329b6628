#include "commands/transfer/export_routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>

#include "framework/log.hpp"
#include "framework/os_error.hpp"
#include "framework/utf8.hpp"

namespace velmar::transfer {

namespace asio = boost::asio;

namespace {

struct FileText {
  bool ok = false;
  std::string text;   // the document when ok
  std::string error;  // why not, otherwise
};

// The whole file as UTF-8 text, read anew for every download; nothing is cached.
FileText read_text_file(const std::string& path) {
  FileText out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = fw::os_error_text(errno);
    return out;
  }
  // Straight into the text's own buffer, sized from the file with one byte to spare, so the read
  // that finds the end needs no more room; a file that grows meanwhile is read on to its end.
  struct stat st {};
  std::size_t size = 0;
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.text.resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (size == out.text.size()) out.text.resize(size + (1 << 16));
    ssize_t n = read(fd, out.text.data() + size, out.text.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = fw::os_error_text(errno);
      close(fd);
      out.text.clear();
      return out;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  out.text.resize(size);
  close(fd);
  if (!fw::is_valid_utf8(out.text)) {
    out.text.clear();
    out.text.shrink_to_fit();
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  out.ok = true;
  return out;
}

// Emitting reaches the interface's listeners through the main loop; a failure here is an
// exception of the host.
std::optional<std::string> emit_event(fw::AppHandle& app, const char* name, Json payload) {
  try {
    app.emit(name, std::move(payload));
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

std::optional<std::string> text_album_id(const Json& body) {
  if (body.is_object()) {
    auto it = body.find("albumId");
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::string album_id_for_logs(const Json& body) {
  auto id = text_album_id(body);
  return id ? log::escape_control(*id) : "<unknown>";
}

asio::awaitable<std::optional<RouteAnswer>> sync_data_download(const ExportRouteState& state) {
  auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = make_one_shot<Ready>(executor);
  // The sender goes in before the event leaves, so however quick the answer, it finds it.
  std::optional<OneShotSender<Ready>> displaced(std::move(sender));
  if (!state.sync_ready_tx->swap(displaced)) co_return std::nullopt;
  displaced.reset();  // the older download, if any, ends now with its 503

  if (auto error = emit_event(*state.app, "sync-data-requested", nullptr)) {
    log::print_line(stderr, "Failed to emit sync-data-requested: " + *error);
    co_return text_answer(500, "Failed to emit event");
  }
  auto waited = co_await receiver.wait_until(std::chrono::steady_clock::now() + kInterfaceWait);
  if (waited.end == WaitEnd::Dropped) {
    log::print_line(stderr, "sync_ready_tx dropped without sending");
    co_return text_answer(503, "Sync data not ready");
  }
  if (waited.end == WaitEnd::TimedOut) {
    log::print_line(stderr, "Timeout waiting for sync data");
    co_return text_answer(503, "Sync data timeout");
  }
  // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
  auto job = [path = state.full_path] { return read_text_file(path); };
  FileText file = co_await state.app->runtime().blocking(std::move(job));
  if (!file.ok) {
    log::print_line(stderr, "Error reading file: " + file.error);
    co_return text_answer(500, "Error reading file");
  }
  co_return RouteAnswer{200, "application/json", std::move(file.text)};
}

asio::awaitable<std::optional<RouteAnswer>> put_album(const ExportRouteState& state, Json& body) {
  // Only a text id ties an answer to this request; a body without one takes any answer.
  const std::optional<std::string> tie = text_album_id(body);
  const std::string album_id = album_id_for_logs(body);
  log::print_line(stdout, "PUT /album | albumId: " + album_id);

  auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = make_one_shot<AlbumUpdateAnswer>(executor);
  std::optional<PendingAlbumUpdate> displaced(PendingAlbumUpdate{std::move(sender), tie});
  if (!state.album_update_tx->swap(displaced)) co_return std::nullopt;
  displaced.reset();

  if (auto error = emit_event(*state.app, "album-received", std::move(body))) {
    log::print_line(stderr, "PUT /album | Failed to emit album-received: " + *error);
    co_return text_answer(500, "Failed to emit event");
  }
  auto waited = co_await receiver.wait_until(std::chrono::steady_clock::now() + kInterfaceWait);
  if (waited.end == WaitEnd::Dropped) {
    log::print_line(stderr, "PUT /album | album_update_tx dropped without sending");
    co_return text_answer(503, "Update result not received");
  }
  if (waited.end == WaitEnd::TimedOut) {
    log::print_line(stderr, "PUT /album | Timeout waiting for update result");
    co_return text_answer(503, "Album update timeout");
  }
  if (waited.value.invalid) {
    // A record of an album this desktop holds that it cannot store: the sender learns what is wrong.
    log::print_line(stdout, "PUT /album | Invalid record: " + album_id + " | " + log::escape_control(*waited.value.invalid));
    co_return text_answer(400, "Invalid album record: " + *waited.value.invalid);
  }
  if (waited.value.found) {
    log::print_line(stdout, "PUT /album | Updated OK: " + album_id);
    co_return RouteAnswer{200, "", ""};
  }
  log::print_line(stdout, "PUT /album | Not found: " + album_id);
  co_return text_answer(404, "Album not found");
}

}  // namespace velmar::transfer
