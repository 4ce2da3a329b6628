#include "commands/player/track_fetch.hpp"

#include <iostream>

#include "framework/args.hpp"

namespace velmar::player {

std::shared_ptr<const Bytes> fetch_track_bytes(const std::string& path, const curl::HttpGetOptions& options) {
  if (path.size() < 4 || path.compare(0, 4, "http") != 0) return nullptr;
  std::cout << kLogTag << " | Fetch | " << path << "\n" << std::flush;
  auto res = curl::http_get(path, options);
  using Outcome = curl::HttpGetResult::Outcome;
  if (res.outcome == Outcome::NoResponse) fw::fail("Network error: " + res.error);
  if (res.status < 200 || res.status > 299) {
    std::cerr << kLogTag << " | HTTP " << curl::status_text(res.status) << " | " << path << "\n" << std::flush;
    fw::fail("HTTP " + curl::status_text(res.status) + " for " + path);
  }
  if (res.outcome == Outcome::BodyFailed) fw::fail("Download error: " + res.error);
  std::cout << kLogTag << " | Fetched | " << res.body.size() << " bytes | " << path << "\n" << std::flush;
  return std::make_shared<const Bytes>(std::move(res.body));
}

}  // namespace velmar::player
