// Downloads to a file: a GET streamed into a temporary file beside the target, renamed over it
// when the whole body has arrived. A failed download leaves no file behind. A server that stops
// sending fails the download once nothing has come for a while, and the caller may name answer
// types that are not the file it asked for (a login page in place of a track).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <strings.h>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/env_millis.hpp"
#include "framework/gtk/facilities/window_free.hpp"
#include "framework/gtk/facilities/poll_wait.hpp"
#include "framework/gtk/facilities/temporary_file.hpp"
#include "wrappers/curl/http_get.hpp"
#include "wrappers/curl/http_request.hpp"

namespace velmar::fw::gui {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Socket reads of 512 KiB, libcurl's largest (its default of 16 KiB costs a recv and a poll for
// every 16 KiB), and a file buffer that gathers its 16 KiB pieces into writes of 1 MiB, so a 30 MB
// track takes some sixty reads and thirty writes instead of thousands.
constexpr std::size_t kReceiveBuffer = 512 * 1024;
constexpr std::size_t kFileBuffer = 1024 * 1024;
// Every this many bytes the kernel is asked to start writing what arrived to disk, so that the
// flush before the rename only waits for the last few megabytes instead of the whole file.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

// Without it, a server that accepts the request and then sends nothing more holds the download,
// and whatever waits behind it, for as long as the program runs. VELMAR_DOWNLOAD_STALL_TIMEOUT_MS
// replaces it (tests and slow networks).
std::chrono::milliseconds stall_limit() {
  return fw::env_millis("VELMAR_DOWNLOAD_STALL_TIMEOUT_MS", std::chrono::seconds(30));
}

// The media type of a Content-Type value: before any parameter, without blanks, lower case.
std::string media_type(const std::string& value) {
  std::string type = value.substr(0, value.find(';'));
  auto first = type.find_first_not_of(" \t");
  auto last = type.find_last_not_of(" \t");
  type = first == std::string::npos ? "" : type.substr(first, last - first + 1);
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

// Whether `type` is one of `refused`: a whole type ("text/html") or every subtype of one ("text/*").
bool is_refused(const std::string& type, const std::vector<std::string>& refused) {
  for (const auto& pattern : refused) {
    std::string p = media_type(pattern);
    if (p.size() > 2 && p.ends_with("/*") ? type.starts_with(p.substr(0, p.size() - 1)) : type == p) return true;
  }
  return false;
}

struct Download {
  std::mutex mutex;
  bool done = false;
  std::string error;
};

// Runs on a thread of its own; reports progress at most every 100 ms, and once at the end.
void run_download(curl::RequestSpec spec, fs::path target, std::vector<std::string> refused_types,
                  std::optional<Channel> progress, std::shared_ptr<Download> state) {
  const std::string tmp = temporary_sibling(target).string();
  auto file_buffer = std::make_unique<char[]>(kFileBuffer);
  FILE* out = std::fopen(tmp.c_str(), "wb");
  std::string error;
  if (!out) {
    error = "failed to create " + tmp + ": " + std::strerror(errno);
  } else {
    // glibc only takes the size with a buffer of the caller's (it outlives the file: closed below).
    std::setvbuf(out, file_buffer.get(), _IOFBF, kFileBuffer);
    spec.receive_buffer = kReceiveBuffer;
    std::uint64_t total = 0, unreported = 0, written_back = 0;
    std::optional<std::uint64_t> length;
    int status = 0;
    auto last = std::chrono::steady_clock::now();
    curl::RequestCallbacks cb;
    cb.on_head = [&](const curl::ResponseHead& head) {
      status = head.status;
      std::string type;
      for (const auto& [k, v] : head.headers) {
        if (strcasecmp(k.c_str(), "content-length") == 0) length = std::strtoull(v.c_str(), nullptr, 10);
        if (strcasecmp(k.c_str(), "content-type") == 0) type = media_type(v);
      }
      if (status >= 400) return false;
      if (!type.empty() && is_refused(type, refused_types)) {
        error = "failed to download " + spec.url + ": the server answered " + type + ", not the file";
        return false;
      }
      return true;
    };
    cb.on_body = [&](const std::uint8_t* data, std::size_t n) {
      if (std::fwrite(data, 1, n, out) != n) {
        error = "failed to write " + target.string() + ": " + std::strerror(errno);
        return false;
      }
      total += n;
      unreported += n;
      if (total - written_back >= kWritebackStep && std::fflush(out) == 0) {
        // Only a hint: the fsync at the end is what makes the copy durable.
        ::sync_file_range(fileno(out), static_cast<off_t>(written_back), static_cast<off_t>(total - written_back), SYNC_FILE_RANGE_WRITE);
        written_back = total;
      }
      auto now = std::chrono::steady_clock::now();
      if (progress && now - last >= std::chrono::milliseconds(100)) {
        progress->send(Json{{"progress", unreported}, {"progressTotal", total}, {"total", length ? Json(*length) : Json()}});
        unreported = 0;
        last = now;
      }
      return true;
    };
    auto outcome = curl::perform_request(spec, cb);
    bool flushed = std::fflush(out) == 0 && !std::ferror(out) && ::fsync(fileno(out)) == 0;
    std::fclose(out);
    if (error.empty() && status >= 400) error = "failed to download " + spec.url + ": " + curl::status_text(status);
    if (error.empty() && !outcome.ok) error = outcome.error;
    if (error.empty() && !flushed) error = "failed to write " + target.string();
    if (error.empty()) {
      std::error_code ec;
      fs::rename(tmp, target, ec);
      if (ec) error = "failed to move the download to " + target.string() + ": " + ec.message();
    }
    if (error.empty() && progress)
      progress->send(Json{{"progress", unreported}, {"progressTotal", total}, {"total", length ? Json(*length) : Json()}});
  }
  if (!error.empty()) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
  }
  std::lock_guard lock(state->mutex);
  state->error = error;
  state->done = true;
}

}  // namespace

void add_upload_commands(CommandTable& commands) {
  commands.add("plugin:upload|download", task_command([](CommandArgs args, AppHandle& app) -> asio::awaitable<Json> {
    curl::RequestSpec spec;
    spec.url = args.required<std::string>("url");
    // Downloads land where the file commands may write: the local data folder and granted folders.
    fs::path target = app.fs_scope().require(args.required<std::string>("filePath"));
    if (auto headers = args.optional<Json>("headers"); headers && headers->is_object())
      for (const auto& [k, v] : headers->items())
        if (v.is_string()) spec.headers.emplace_back(k, v.get<std::string>());
    // Answer types that are not the file asked for: the download fails before a byte is written.
    std::vector<std::string> refused_types;
    if (auto refused = args.optional<Json>("refuseContentTypes"); refused && refused->is_array())
      for (const auto& t : *refused)
        if (t.is_string()) refused_types.push_back(t.get<std::string>());
    spec.stall_timeout = stall_limit();
    std::optional<Channel> progress;
    if (args.raw().contains("onProgress") && !args.raw()["onProgress"].is_null()) progress = args.channel("onProgress");
    auto state = std::make_shared<Download>();
    std::thread(run_download, std::move(spec), target, std::move(refused_types), progress, state).detach();
    auto ready = [state] {
      std::lock_guard lock(state->mutex);
      return state->done;
    };
    co_await wait_until(ready);
    std::lock_guard lock(state->mutex);
    if (!state->error.empty()) throw std::runtime_error(state->error);
    co_return nullptr;
  }));
}

}  // namespace velmar::fw::gui
