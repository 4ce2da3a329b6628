// The native log: "Velmar | [LEVEL] message" on standard output and in the log file,
// INFO and above, with a few noisy modules held at WARN.
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmar::log {

enum class Level { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

// Targets of the libraries whose chatter is held at WARN (every module below them too).
inline constexpr std::string_view kHttpConnectTarget = "velmar::http_client::connect";
inline constexpr std::string_view kHttpClientTarget = "velmar::http_stack::client";
inline constexpr std::string_view kSmbClientTarget = "smbclient";
inline constexpr std::string_view kSmbAuthTarget = "smbclient_auth";

// The file is started anew when a line would take it past this size.
inline constexpr std::uint64_t kLogFileLimit = 40000;

std::string_view level_name(Level level);
// The line as it is written, without the line break.
std::string format_log_line(Level level, std::string_view message);

// Opens (or reopens) the log file "<folder>/Velmar.log" for appending, creating the folder.
// Throws with a text when the folder or the file cannot be made. Standard output works without it.
void init_file(const std::filesystem::path& log_folder);
std::filesystem::path log_file_path();
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Writes text and a line break to out (standard output or standard error) in one piece and flushes,
// so that lines written by different threads never interleave. Every line the program prints
// outside the logger goes through here.
void print_line(std::FILE* out, std::string_view text);
// Outside text (a question, a path) as it may stand inside one line: control characters become
// escapes ("\n", "\t", "\x1b"), and a backslash is doubled so that an escape cannot be forged,
// so no input can end the line or start one of its own.
std::string escape_control(std::string_view text);

// A line of a C library's own log (libsmbclient's debug levels: 0 is an error, every other level
// is written at debug level).
void write_samba_line(int samba_level, std::string_view message);

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace velmar::log
