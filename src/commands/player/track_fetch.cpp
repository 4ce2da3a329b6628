/*
 * Turns a remote address into the track's whole body, held in a shared read-only buffer, and hands
 * back null for a path that has to be opened as a file. Failures leave as AppError texts, and an
 * HTTP error status is also logged.
 */
#include "commands/player/track_fetch.hpp"

#include "lib/app_error.hpp"
#include "framework/log.hpp"

namespace velmar::player {

std::shared_ptr<const Bytes> fetch_track_bytes(const std::string& path, const curl::HttpGetOptions& options) {
  if (path.size() < 4 || path.compare(0, 4, "http") != 0) return nullptr;
  log::print_line(stdout, std::string(kLogTag) + " | Fetch | " + log::escape_control(path));
  auto res = curl::http_get(path, options);
  using Outcome = curl::HttpGetResult::Outcome;
  if (res.outcome == Outcome::NoResponse) throw AppError("Network error: " + res.error);
  // Judged before the body's own outcome: a 404 whose body was also cut short is reported as HTTP
  // 404.
  if (res.status < 200 || res.status > 299) {
    log::print_line(stderr, std::string(kLogTag) + " | HTTP " + curl::status_text(res.status) + " | " +
                                log::escape_control(path));
    throw AppError("HTTP " + curl::status_text(res.status) + " for " + path);
  }
  if (res.outcome == Outcome::TooLarge) throw AppError("Download error: the track is larger than " + curl::size_text(options.max_body_bytes));
  if (res.outcome == Outcome::BodyFailed) throw AppError("Download error: " + res.error);
  log::print_line(stdout, std::string(kLogTag) + " | Fetched | " + std::to_string(res.body.size()) + " bytes | " +
                              log::escape_control(path));
  return std::make_shared<const Bytes>(std::move(res.body));
}

}  // namespace velmar::player
