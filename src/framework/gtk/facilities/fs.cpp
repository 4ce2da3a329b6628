// File access of the interface. Every path is canonicalised and checked against the grant's
// path scopes and the folders of allow_folder before it is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "framework/gtk/facilities/window_free.hpp"
#include "framework/gtk/facilities/scope_match.hpp"
#include "framework/gtk/facilities/temporary_file.hpp"

namespace velmar::fw::gui {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// A path argument, relative to options.baseDir when one is named.
std::string path_argument(const Json& args, const char* key, const char* base_key, const AppPaths& paths) {
  // A missing path and one that is no string are the same error, which names the argument.
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) throw std::runtime_error(std::string("missing path argument `") + key + "`");
  std::string path = it->get<std::string>();
  auto opts = args.find("options");
  if (opts != args.end() && opts->is_object()) {
    auto base = opts->find(base_key);
    // The key differs per path: rename reads oldPathBaseDir for one end and newPathBaseDir for the
    // other. A base that is no string is ignored and the path stays as given.
    if (base != opts->end() && base->is_string()) {
      const std::string& name = base->get_ref<const std::string&>();
      fs::path dir;
      if (name == "AppLocalData") dir = paths.local_data;
      else if (name == "AppData") dir = paths.data;
      else if (name == "AppConfig") dir = paths.config;
      else if (name == "AppCache") dir = paths.cache;
      else if (name == "AppLog") dir = paths.log;
      else throw std::runtime_error("unknown base directory `" + name + "`");
      // With baseDir "AppData", "notes/a.txt" becomes notes/a.txt under paths.data. An absolute
      // path replaces the folder when joined, so a base does not confine the path; that is left to
      // the check in admitted, which sees the joined result.
      path = (dir / path).string();
    }
  }
  return path;
}

// Reads a flag from options; anything but a JSON true, including missing options, is false.
bool option(const Json& args, const char* name) {
  auto opts = args.find("options");
  if (opts == args.end() || !opts->is_object()) return false;
  auto v = opts->find(name);
  return v != opts->end() && v->is_boolean() && v->get<bool>();
}

// The one way from a command's arguments to a path it may use. Handlers must work with the
// returned path and not with the raw argument, since the check applies to what is returned. Keep
// is for commands that act on a link itself rather than on its target.
fs::path admitted(const CommandArgs& args, AppHandle& app, const char* key = "path", const char* base_key = "baseDir",
                  LastLink last = LastLink::Follow) {
  std::string path = path_argument(args.raw(), key, base_key, app.paths());
  return require_fs_path(args.admission(), path, app.paths(), app.fs_scope(), last);
}

// what is a verb phrase that completes the sentence, as in "failed to open file /data/a.txt: No
// such file or directory".
[[noreturn]] void io_failed(const std::string& what, const fs::path& p, const std::error_code& ec) {
  throw std::runtime_error("failed to " + what + " " + p.string() + ": " + ec.message());
}

// What a path that is no regular file is, for its failure's text; empty for a regular file.
const char* special_kind(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "no regular file";
}

[[noreturn]] void not_regular(const fs::path& p, const char* kind) {
  throw std::runtime_error("failed to read file " + p.string() + ": not a regular file (" + kind + ")");
}

