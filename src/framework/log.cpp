#include "framework/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <array>
#include <mutex>

namespace velmar::log {

namespace {

// Modules whose chatter is kept to warnings: the HTTP client's connection handling and the SMB client.
constexpr std::array<std::string_view, 4> kWarnModules = {"hyper_util::client::legacy::connect", "hyper::client",
                                                           "smb", "sspi"};

Level limit_for(std::string_view target) {
  for (auto m : kWarnModules)
    if (target == m || (target.size() > m.size() && target.substr(0, m.size()) == m && target[m.size()] == ':'))
      return Level::Warn;
  return Level::Info;
}

std::shared_ptr<spdlog::logger> stdout_logger() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto l = std::make_shared<spdlog::logger>("velmar", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    l->set_pattern("%v");
    l->set_level(spdlog::level::trace);
    l->flush_on(spdlog::level::trace);
    return l;
  }();
  return logger;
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

void init_file(const std::filesystem::path&) {}

bool enabled(Level level, std::string_view target) { return level >= limit_for(target); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  stdout_logger()->info(format_log_line(level, message));
}

}  // namespace velmar::log
