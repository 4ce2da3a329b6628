#include "framework/log.hpp"

#include <spdlog/details/null_mutex.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

namespace velmar::log {

namespace {

constexpr std::array<std::string_view, 4> kWarnModules = {kHttpConnectTarget, kHttpClientTarget, kSmbClientTarget,
                                                           kSmbAuthTarget};

// A limit covers its module and every module below it ("smbclient::dfs").
Level limit_for(std::string_view target) {
  for (auto m : kWarnModules)
    if (target == m || (target.size() > m.size() + 1 && target.substr(0, m.size()) == m &&
                        target.substr(m.size(), 2) == "::"))
      return Level::Warn;
  return Level::Info;
}

Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// One line per record, the same on every output: no time, no target, no colour.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto line = format_log_line(from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// The log file: appended to, deleted and started anew when a line would take it past the limit.
// The sink's own mutex keeps each line whole and the running size true across threads.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ~RollingFileSink() override { close_file(); }

  void open(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    close_file();
    path_ = path;
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error("cannot open the log file " + path.string() + ": " + std::strerror(errno));
    file_ = f;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    size_ = ec ? 0 : size;
  }

  std::filesystem::path path() {
    std::lock_guard lock(mutex_);
    return path_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (path_.empty()) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (size_ != 0 && size_ + line.size() > kLogFileLimit) {
      close_file();
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      size_ = 0;
    }
    if (!file_) file_ = std::fopen(path_.c_str(), "ab");  // also after the folder vanished and came back
    if (!file_) return;                                    // this line is lost for the file only
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
    std::fflush(file_);
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  void close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  std::filesystem::path path_;
  FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

struct Logger {
  std::shared_ptr<RollingFileSink> file = std::make_shared<RollingFileSink>();
  std::shared_ptr<spdlog::logger> logger;
  Logger() {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    logger = std::make_shared<spdlog::logger>("velmar", spdlog::sinks_init_list{out, file});
    logger->set_formatter(std::make_unique<LineFormatter>());
    logger->set_level(spdlog::level::trace);  // filtering is ours, by target
    logger->flush_on(spdlog::level::trace);
  }
};

Logger& logger() {
  static Logger l;
  return l;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_log_line(Level level, std::string_view message) {
  std::string line = "Velmar | [";
  line += level_name(level);
  line += "] ";
  line += message;
  return line;
}

void init_file(const std::filesystem::path& log_folder) {
  std::error_code ec;
  std::filesystem::create_directories(log_folder, ec);
  if (ec) throw std::runtime_error("cannot create the log folder " + log_folder.string() + ": " + ec.message());
  logger().file->open(log_folder / "Velmar.log");
}

std::filesystem::path log_file_path() { return logger().file->path(); }

bool enabled(Level level, std::string_view target) { return level >= limit_for(target); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  try {
    logger().logger->log(to_spdlog(level), "{}", message);
  } catch (...) {
    // A failing output never takes the program down.
  }
}

void print_line(std::FILE* out, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // One call: the stream's own lock keeps the whole line together.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

void write_samba_line(int samba_level, std::string_view message) {
  // Its level 1 is chatter as much as warnings ("Using workgroup WORKGROUP." at every logon): only
  // its errors are worth a line in a log of 40,000 bytes. What went wrong reaches the log through
  // the failures the program reports itself.
  Level level = samba_level <= 0 ? Level::Error : Level::Debug;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  // Samba's authentication layers (gensec, NTLMSSP, Kerberos) get the authentication target.
  bool auth = message.find("gensec") != std::string_view::npos || message.find("ntlmssp") != std::string_view::npos ||
              message.find("krb5") != std::string_view::npos || message.find("kerberos") != std::string_view::npos;
  write(level, auth ? kSmbAuthTarget : kSmbClientTarget, message);
}

}  // namespace velmar::log