// Closes the descriptor on every way out, including the throws of io_failed and not_regular. It
// must not be copied, or the same descriptor would be closed twice.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Regular files only: opening a named pipe waits for a writer for ever, and a device may never
// end. The kind is checked before the open and again on the open file, which a rename between
// the two cannot get past. At most max_bytes are read.
Bytes read_all(const fs::path& p, std::optional<std::uint64_t> max_bytes = std::nullopt) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) io_failed("open file", p, std::error_code(errno, std::generic_category()));
  if (const char* kind = special_kind(st.st_mode); *kind) not_regular(p, kind);
  // O_NONBLOCK keeps this open from waiting if a named pipe has taken the file's place since the
  // stat; the fstat below then refuses it. O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) io_failed("open file", p, std::error_code(errno, std::generic_category()));
  FdCloser closer{fd};
  if (::fstat(fd, &st) != 0) io_failed("read file", p, std::error_code(errno, std::generic_category()));
  if (const char* kind = special_kind(st.st_mode); *kind) not_regular(p, kind);
  // No limit is expressed as the largest 64-bit value, so the loop needs no separate case for it.
  const std::uint64_t limit = max_bytes.value_or(std::numeric_limits<std::uint64_t>::max());
  Bytes bytes;
  // The size is only a hint for the allocation: a file that grows meanwhile is still read up to
  // its end or the limit. With a limit of 10, a file of 5000 bytes reserves just 10.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(st.st_size))));
  std::uint8_t buffer[64 * 1024];
  while (bytes.size() < limit) {
    // Never asks for more than is left of the limit: with a limit of 100000, a full first read of
    // 65536 bytes is followed by a request for 34464.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - bytes.size()));
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      io_failed("read file", p, std::error_code(errno, std::generic_category()));
    }
    // End of the file. A file shorter than the limit gives what it has, without an error.
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

// options.maxBytes: read only the head of the file.
std::optional<std::uint64_t> max_bytes_option(const Json& args) {
  auto opts = args.find("options");
  if (opts == args.end() || !opts->is_object()) return std::nullopt;
  auto v = opts->find("maxBytes");
  // Missing and null both mean the whole file, whereas 0 is a real limit and gives no bytes.
  if (v == opts->end() || v->is_null()) return std::nullopt;
  // Negative numbers, fractions and text are refused rather than rounded or ignored.
  if (!v->is_number_unsigned()) throw std::runtime_error("options.maxBytes must be a whole number of bytes");
  return v->get<std::uint64_t>();
}

// options.position: the bytes go at that offset of the file (made when missing), the rest of
// it left as it is; so several parts of one file can be on their way at once, each to its place.
std::optional<std::uint64_t> position_option(const Json& args) {
  auto opts = args.find("options");
  if (opts == args.end() || !opts->is_object()) return std::nullopt;
  auto v = opts->find("position");
  if (v == opts->end() || v->is_null()) return std::nullopt;
  // pwrite takes a signed off_t, so a larger value is refused here instead of turning negative in
  // the cast of write_at.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    throw std::runtime_error("options.position must be a whole number of bytes");
  return v->get<std::uint64_t>();
}

void write_at(const fs::path& p, const std::uint8_t* data, std::size_t size, std::uint64_t position) {
  // Non-blocking: a named pipe without a reader is refused rather than waited on.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) io_failed("open file", p, std::error_code(errno, std::generic_category()));
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) io_failed("write file", p, std::error_code(errno, std::generic_category()));
  if (const char* kind = special_kind(st.st_mode); *kind)
    throw std::runtime_error("failed to write file " + p.string() + ": not a regular file (" + kind + ")");
  std::size_t done = 0;
  // pwrite may take only part of the data. If 40 of 60 bytes for position 100 are written, the
  // next round writes the other 20 at 140. It uses no shared file offset, so writes to different
  // places do not disturb each other.
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      io_failed("write file", p, std::error_code(errno, std::generic_category()));
    }
    done += static_cast<std::size_t>(n);
  }
}

// Written beside the target and renamed over it, so a failed write never leaves half a file.
void write_all(const fs::path& p, const std::uint8_t* data, std::size_t size, bool append) {
  // Appending goes straight to the target, creating it if needed, and not through the temporary
  // file that the rest of this function uses.
  if (append) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    // A stream reports only that it failed, so the cause is taken from errno, with ENOENT standing
    // in when errno is 0.
    if (!out) io_failed("open file", p, std::make_error_code(static_cast<std::errc>(errno ? errno : ENOENT)));
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The data may still sit in the stream's buffer after write; flushing brings a failure, such
    // as a full disk, to light while it can still be reported.
    if (!out.flush()) io_failed("write file", p, std::make_error_code(std::errc::io_error));
    return;
  }
  // A name of its own per write: concurrent writes of one file each rename a whole file over it.
  const fs::path tmp = temporary_sibling(p);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) io_failed("open file", p, std::make_error_code(static_cast<std::errc>(errno ? errno : ENOENT)));
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.flush();
    // Checked after the flush, so it covers both steps. The unfinished temporary file is removed,
    // and a failure of that removal is dropped so that it does not hide the write's own error.
    if (!out) {
      std::error_code ignore;
      fs::remove(tmp, ignore);
      io_failed("write file", p, std::make_error_code(std::errc::io_error));
    }
  }
  std::error_code ec;
  // The stream was closed at the end of the block above, so the file is whole before it takes the
  // target's name. A sibling lies in the target's folder, which lets the rename replace the target
  // in one step: readers find the old content or the new, never a mixture.
  fs::rename(tmp, p, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    io_failed("write file", p, ec);
  }
}

// isDirectory and isFile follow a link while isSymlink looks at the link itself, so a link to a
// folder has both isDirectory and isSymlink true, and a dangling link only isSymlink. A failed
// check counts as false, so one unreadable entry does not fail the listing.
Json dir_entry(const fs::directory_entry& e) {
  std::error_code ec;
  Json j = Json::object();
  j["name"] = e.path().filename().string();
  j["isDirectory"] = e.is_directory(ec);
  j["isFile"] = e.is_regular_file(ec);
  j["isSymlink"] = e.is_symlink(ec);
  return j;
}

// Turns a plain function that returns Json into a command whose body runs through the runtime's
// blocking call, with the coroutine suspended until it is done. Bodies can therefore use ordinary
// blocking file calls and report failures by throwing.
template <class F>
CommandDef blocking_json(F body) {
  return task_command([body](CommandArgs args, AppHandle& app) -> asio::awaitable<Json> {
    // Capturing by reference works because args is a by-value parameter, kept in the coroutine's
    // frame while it waits. Passing args by reference to the coroutine would break that.
    auto job = [&] { return body(args, app); };
    co_return co_await app.runtime().blocking(std::move(job));
  });
}

}  // namespace

void add_fs_commands(CommandTable& commands) {
  auto& c = commands;
  // Answers raw bytes and so does not go through blocking_json. The capture initialisers check the
  // path and parse maxBytes while the job is being made; only the read itself runs in the blocking
  // call.
  c.add("plugin:fs|read_file", bytes_task_command([](CommandArgs args, AppHandle& app) -> asio::awaitable<Answer> {
          // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
          auto job = [p = admitted(args, app), max = max_bytes_option(args.raw())] { return read_all(p, max); };
          Bytes bytes = co_await app.runtime().blocking(std::move(job));
          co_return Answer{true, nullptr, std::move(bytes)};
        }));
  // Reads the whole file; maxBytes is not consulted here.
  c.add("plugin:fs|read_text_file", blocking_json([](const CommandArgs& args, AppHandle& app) -> Json {
          auto bytes = read_all(admitted(args, app));
          return Json(std::string(bytes.begin(), bytes.end()));
        }));
  c.add("plugin:fs|write_file", blocking_json([](const CommandArgs& args, AppHandle& app) -> Json {
          auto p = admitted(args, app);
          const auto position = position_option(args.raw());
          const auto write = [&](const std::uint8_t* data, std::size_t size) {
            // A position takes precedence: append is not looked at when one is given. With
            // neither, the whole file is replaced.
            if (position) write_at(p, data, size, *position);
            else write_all(p, data, size, option(args.raw(), "append"));
          };
          if (args.bytes()) {
            write(args.bytes()->data(), args.bytes()->size());
            return nullptr;
          }
          // Without a bytes payload the data comes as a list of byte values.
          auto data = args.raw().find("data");
          if (data == args.raw().end() || !data->is_array()) throw std::runtime_error("missing file data");
          Bytes bytes;
          bytes.reserve(data->size());
          // The whole list is converted before anything is written, so a bad value such as 256 or
          // -1 leaves the file untouched.
          for (const auto& b : *data) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
              throw std::runtime_error("file data must be byte values");
            bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
          }
          write(bytes.data(), bytes.size());
          return nullptr;
        }));
  c.add("plugin:fs|write_text_file", blocking_json([](const CommandArgs& args, AppHandle& app) -> Json {
          auto p = admitted(args, app);
          auto data = args.raw().find("data");
          if (data == args.raw().end() || !data->is_string()) throw std::runtime_error("missing text data");
          // Refers to the string inside args without copying it; args stays alive until the write
          // has returned.
          const auto& text = data->get_ref<const std::string&>();
          write_all(p, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), option(args.raw(), "append"));
          return nullptr;
        }));
  c.add("plugin:fs|exists", blocking_json([](const CommandArgs& args, AppHandle& app) -> Json {
          std::error_code ec;
          // The error code is dropped on purpose: a path whose state cannot be determined answers
          // false. A missing path argument still throws.
          return fs::exists(admitted(args, app), ec);
        }));
  c.add("plugin:fs|mkdir", blocking_json([](const CommandArgs& args, AppHandle& app) -> Json {
          auto p = admitted(args, app);
          std::error_code ec;
          // With recursive, missing parents are made too and a folder that already exists is a
          // success. Without it, the parent must exist and the folder must not.
          if (option(args.raw(), "recursive")) {
            fs::create_directories(p, ec);
            if (ec) io_failed("create folder", p, ec);
          } else if (!fs::create_directory(p, ec)) {
            // create_directory returns false without an error when the folder is already there, so
            // that case gets file_exists as its cause.
            io_failed("create folder", p, ec ? ec : std::make_error_code(std::errc::file_exists));
          }
          return nullptr;
        }));
  c.add("plugin:fs|remove", blocking_json([](const CommandArgs& args, AppHandle& app) -> Json {
          // Keep, because removing a link must take away the link and not the file it points to.
          auto p = admitted(args, app, "path", "baseDir", LastLink::Keep);
          std::error_code ec;
          // symlink_status does not follow the link, so a dangling link counts as present and can
          // be removed. The check is needed because both removals below treat a missing path as no
          // error.
          if (!fs::exists(fs::symlink_status(p, ec))) io_failed("remove", p, std::make_error_code(std::errc::no_such_file_or_directory));
          // Without recursive a folder is removed only when empty; otherwise the failure arrives
          // in ec.
          if (option(args.raw(), "recursive")) fs::remove_all(p, ec);
          else fs::remove(p, ec);
          if (ec) io_failed("remove", p, ec);
          return nullptr;
        }));
  c.add("plugin:fs|rename", blocking_json([](const CommandArgs& args, AppHandle& app) -> Json {
          // Both ends go through the check before anything moves, each with its own base folder.
          // Keep makes the rename act on a link itself at either end.
          auto from = admitted(args, app, "oldPath", "oldPathBaseDir", LastLink::Keep);
          auto to = admitted(args, app, "newPath", "newPathBaseDir", LastLink::Keep);
          std::error_code ec;
          // An existing file at the new path is replaced without a question. Moving to another
          // file system fails, as nothing is copied.
          fs::rename(from, to, ec);
          if (ec) io_failed("rename", from, ec);
          return nullptr;
        }));
  c.add("plugin:fs|read_dir", blocking_json([](const CommandArgs& args, AppHandle& app) -> Json {
          auto p = admitted(args, app);
          std::error_code ec;
          Json out = Json::array();
          // increment(ec) is used instead of ++ so that a failure midway lands in ec and not in an
          // exception of another form. The entries come in no particular order, without "." and
          // "..".
          for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) out.push_back(dir_entry(*it));
          // A listing that broke off is reported as a failure; the entries gathered so far are not
          // answered as if they were all.
          if (ec) io_failed("read folder", p, ec);
          return out;
        }));
}

}  // namespace velmar::fw::gui
